// The display test of the window face's start (no Qt: Qt cannot be asked before it aborts).
#include "display_check.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace zpk::ui {
namespace {

// A connect is tried because a socket file may remain after its server has gone; the connection is
// closed at once.
bool CanConnect(const std::string& path) {
    // The path needs room for its terminating zero too, so one of exactly the field's size is
    // refused; the copy below relies on this.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

}  // namespace

bool HasReachableDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr) {
        const std::string name(platform);
        // Matched as a prefix, so a platform name followed by options counts too.
        if (name.rfind("offscreen", 0) == 0 || name.rfind("minimal", 0) == 0) return true;
    }
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != '\0') {
        std::string socket_path = wayland;
        if (socket_path[0] != '/') {
            const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            socket_path = std::string(runtime != nullptr ? runtime : "") + "/" + socket_path;
        }
        // A Wayland socket that does not answer is not the end: the X display is tried next.
        if (CanConnect(socket_path)) return true;
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return false;
    const std::string text(display);
    if (text[0] != ':') return true;  // a remote display: left to the connection itself
    // Drops the screen number: ":10.0" has its dot at 3, so two characters from 1 give "10" and
    // the socket X10.
    const std::string number = text.substr(
        1, text.find('.') == std::string::npos ? std::string::npos : text.find('.') - 1);
    return CanConnect("/tmp/.X11-unix/X" + number);
}

}  // namespace zpk::ui
