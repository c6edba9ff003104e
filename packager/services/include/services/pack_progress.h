#pragma once
// The progress callbacks the library calls while packing and clearing: the command line's
// printed percentages and the window face's progress events.
//
// The library's add-file callback and its value are process-wide, and the value it passes
// changes from the registered one to the file's name after the first block. So the pack
// callbacks take the file and the context from a process-wide "current pack" record that the
// packer sets before each file, never from that value. Only one pack runs at a time in the
// process (the library's setting allows no more).
#include <cstdint>
#include <string>

namespace zpk::services {

class CPackageContext;

// Sets the record before a file is added: the context it goes into and its name in the package.
void SetCurrentPack(CPackageContext* context, const std::string& name);
// Empties the record when a pack ends (the callbacks then post and print nothing).
void ClearCurrentPack();

// The command line's add-file callback: "%02.1f%%\r" of done / total (100 for a total of 0)
// and a trace line while a file is written; "\n<name>:..complete\n" when it is finished.
void PrintPackProgress(void* value, uint32_t done, uint32_t total, uint32_t finished);

// The window face's add-file callback. A file starting (done 0) remembers the time; later
// reports post kFileBytes once more than a second has passed since then (every report after
// that, the time is not renewed); a finished file posts kFileWritten with its size.
void ProgressTickToWindow(void* value, uint32_t done, uint32_t total, uint32_t finished);

// The window face's clear callback; `value` is the context: posts kPerMille of done / total
// (1000 for a total of 0).
void ProgressToWindow(void* value, uint64_t total, uint64_t done);

// The command line's clear callback: "\n%02.4f%%\n" of done / total and a trace line.
void PrintClearProgress(void* value, uint64_t total, uint64_t done);

// done / total in per mille, cut to an integer; 1000 for a total of 0.
uint32_t PerMilleOf(uint64_t done, uint64_t total);

}  // namespace zpk::services
