#pragma once
// Packing the operands of new and add: local files, folders (with -diroff, their contents
// without the folder's own name) and list files ("@name.lst") that name files with a priority
// each. Everything one command line packs is planned first and packed as one operation, so a
// case twin between two operands, list lines or folder entries is caught: each later twin is
// named and left out, the rest is packed, and the command fails. What a package cannot hold (a
// name the library's rule refuses, a file of 4 GB or more, a file that cannot be read, an
// operand or list line that is not a file) is named and left out the same way.
#include <cstdint>
#include <string>
#include <vector>

#include "cmd_line_parser.h"
#include "pack_list.h"

namespace zpk::services {
class CPackageContext;
}

namespace zpk::packager {

// One run of equal priority in a package: where its first file's pieces start and end.
struct PriorityRange {
    int32_t priority = 0;
    uint64_t start = 0;
    uint64_t end = 0;
};

// Writes "<start>-<end>:<priority>" CR LF lines, each range ending where the next starts (the
// last at its own end). kCmdDone, or kCmdFailed after "create package priority file fail: %s\n".
uint32_t WritePriorityFile(const std::string& path, const std::vector<PriorityRange>& ranges);

// "<folder>/<base name>_priority.txt" beside the package.
std::string PriorityFilePath(const std::string& package_path);

// Packs the location operands of the command line into the context's open package.
// kCmdDone, or kCmdFailed after naming what failed (or what was left out). `stopped`, when
// given, tells whether the pack stopped part way, leaving the files after the failure unpacked.
uint32_t PackPaths(const CCmdLineParser& parser, services::CPackageContext& context,
                   bool* stopped = nullptr);

}  // namespace zpk::packager
