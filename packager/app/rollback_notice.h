#pragma once
// While a command of the command line runs, an open that rolls back a change whose writer was
// stopped (killed, or cut off by a crash) before it ended says so on standard output, once per
// package: "[WARN]:package <path>: an unfinished change (its writer stopped) was rolled back".
// Without it the user would not learn that the last change to the package was undone.

namespace zpk::packager {

class CRollbackNoticeScope {
  public:
    CRollbackNoticeScope();
    ~CRollbackNoticeScope();
    CRollbackNoticeScope(const CRollbackNoticeScope&) = delete;
    CRollbackNoticeScope& operator=(const CRollbackNoticeScope&) = delete;
};

}  // namespace zpk::packager
