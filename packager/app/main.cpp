// Packager: the package manager. With a command keyword it runs that command and ends; with
// none (or a package to open) it runs its window face.
#include <signal.h>

#include <string>
#include <vector>

#include "packager_app.h"
#include "platform/pipe_folder.h"
#include "std_streams.h"
#include "window_face.h"

int main(int argc, char** argv) {
    using namespace zpk::packager;
    // Before anything opens a descriptor: a file landing on a closed standard number would be
    // read or written as that stream (a package receiving the output).
    if (!zpk::OpenMissingStdDescriptors()) return 4;  // the exit code of a failed run
    AttachStdStreams(true);  // next: everything after it prints to the right place
    // A reader that went away gives write errors, never the end of the program.
    signal(SIGPIPE, SIG_IGN);
    // So does a write past the file size limit (`ulimit -f`): EFBIG, reported with the reason,
    // where the signal would end the program without a word and leave its temporary behind.
    signal(SIGXFSZ, SIG_IGN);
    CPackagerApp& app = GetPackagerApp();
    const bool window = app.InitInstance(std::vector<std::string>(argv, argv + argc));
    const int framework_code = window ? RunWindowFace(app, argc, argv) : 0;
    return app.ExitInstance(framework_code);
}
