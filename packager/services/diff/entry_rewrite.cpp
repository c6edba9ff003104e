/*
 * Wraps the library's rewrite of a package entry in an object that owns the file handle. Begin
 * opens the rewrite, Write passes bytes on with the mask given to Begin, and Finish commits them.
 * An object destroyed before Finish still gives the handle back, and the entry then keeps its old
 * row.
 */
#include "diff/entry_rewrite.h"

#include "platform/errors.h"
#include "platform/fail.h"
#include "platform/last_error.h"
#include "zpk/package_api.h"
#include "zpk/packager_edition.h"

namespace zpk::services {

namespace {

class LibraryEntryRewrite : public EntryRewrite {
  public:
    LibraryEntryRewrite(TNZPKFile* file, uint32_t mask) : file_(file), mask_(mask) {}
    ~LibraryEntryRewrite() override {
        // Not finished: the library drops the scratch row and keeps the entry's old row.
        if (file_ != nullptr) SFileFinishFile(file_);
    }
    bool Write(const void* data, uint32_t length) override {
        return file_ != nullptr && SFileWriteFile(file_, data, length, mask_);
    }
    bool Finish() override {
        TNZPKFile* file = file_;
        // Cleared before the call, so the destructor does not finish the handle a second time,
        // even when this finish fails.
        file_ = nullptr;
        return file != nullptr && SFileFinishFile(file);
    }

  private:
    TNZPKFile* file_;
    uint32_t mask_;
};

}  // namespace

bool GetSeenCompressionMethods(ZPKFileInterface* file, uint32_t* methods) {
    if (methods != nullptr) *methods = 0;
    return GetFileMethodsSeen(file, methods);
}

std::unique_ptr<EntryRewrite> EntryRewrite::Begin(TNZPKArchive* package, const std::string& name,
                                                  uint32_t mask) {
    TNZPKFile* file = nullptr;
    if (!SFileRewriteFile(package, name.c_str(), &file)) {
        // Saved first, because finishing the file can overwrite the code that the caller is going
        // to read.
        const uint32_t error = GetLastError();
        if (file != nullptr) SFileFinishFile(file);
        SetLastError(error);
        return nullptr;
    }
    return std::make_unique<LibraryEntryRewrite>(file, mask);
}

}  // namespace zpk::services
