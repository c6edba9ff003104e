#pragma once
// Debugger output: written to standard error, only when ZPK_DEBUG_OUTPUT is set.
#include <string>

namespace zpk {

bool DebugOutputEnabled();
void DebugOutput(const std::string& text);

}  // namespace zpk
