#pragma once
// AttachStdStreams: when PackagerConsole started this process, its standard streams become the
// launcher's FIFOs "<pid>cout", "<pid>cin" and "<pid>cerr" (platform/pipe_folder.h); otherwise
// the streams it inherited stay as they are.
namespace zpk::packager {

// True when the streams are connected: to the launcher's FIFOs, or (with the fallback) to
// the inherited output. The FIFOs are taken all three or not at all; output is tried first
// without waiting, so a missing launcher (no FIFO, or no reader on it) costs nothing. Once
// connected the names are removed: nothing else needs them.
bool AttachStdStreams(bool use_parent_console);

}  // namespace zpk::packager
