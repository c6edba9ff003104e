/*
 * Visits the files below a directory with an explicit stack of names instead of recursion. Each
 * name taken off is looked up again: a file goes to the visitor, a directory is listed and its
 * unmet children are pushed. One lister serves the whole walk, so a directory's children are all
 * read before the next OpenDir.
 */
#include "package_walk.h"

#include <set>
#include <vector>

#include "platform/errors.h"
#include "platform/fail.h"
#include "zpk/tool_helpers.h"

namespace zpk::services {

namespace {

// The name lister a package lends for the walk, given back when done.
class NameLister {
  public:
    explicit NameLister(ZPKArchiveInterface* package)
        : package_(package), lister_(package->CreateDirWalker()) {}
    ~NameLister() {
        if (lister_ != nullptr) package_->ReleaseDirWalker(lister_);
    }
    NameLister(const NameLister&) = delete;
    NameLister& operator=(const NameLister&) = delete;

    ZPKDirListerInterface* get() const { return lister_; }

  private:
    ZPKArchiveInterface* package_;
    ZPKDirListerInterface* lister_;
};

}  // namespace

bool WalkPackageFiles(ZPKArchiveInterface* package, const std::string& directory,
                      const PackageFileVisitor& visit) {
    if (package == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    NameLister lister(package);
    if (lister.get() == nullptr) return false;
    // Holds the start as well, so a child entry that leads back to it is not pushed again.
    std::set<std::string> met{velk::ToLower(directory)};
    std::vector<std::string> stack{directory};
    while (!stack.empty()) {
        // A copy, because pop_back destroys the element it came from.
        const std::string name = stack.back();
        stack.pop_back();
        if (!name.empty()) {
            ZPKFileEntryInterface* entry = package->FindFileEntry(name.c_str());
            if (entry == nullptr) continue;
            if (entry->IsDirectory() == 0) {
                if (!visit(name, entry)) return false;
                continue;
            }
        }
        if (!lister.get()->OpenDir(name.c_str())) return false;
        const uint32_t children = lister.get()->GetChildCount();
        for (uint32_t i = 0; i < children; ++i) {
            ZPKFileEntryInterface* child =
                package->FindFileEntryByHash(lister.get()->GetChildHash(i));
            const char* child_name = child != nullptr ? child->GetFileName() : nullptr;
            // Names are marked when pushed, not when visited, so a name listed in two directories
            // is queued once. Children without an entry or a name are passed over.
            if (child_name == nullptr || !met.insert(velk::ToLower(child_name)).second) continue;
            // Children a, b, c are therefore taken as c, b, a.
            stack.push_back(child_name);
        }
    }
    return true;
}

}  // namespace zpk::services
