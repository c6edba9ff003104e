// Prints GetFullPath of each argument on a line of its own, for check_full_path.py, which
// compares the answers with Python's os.path in the same working directory and environment.
//   gen_full_path PATH...
#include <cstdio>

#include "services/full_path.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::printf("%s\n", zpk::services::GetFullPath(argv[i]).c_str());
    return 0;
}
