#pragma once
// The child the launcher runs: Packager, the program beside the launcher whose name is the
// launcher's own without its trailing "Console". It is forked first and held before exec, so
// that its process id names the pipes and the launcher holds their ends before the child can
// look for them.
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace zpk::console {

// The path of the running program (/proc/self/exe, so never a search of PATH).
bool GetOwnProgramPath(std::string* out);

// "<dir>/<name>" for "<dir>/<name>Console"; false when the name has no such tail (the launcher
// would otherwise start itself).
bool ChildPathFor(const std::string& launcher_path, std::string* out);

class SuspendedChild {
  public:
    SuspendedChild() = default;
    // Kills and reaps a child that was not waited for.
    ~SuspendedChild();
    SuspendedChild(const SuspendedChild&) = delete;
    SuspendedChild& operator=(const SuspendedChild&) = delete;

    // Forks a child that waits for Resume before it execs `path` with `args` (argument 0 is the
    // path; the others pass unchanged). False when the program is not executable or the fork
    // fails.
    bool Create(const std::string& path, const std::vector<std::string>& args);
    pid_t Pid() const { return pid_; }

    // Lets the child exec. False when the exec failed (the child is then reaped).
    bool Resume();

    // Waits for the child's end: its exit code, or 128 + the signal that ended it.
    int Wait();

    // Ends the child at once and reaps it.
    void Kill();

    // From now on SIGINT, SIGTERM and SIGHUP sent to the launcher go on to the child, so a
    // launcher that is told to end waits for its child and cleans up instead of dying first.
    void ForwardTerminationSignals();

  private:
    pid_t pid_ = -1;
    bool forwarding_ = false;
    UniqueFd go_;          // one byte written here lets the child exec
    UniqueFd exec_error_;  // the child's errno when its exec fails; closed by a successful exec
};

}  // namespace zpk::console
