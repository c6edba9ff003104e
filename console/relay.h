#pragma once
// The three relays between the launcher's own streams and the child's FIFOs. They copy bytes
// exactly as they come (a NUL passes; short writes are completed) and add nothing.
#include <thread>

#include "console_pipes.h"
#include "platform/unique_fd.h"

namespace zpk::console {

// Writes all of `data`, waiting while a non-blocking `fd` is full; false on any other failure.
bool WriteAll(int fd, const char* data, size_t size);

// Copies `from` (a non-blocking FIFO read end) to `to` until the FIFO ends or `stop` becomes
// readable. A failing `to` does not end it: the child must never block on a full FIFO.
void StdoutRelayThread(int from, int to, int stop);
void StderrRelayThread(int from, int to, int stop);

// Copies `from` to `to` (a non-blocking FIFO write end, owned: closed at the end of input so
// the child reads its end) until `from` ends or fails, or `stop` becomes readable.
void StdinRelayThread(int from, UniqueFd to, int stop);

class RelayThreads {
  public:
    RelayThreads() = default;
    // Stops the relays still running and joins them.
    ~RelayThreads();
    RelayThreads(const RelayThreads&) = delete;
    RelayThreads& operator=(const RelayThreads&) = delete;

    // StartRelayThreads: the input relay (which takes over the pipes' input end), then the
    // output and error relays, between descriptors 0, 1 and 2 and the pipes.
    bool Start(ConsolePipes* pipes);

    // Waits for the output relay, then the error relay, to read their FIFOs to the end.
    void JoinOutput();

  private:
    UniqueFd stop_read_;
    UniqueFd stop_write_;  // closed to stop every relay
    std::thread in_, out_, err_;
};

}  // namespace zpk::console
