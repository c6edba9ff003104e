// PackagerConsole: starts Packager from a console and relays its streams and exit code.
#include "launcher.h"
#include "platform/pipe_folder.h"

int main(int argc, char** argv) {
    // Before anything opens a descriptor: a FIFO end landing on a closed standard number would
    // be relayed as the console's own stream.
    if (!zpk::OpenMissingStdDescriptors()) return 1;
    return zpk::console::RunLauncher(argc, argv);
}
