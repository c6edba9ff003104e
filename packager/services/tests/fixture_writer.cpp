// The library's test-support writer, for packages the public writer does not make: one whose
// header lies behind other bytes (a package inside a larger file), with plain stored files and
// their raw-chunk digests. Used by check_package_ops.py.
//   services_fixture_writer OUT.zpk HEADER_OFFSET NAME SIZE SEED [NAME SIZE SEED ...]
// Each file holds SIZE reproducible bytes of SEED (test_support::RandomBytes). Exit 0 on success.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/table_fixture.h"
#include "support/test_files.h"

int main(int argc, char** argv) {
    if (argc < 3 || (argc - 3) % 3 != 0) {
        std::fprintf(stderr, "usage: %s OUT OFFSET [NAME SIZE SEED]...\n", argv[0]);
        return 2;
    }
    table_fixture::BuildOptions options;
    options.header_offset = std::strtoull(argv[2], nullptr, 10);
    options.max_files = 64;
    std::vector<table_fixture::FileSpec> files;
    for (int i = 3; i + 2 < argc; i += 3) {
        files.push_back({argv[i], test_support::RandomBytes(std::strtoull(argv[i + 1], nullptr, 10),
                                                            static_cast<uint32_t>(std::strtoul(
                                                                argv[i + 2], nullptr, 10)))});
    }
    return table_fixture::BuildPackageFile(argv[1], files, options) ? 0 : 1;
}
