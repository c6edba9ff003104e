#pragma once
// Helpers of Packager's application tests: a working directory for a scope, and a command
// line parsed from a list of arguments.
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "cmd_line_parser.h"

namespace app_test {

// Makes `dir` the working directory until the end of the scope.
class ScopedChdir {
  public:
    explicit ScopedChdir(const std::string& dir) {
        char buf[PATH_MAX];
        if (getcwd(buf, sizeof buf) != nullptr) old_ = buf;
        ok_ = chdir(dir.c_str()) == 0;
    }
    ~ScopedChdir() {
        if (!old_.empty()) (void)!chdir(old_.c_str());
    }
    bool ok() const { return ok_; }

  private:
    std::string old_;
    bool ok_ = false;
};

// The parser after Parse("Packager", args...).
inline zpk::packager::CCmdLineParser Parsed(const std::vector<std::string>& args) {
    std::vector<std::string> all{"Packager"};
    all.insert(all.end(), args.begin(), args.end());
    zpk::packager::CCmdLineParser parser;
    parser.Parse(all);
    return parser;
}

}  // namespace app_test
