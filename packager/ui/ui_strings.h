#pragma once
// The window face's string table: every text a window shows, kept under its id exactly as the
// program has always shown it (misspellings included).
#include <QString>

namespace zpk::ui {

// The text of string `id`; empty for an id the table lacks.
QString LoadString(int id);
// The part of a command string before its line break (the status prompt) and after it (the
// tool tip and button label).
QString CommandPrompt(int id);
QString CommandLabel(int id);

}  // namespace zpk::ui
