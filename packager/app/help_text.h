#pragma once
// The command-line help that "Packager help" and the window's help show, compiled in.
#include <string>

namespace zpk::packager {

// Every line ends with CR LF, as stored.
const std::string& PackagerHelpText();

}  // namespace zpk::packager
