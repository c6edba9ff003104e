#pragma once
// The depth-first walk the diff actions make over a package's files by name.
#include <functional>
#include <string>

#include "zpk/archive_interface.h"

namespace zpk::services {

// Answers false to stop the walk.
using PackageFileVisitor = std::function<bool(const std::string& name, ZPKFileEntryInterface*)>;

// Walks `directory` ("" is the root) of `package`'s chain: a stack of names, the last pushed
// taken first; a directory's children are pushed in the order its listing gives them, and
// each file is handed to `visit`. A `directory` that is a file is itself visited; one the
// package lacks gives an empty walk. Every name is met once, so a damaged tree cannot loop.
// False when a directory cannot be listed (last error set) or `visit` stops the walk.
bool WalkPackageFiles(ZPKArchiveInterface* package, const std::string& directory,
                      const PackageFileVisitor& visit);

}  // namespace zpk::services
