// Writes p1.zpk and p2.zpk into the folder given: each holds x\a and y\b and opens and verifies
// on its own, but p1 makes x the parent of folder y and p2 makes y the parent of x, so a chain
// of the two holds a folder cycle that neither package holds alone (for walkers of chains).
#include <cstdio>
#include <string>

#include "name_hash.h"
#include "support/table_fixture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_parent_cycle <folder>\n");
        return 2;
    }
    using namespace table_fixture;
    const std::string list = "x\r\ny\r\nx\\a\r\ny\\b\r\n";
    const std::vector<FileSpec> files = {{"x\\a", "aaaa"}, {"y\\b", "bbbb"}, {"(listfile)", list}};
    BuildOptions first;
    first.before_save = [](TNZPKArchive* ha) {
        GetFileEntryByName(ha, "y")->ParentHash = GetNameHash("x");
    };
    BuildOptions second;
    second.before_save = [](TNZPKArchive* ha) {
        GetFileEntryByName(ha, "x")->ParentHash = GetNameHash("y");
    };
    const std::string folder = argv[1];
    const bool ok = BuildPackageFile(folder + "/p1.zpk", files, first) &&
                    BuildPackageFile(folder + "/p2.zpk", files, second);
    return ok ? 0 : 1;
}
