/*
 * Finds the loader for a diff type in one of two ways. The default configuration serves one
 * library for all types. The file-based one fixes its path in the constructor, then reads the
 * items and loads their libraries on an explicit Load or the first GetLoader; state_ lets lookups
 * through only once that has succeeded. The loaders handed out belong to the configuration and end
 * with it.
 */
#include "diff/diff_loader_config.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/errors.h"
#include "platform/fail.h"
#include "services/path_helpers.h"
#include "zpk/tool_helpers.h"

namespace zpk::services {

namespace {

// Expects an absolute path: "/opt/x/a.ini" gives "/opt/x", and "/a.ini" gives "/" instead of an
// empty string.
std::string ParentFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
    // The root already ends in a slash; without this case the result would start with two.
    return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

// ---- the default configuration ----------------------------------------------------------------

ZPKDiffLoaderConfigDefault::ZPKDiffLoaderConfigDefault(std::string plugin_folder)
    : plugin_folder_(std::move(plugin_folder)) {}

bool ZPKDiffLoaderConfigDefault::Load() {
    std::string folder = plugin_folder_;
    if (folder.empty()) {
        const std::string& program = GetModuleDirectory();
        if (program.empty()) return Fail(ERROR_FILE_NOT_FOUND);
        folder = Join(program, "plugins");
    }
    return loader_.load(Join(folder, kLibraryName));
}

// The type is ignored. The loader is returned even before Load, but its Create methods answer null
// until then.
zpkdiffloader* ZPKDiffLoaderConfigDefault::GetLoader(const std::string& /*diff_type*/) {
    return &loader_;
}

// ---- the configuration file -------------------------------------------------------------------

ZPKDiffLoaderConfig::ZPKDiffLoaderConfig(const std::string& file_name) {
    if (!file_name.empty() && file_name[0] == '/') {
        path_ = file_name;
    } else if (!file_name.empty()) {
        // A relative name is fixed to the working directory now, so a later change of directory
        // does not matter. If that directory cannot be read, path_ stays empty and ReadItems
        // refuses it.
        std::error_code ec;
        const std::filesystem::path cwd = std::filesystem::current_path(ec);
        if (!ec) path_ = Join(cwd.string(), file_name);
    }
    if (!path_.empty()) folder_ = ParentFolder(path_);
}

// Members go in reverse order: the map, then the loaders (each giving its factory back and
// releasing its library), then the items.
ZPKDiffLoaderConfig::~ZPKDiffLoaderConfig() = default;

std::string ZPKDiffLoaderConfig::ResolveLibraryPath(const std::string& value) const {
    // Relative library paths count from the configuration file's folder, not from the working
    // directory. ReadItems passes only non-empty values.
    return value[0] == '/' ? value : Join(folder_, value);
}

bool ZPKDiffLoaderConfig::ReadItems() {
    if (state_ != kNotLoaded) return Fail(ERROR_INVALID_PARAMETER);
    items_.clear();
    if (path_.empty()) return Fail(ERROR_INVALID_PARAMETER);
    const CIniFile ini(path_);
    const int count = ini.GetInt("INI", "Count", 0);
    if (count <= 0) return Fail(ERROR_INVALID_PARAMETER);
    // An item without a value ends the reading, so a huge Count costs one read past the items.
    for (int i = 0; i < count; ++i) {
        // With a Count of 2 the sections are ITEM0 and ITEM1. An item that lacks one of its three
        // values fails the whole reading, not just that item.
        const std::string section = "ITEM" + std::to_string(i);
        const std::string diff_path = ini.GetString(section, "DiffDllPath", "");
        if (diff_path.empty()) return Fail(ERROR_INVALID_PARAMETER);
        const std::string type = ini.GetString(section, "DiffType", "");
        if (type.empty()) return Fail(ERROR_INVALID_PARAMETER);
        const std::string merge_path = ini.GetString(section, "MergeDllPath", "");
        if (merge_path.empty()) return Fail(ERROR_INVALID_PARAMETER);
        items_.push_back(Item{ResolveLibraryPath(diff_path), type, ResolveLibraryPath(merge_path)});
    }
    return true;
}

bool ZPKDiffLoaderConfig::LoadLibrary(const std::string& path) {
    // loaders_ owns the loader before it is loaded. Each one is a heap object of its own, so the
    // pointer kept in by_path_ stays valid while loaders_ grows.
    loaders_.push_back(std::make_unique<zpkdiffloader>());
    zpkdiffloader* loader = loaders_.back().get();
    if (!loader->load(path)) return false;
    by_path_.emplace(path, loader);  // a path mapped before keeps its first loader
    return true;
}

bool ZPKDiffLoaderConfig::Load() {
    if (state_ != kNotLoaded) return false;
    if (!ReadItems()) {
        state_ = kFailed;
        return false;
    }
    for (const Item& item : items_) {
        if (!LoadLibrary(item.diff_dll_path)) return false;
        // An item that names the same library for both paths loads it once.
        if (item.merge_dll_path != item.diff_dll_path && !LoadLibrary(item.merge_dll_path)) {
            return false;
        }
    }
    state_ = kLoaded;
    return true;
}

zpkdiffloader* ZPKDiffLoaderConfig::GetLoader(const std::string& diff_type) {
    if (state_ == kNotLoaded && !Load()) return nullptr;
    if (state_ != kLoaded) return nullptr;
    const std::string wanted = velk::ToLower(diff_type);
    for (const Item& item : items_) {
        // Types match in any letter case and the first matching item decides; later items of the
        // same type are not consulted.
        if (velk::ToLower(item.diff_type) != wanted) continue;
        const auto found = by_path_.find(item.merge_dll_path);
        return found != by_path_.end() ? found->second : nullptr;
    }
    return nullptr;
}

}  // namespace zpk::services
