#pragma once
// The command-line face's one output helper: printf formatting of UTF-8 text to standard
// output, flushed at once so that lines from the parser, the dispatcher and a handler reach a
// launcher or a pipe in the order they were printed.
namespace zpk::packager {

void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zpk::packager
