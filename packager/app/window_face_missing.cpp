// Stands in for the window face until it is built: one "[ERROR]:" line and exit code 4.
#include "console_print.h"
#include "window_face.h"

namespace zpk::packager {

int RunWindowFace(CPackagerApp&, int, char**) {
    ConsolePrint("[ERROR]:the window face is not available in this build.\n");
    return 4;
}

}  // namespace zpk::packager
