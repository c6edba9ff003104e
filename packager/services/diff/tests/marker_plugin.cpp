// A plug-in that only shows it was loaded: its initialiser creates the file named by
// $ZPK_TEST_MARKER. Its factory export hands out nothing, so no load of it succeeds.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "zpk_diff_api.h"

namespace {

__attribute__((constructor)) void LeaveMarker() {
    const char* marker = std::getenv("ZPK_TEST_MARKER");
    if (marker == nullptr || *marker == '\0') return;
    const int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ZPKDiffFactory* CreateZPKDiffFactory() noexcept {
    return nullptr;
}

extern "C" __attribute__((visibility("default"))) void DestoryZPKDiffFactory(
    ZPKDiffFactory*) noexcept {}
