// The diff plug-in configuration file (ZPKDiffLoaderConfig) over any bytes: its items are read
// and looked at; no library is ever loaded (Load and GetLoader, which load, are not called), so
// no code can come from a path the input names.
//
// Checked: the file's folder and path are where the configuration was made; items read agree
// with Count (as many as it says, or fewer only when reading failed) and the file's values:
// each has a type, and both library paths are absolute, a relative value taken in the file's
// folder; no loader was made.
//
// Input: a mode byte (bit 0: the configuration is named relatively, from the working folder),
// then the file bytes.
#include <filesystem>
#include <string>

#include "diff/diff_loader_config.h"
#include "services/ini_file.h"
#include "support/fuzz_support.h"

namespace {

using zpk::services::CIniFile;
using zpk::services::ZPKDiffLoaderConfig;

// The configuration's folder, also the working folder for a relative name, as the
// configuration sees it (getcwd's form).
const std::string& Folder() {
    static const std::string folder = [] {
        const std::string f = zpkfuzz::WorkDir() + "/config";
        std::error_code ec;
        std::filesystem::create_directories(f, ec);
        const zpkfuzz::WorkingFolder working(f);
        return std::filesystem::current_path().string();
    }();
    return folder;
}

// The library path an item's value stands for.
std::string Resolved(const std::string& value) {
    return value[0] == '/' ? value : Folder() + "/" + value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = Folder();
    if (size < 1 || size > (256u << 10)) return 0;
    const std::string path = folder + "/diff.ini";
    if (zpkfuzz::WriteWorkFile("config/diff.ini", data + 1, size - 1).empty()) return 0;

    const zpkfuzz::WorkingFolder working(folder);
    ZPKDiffLoaderConfig config((data[0] & 1) != 0 ? "diff.ini" : path);
    ZPK_FUZZ_CHECK(config.GetPath() == path);
    ZPK_FUZZ_CHECK(config.GetState() == ZPKDiffLoaderConfig::kNotLoaded);
    const bool read = config.ReadItems();

    const CIniFile ini(path);
    const int count = ini.GetInt("INI", "Count", 0);
    const auto& items = config.GetItems();
    if (read) {
        ZPK_FUZZ_CHECK(count > 0 && items.size() == static_cast<size_t>(count));
    } else {
        ZPK_FUZZ_CHECK(count <= 0 || items.size() < static_cast<size_t>(count));
    }
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string section = "ITEM" + std::to_string(i);
        const std::string diff = ini.GetString(section, "DiffDllPath", "");
        const std::string merge = ini.GetString(section, "MergeDllPath", "");
        ZPK_FUZZ_CHECK(!diff.empty() && !merge.empty());
        ZPK_FUZZ_CHECK(items[i].diff_type == ini.GetString(section, "DiffType", ""));
        ZPK_FUZZ_CHECK(!items[i].diff_type.empty());
        ZPK_FUZZ_CHECK(items[i].diff_dll_path == Resolved(diff));
        ZPK_FUZZ_CHECK(items[i].merge_dll_path == Resolved(merge));
        ZPK_FUZZ_CHECK(items[i].diff_dll_path[0] == '/' && items[i].merge_dll_path[0] == '/');
    }
    ZPK_FUZZ_CHECK(config.GetState() == ZPKDiffLoaderConfig::kNotLoaded);
    ZPK_FUZZ_CHECK(config.GetLoaderCount() == 0);
    ZPK_FUZZ_CHECK(config.GetDefaultType() == "jojodiff");
    return 0;
}
