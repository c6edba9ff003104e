#pragma once
// Making a patch package on a worker, from a base chain and either newer folders or a newer
// chain. Both chains open strictly and read-only.
//
// Folders: every local file whose size, MD5 or delete mark differs from the base chain (or that
// the base lacks) is packed under its relative name with the filter list and rules, on every
// core; case twins among them, and what a package cannot hold (pack_plan.h), are left out and
// named. Packages: the library writes the patch from the two chains, taking the newer chain's
// stored data as it is, so the patch is checked before it is published
// (built_package_check.h): a changed file whose data that chain lacks (cleared or damaged
// pieces) is named in a file event and the patch step fails (1636). The patch's base tag
// becomes the base chain's version tag.
//
// The output is published only on success, or when files were left out (then the patch is
// complete but for them, and the task reports 1636); any other failure leaves nothing at the
// target and reports its code (1636 for a failed pack or patch step). Temporaries that killed
// runs left beside the output are removed before it is made, each named in a file event
// (output_target.h).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/event_sink.h"
#include "services/pack_rules.h"

namespace zpk::services {

struct PatchTask {
    std::shared_ptr<EventSink> notify;
    std::vector<std::string> base;    // the base package, then its patches
    std::vector<std::string> latest;  // newer folders, or the newer package and its patches
    std::string patch_file;
    PatternList filters;
    PackRuleMap rules;
    bool latest_is_directory = false;
    bool include_directory_name = false;  // folders: their own name starts the relative names
};

uint32_t PatchThreadProc(PatchTask* record);
uint32_t StartPatchTask(std::unique_ptr<PatchTask> record);

}  // namespace zpk::services
