#pragma once
// The window face's one entry. It alone creates the window framework's application, so the
// command-line face never needs a display. Packager's main calls it when start-up hands over
// to the window face (no keyword, or the open command).
namespace zpk::packager {

class CPackagerApp;

// Runs the window face to its end; answers the framework's exit value (0 when none).
int RunWindowFace(CPackagerApp& app, int argc, char** argv);

}  // namespace zpk::packager
