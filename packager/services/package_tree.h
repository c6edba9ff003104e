#pragma once
// Walking the folders of an open package (or chain) by name, shared by the context's listings
// and its operations.
#include <string>

#include "zpk/archive_interface.h"

namespace zpk::services {

// A folder as the package names it: '\' separators, none at either end ("" is the root).
std::string PackageDirectory(const std::string& directory);

// The walker a package lends for its listings, given back when done.
class DirWalker {
  public:
    explicit DirWalker(ZPKArchiveInterface* archive)
        : archive_(archive), walker_(archive != nullptr ? archive->CreateDirWalker() : nullptr) {}
    ~DirWalker() {
        if (walker_ != nullptr) archive_->ReleaseDirWalker(walker_);
    }
    DirWalker(const DirWalker&) = delete;
    DirWalker& operator=(const DirWalker&) = delete;

    ZPKDirListerInterface* get() const { return walker_; }

  private:
    ZPKArchiveInterface* archive_;
    ZPKDirListerInterface* walker_;
};

}  // namespace zpk::services
