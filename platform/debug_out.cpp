/*
 * Writes text to stderr as given, adding no line break, when an environment variable switches it
 * on.
 */
#include "platform/debug_out.h"

#include <cstdio>
#include <cstdlib>

namespace zpk {

bool DebugOutputEnabled() {
    // Read once, so later changes to the environment have no effect.
    static const bool enabled = [] {
        const char* v = std::getenv("ZPK_DEBUG_OUTPUT");
        return v != nullptr && *v != '\0' && *v != '0';
    }();
    return enabled;
}

void DebugOutput(const std::string& text) {
    if (!DebugOutputEnabled()) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace zpk
