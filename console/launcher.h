#pragma once
// PackagerConsole: runs Packager with the launcher's arguments, its standard streams carried
// over three FIFOs, relays them to and from the launcher's own streams, and ends with the
// child's exit code.
namespace zpk::console {

// The whole run; the launcher's exit code (the child's, or 1 when it could not be started).
int RunLauncher(int argc, char** argv);

}  // namespace zpk::console
