#pragma once
// The launcher's ends of the three FIFOs of one child (the names are in platform/pipe_folder.h).
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace zpk::console {

struct ConsolePipes {
    UniqueFd out_read;  // the child's standard output arrives here (non-blocking)
    UniqueFd err_read;  // its standard error (non-blocking)
    UniqueFd in_write;  // console input leaves here (non-blocking)
    // Ends of our own, held until the child is gone. A writer on each output FIFO lets its
    // reader see an end (a hang-up) even when the child never opened the FIFO; a reader on the
    // input FIFO lets input be written before the child opens it, instead of failing.
    UniqueFd out_hold;
    UniqueFd err_hold;
    UniqueFd in_hold;
    std::vector<std::string> names;  // removed when the pipes are closed

    ConsolePipes() = default;
    ~ConsolePipes();
    ConsolePipes(const ConsolePipes&) = delete;
    ConsolePipes& operator=(const ConsolePipes&) = delete;
};

// Makes the FIFOs "<pid>cout", "<pid>cin" and "<pid>cerr" (0600) in the private folder and
// opens the launcher's ends; none of the opens waits for the child. False (last error set)
// when the folder fails its check or any step fails; what was made is removed by the
// destructor.
bool CreatePipes(const std::string& folder, long child_pid, ConsolePipes* pipes);

// Drops the writers held on the output FIFOs: once the child's ends are closed too, the output
// relays read to the end and stop.
void ReleaseOutputHolds(ConsolePipes* pipes);

// Removes the FIFOs' names, keeping the open ends: once the child is gone nobody else may
// connect to them.
void RemovePipeNames(ConsolePipes* pipes);

// Closes the output, error and input ends and removes the FIFOs' names.
void ClosePipes(ConsolePipes* pipes);

}  // namespace zpk::console
