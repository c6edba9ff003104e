#pragma once
// The "Calling ..." line the launcher prints before it starts Packager. It shows the program
// and its arguments, but never a secret: the operands of encrypt and decrypt other than the
// first package operand, and the value of a -password= switch, print as "****", and a path's
// "?..." options are cut off.
#include <string>
#include <vector>

namespace zpk::console {

// The program path in double quotes, two blanks, then the arguments joined by one blank; an
// argument that is empty or holds a blank, a tab or a double quote is shown in double quotes.
std::string FormatCallingLine(const std::string& program, const std::vector<std::string>& args);

// Text for the console; the console's code page is UTF-8, so the bytes pass unchanged.
std::string ToAnsiString(const std::string& text);

}  // namespace zpk::console
