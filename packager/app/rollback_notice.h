#pragma once
// While a scope lives, an open that rolls back a change whose writer was stopped (killed, or cut
// off by a crash) before it ended is told, once per package. Without it the user would not learn
// that the last change to the package was undone. The command line says so on standard output
// ("[WARN]:package <path>: an unfinished change (its writer stopped) was rolled back"); the
// window collects the paths and shows them after its open. Scopes do not nest.
#include <functional>
#include <mutex>
#include <string>

namespace zpk::packager {

class CRollbackNoticeScope {
  public:
    using Tell = std::function<void(const std::string& path)>;
    // Prints the "[WARN]" line (and logs it).
    CRollbackNoticeScope();
    // Hands each path to `tell` (serialised: an open on another thread may tell too).
    explicit CRollbackNoticeScope(Tell tell);
    ~CRollbackNoticeScope();
    CRollbackNoticeScope(const CRollbackNoticeScope&) = delete;
    CRollbackNoticeScope& operator=(const CRollbackNoticeScope&) = delete;

  private:
    static void Notice(void* scope, const char* path);

    Tell tell_;
    std::mutex mutex_;
};

}  // namespace zpk::packager
