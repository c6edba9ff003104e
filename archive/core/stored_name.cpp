// The one rule for the names packing may store (zpk/safe_path.h): the extraction rule, what the
// name list gives back, the writer's length and depth limits and the names a package keeps.
#include <string>

#include "archive_internal.h"
#include "file_entry.h"
#include "name_hash.h"
#include "zpk/safe_path.h"

namespace zpk {

namespace {

bool Refuse(std::string* reason, std::string text) {
    if (reason != nullptr) *reason = std::move(text);
    return false;
}

}  // namespace

bool CanStoreName(std::string_view name, std::string* reason) {
    std::string relative;
    SafePathRefusal why = SafePathRefusal::None;
    if (!VirtualToRelativeLocalPath(name, &relative, &why)) {
        if (why == SafePathRefusal::EmptyName) return Refuse(reason, "the name is empty");
        return Refuse(
            reason, std::string("the ") + SafePathRefusalText(why) + ", which extraction refuses");
    }
    // The checks below read a terminated text; a NUL was refused above.
    const std::string text(name);
    if (text.size() >= ZPK_MAX_VIRTUAL_PATH) {
        return Refuse(reason, "the name is " + std::to_string(text.size()) +
                                  " bytes long; a package name holds at most " +
                                  std::to_string(ZPK_MAX_VIRTUAL_PATH - 1));
    }
    if (!IsAcceptableVirtualName(text.c_str())) {
        return Refuse(reason, "the name has " + std::to_string(ZPK_MAX_PATH_SEPARATORS) +
                                  " or more separators, more than a package name can hold");
    }
    if (!ListFileCanCarry(text.c_str())) {
        return Refuse(reason,
                      "the name holds \"~P\" behind its last \"~\", which the name list cannot "
                      "store");
    }
    if (IsInternalZPKFileName(text.c_str()))
        return Refuse(reason, "the name \"(listfile)\" is the package's own name list");
    if (IsPseudoFileName(text.c_str())) {
        return Refuse(reason,
                      "the name has the form \".File<number>.\", which the package gives rows "
                      "without a name");
    }
    return true;
}

}  // namespace zpk
