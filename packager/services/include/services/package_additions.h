#pragma once
// The library's additions for the package manager (zpk/packager_edition.h), as the services
// and their users name them, and the one chain walk the services share. The functions are the
// library's own; nothing is wrapped or copied.
#include <vector>

#include "zpk/package_api.h"
#include "zpk/packager_edition.h"

namespace zpk::services {

using ::DigestToHex;
using ::FindEntryInPackage;
using ::GetArchiveMaxFileCount;
using ::GetFileTableSize;
using ::SetEntryDeleteMark;

// The packages of the chain `archive` heads, base first, in the order they were opened (an
// attached patch reached through its own handle is a chain of one). Empty for null. The last
// error stays as it was.
std::vector<TNZPKArchive*> ChainPackages(TNZPKArchive* archive);

}  // namespace zpk::services
