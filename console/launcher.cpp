#include "launcher.h"

#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "calling_line.h"
#include "child_process.h"
#include "console_pipes.h"
#include "platform/pipe_folder.h"
#include "platform/printable_text.h"
#include "relay.h"

namespace zpk::console {

namespace {

int CouldNotCreateProcess() {
    std::printf("ERROR: Could not create process.\n");
    return 1;
}

int CouldNotCreatePipes() {
    std::printf("ERROR: Could not create named pipes.\n");
    return 1;
}

}  // namespace

int RunLauncher(int argc, char** argv) {
    // A reader of ours that went away must give write errors, not end the launcher.
    signal(SIGPIPE, SIG_IGN);
    // Its output redirected to a file past the file size limit gives write errors too.
    signal(SIGXFSZ, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);

    std::string self, program;
    if (!GetOwnProgramPath(&self) || !ChildPathFor(self, &program)) return CouldNotCreateProcess();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The arguments are the user's, names among them: shown without their control characters.
    std::printf("Calling %s\n",
                zpk::PrintableText(ToAnsiString(FormatCallingLine(program, args))).c_str());

    // Destroyed in reverse order on every early return: the relays stop, the pipes close and
    // lose their names, and the child still held is killed and reaped.
    SuspendedChild child;
    if (!child.Create(program, args)) return CouldNotCreateProcess();
    child.ForwardTerminationSignals();
    std::string folder;
    ConsolePipes pipes;
    if (!GetPipeFolder(true, &folder) || !CreatePipes(folder, child.Pid(), &pipes))
        return CouldNotCreatePipes();
    RelayThreads relays;
    if (!relays.Start(&pipes)) return CouldNotCreatePipes();
    if (!child.Resume()) return CouldNotCreateProcess();

    const int code = child.Wait();
    // A child that never connected left the names linked; nothing may connect from now on,
    // whatever the output relays still take.
    RemovePipeNames(&pipes);
    ReleaseOutputHolds(&pipes);
    relays.JoinOutput();  // everything the child wrote is out before the code line
    ClosePipes(&pipes);
    std::printf("ERROR Code: %u\n", static_cast<unsigned>(code));
    return code;
}

}  // namespace zpk::console
