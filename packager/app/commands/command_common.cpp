#include "command_common.h"

#include <sys/stat.h>
#include <unistd.h>

#include "console_print.h"
#include "services/full_path.h"
#include "services/package_context.h"

namespace zpk::packager {

std::string FullPathOperand(const CCmdLineParser& parser, const char* name, int number) {
    const std::string typed = parser.GetTypedOption(name, number);
    return typed.empty() ? std::string() : services::GetFullPath(typed);
}

bool PathIsThere(const std::string& path) {
    struct stat st {};
    return !path.empty() && lstat(path.c_str(), &st) == 0;
}

std::string ExistingPackageOperand(const CCmdLineParser& parser) {
    const std::string package = FullPathOperand(parser, "package", 1);
    if (package.empty()) {
        ConsolePrint("[ERROR]:Invalid parameters.\n");
        return {};
    }
    if (!PathIsThere(package)) {
        ConsolePrint("[ERROR]:package file not exist: %s\n", package.c_str());
        return {};
    }
    return package;
}

bool MakeRoomForOutput(const CCmdLineParser& parser, const std::string& path) {
    if (!PathIsThere(path)) return true;
    if (parser.GetOption("createalways", 1) != "true") {
        ConsolePrint("[ERROR]:Package file exist: %s\n", path.c_str());
        return false;
    }
    if (unlink(path.c_str()) != 0) {
        ConsolePrint("[ERROR]:access forbidden!\n");
        return false;
    }
    ConsolePrint("[WARN]:file %s delete successfully!\n", path.c_str());
    return true;
}

bool CloseAndSave(services::CPackageContext& context) {
    const std::string path = context.GetPackagePath();
    if (context.Close(true) == 0) return true;
    ConsolePrint("[ERROR]:save package fail: %s\n", path.c_str());
    return false;
}

void WipeText(std::string* text) {
    volatile char* bytes = text->data();
    for (size_t i = 0; i < text->size(); ++i) bytes[i] = 0;
    text->clear();
}

}  // namespace zpk::packager
