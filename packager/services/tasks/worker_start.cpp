#include "services/tasks/worker_start.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace zpk::services {

void LowerWorkerPriority() {
    // On Linux a thread's id names it alone for setpriority.
    const id_t thread = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, thread);
    if (errno != 0) return;
    (void)setpriority(PRIO_PROCESS, thread, now + 1);
}

}  // namespace zpk::services
