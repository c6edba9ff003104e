/*
 * Finds packed names that collide once letter case and separator style are ignored, be it two
 * files or a file and a folder. Names are walked in byte order, and each folded name is checked
 * against the files and folders accepted so far. A clash pairs the index of the later name with
 * that of the accepted one.
 */
#include <algorithm>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "ascii_case.h"
#include "zpk/tool_helpers.h"

namespace {

// The form under which the package's name hash sees a name.
std::string FoldName(const std::string& name) {
    std::string folded(name);
    // Both separators become one, so "Dir/A.txt" and "dir\a.txt" fold alike.
    for (char& c : folded) c = c == '/' ? '\\' : AsciiLower(c);
    return folded;
}

}  // namespace

std::vector<ZPKCaseClash> FindCaseClashes(const std::vector<std::string>& names) {
    // Walking the indices in name order makes the accepted name independent of input order, except
    // that equal names keep theirs.
    std::vector<size_t> order(names.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return names[a] < names[b]; });

    std::unordered_map<std::string, size_t> files;    // folded file name -> index packed
    std::unordered_map<std::string, size_t> folders;  // folded folder -> a file below it
    std::vector<ZPKCaseClash> clashes;
    for (size_t index : order) {
        const std::string folded = FoldName(names[index]);
        auto clash = [&](size_t earlier) { clashes.push_back({index, earlier}); };
        if (auto f = files.find(folded); f != files.end()) {
            // The same name twice is one file given twice, not a clash of case.
            if (names[f->second] != names[index]) clash(f->second);
            continue;
        }
        // With "A/x" accepted, folder "a" is known, so a later file "a" clashes with index of
        // "A/x".
        if (auto d = folders.find(folded); d != folders.end()) {
            clash(d->second);
            continue;
        }
        bool clashed = false;
        for (size_t sep = folded.find('\\'); sep != std::string::npos;
             sep = folded.find('\\', sep + 1)) {
            if (auto f = files.find(folded.substr(0, sep)); f != files.end()) {
                clash(f->second);
                clashed = true;
                break;
            }
        }
        if (clashed) continue;
        files.emplace(folded, index);
        for (size_t sep = folded.find('\\'); sep != std::string::npos;
             sep = folded.find('\\', sep + 1)) {
            folders.emplace(folded.substr(0, sep), index);
        }
    }
    // An index yields at most one clash, so this order is fully determined.
    std::sort(clashes.begin(), clashes.end(),
              [](const ZPKCaseClash& a, const ZPKCaseClash& b) { return a.index < b.index; });
    return clashes;
}
