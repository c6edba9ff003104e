#pragma once
// Which plug-in library serves which diff type: fixed (the default configuration: jojodiff.so
// in the program's plug-in folder, type "jojoDiff") or read from a configuration file.
//
// The configuration file (INI):
//   [INI]    Count=<number of items>
//   [ITEMn]  DiffDllPath=<library that makes differs>   (n from 0)
//            DiffType=<the item's diff type>
//            MergeDllPath=<library that makes mergers; may equal DiffDllPath>
// A relative library path is taken in the configuration file's folder. Diff types compare
// without regard to ASCII case, as package names do.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diff/diff_loader.h"
#include "services/ini_file.h"

namespace zpk::services {

class ZPKDiffLoaderConfigInterface {
  public:
    virtual ~ZPKDiffLoaderConfigInterface() = default;
    // The loader that serves `diff_type`; null when none does.
    virtual zpkdiffloader* GetLoader(const std::string& diff_type) = 0;
    virtual zpkdiffloader* GetDefaultLoader() = 0;
    // The type name diff entries are made under.
    virtual std::string GetDefaultType() = 0;
};

class ZPKDiffLoaderConfigDefault final : public ZPKDiffLoaderConfigInterface {
  public:
    static constexpr const char kLibraryName[] = "jojodiff.so";
    static constexpr const char kTypeName[] = "jojoDiff";

    // `plugin_folder` (absolute) holds the library; empty: "<program directory>/plugins".
    explicit ZPKDiffLoaderConfigDefault(std::string plugin_folder = std::string());

    // Loads <plugin folder>/jojodiff.so.
    bool Load();

    // The one loader, whatever the type.
    zpkdiffloader* GetLoader(const std::string& diff_type) override;
    zpkdiffloader* GetDefaultLoader() override { return &loader_; }
    std::string GetDefaultType() override { return kTypeName; }

  private:
    std::string plugin_folder_;
    zpkdiffloader loader_;
};

class ZPKDiffLoaderConfig final : public ZPKDiffLoaderConfigInterface {
  public:
    enum State : int {
        kLoaded = 0,
        kFailed = 1,     // the file lacks an item or a value: loading never succeeds
        kNotLoaded = 2,  // not loaded yet, or a library could not be loaded (a later call retries)
    };
    static constexpr const char kDefaultTypeName[] = "jojodiff";
    static constexpr const char kDefaultLoaderType[] = "jojoDiff";

    // An absolute file name is taken as given, a relative one in the working directory (where
    // the command line checked that it can be read).
    explicit ZPKDiffLoaderConfig(const std::string& file_name);
    ~ZPKDiffLoaderConfig() override;

    // Only in state kNotLoaded: reads the items and loads every library they name, one loader
    // per item and path (a path already loaded keeps its first loader for lookups). False
    // otherwise, or when loading fails.
    bool Load();

    // Loads first when not loaded yet; the loader of the first item of the type (its
    // MergeDllPath library, which serves both directions); null when none.
    zpkdiffloader* GetLoader(const std::string& diff_type) override;
    // The loader of the type "jojoDiff".
    zpkdiffloader* GetDefaultLoader() override { return GetLoader(kDefaultLoaderType); }
    std::string GetDefaultType() override { return kDefaultTypeName; }

    State GetState() const { return state_; }
    const std::string& GetPath() const { return path_; }
    // Every loader made so far, loaded or not (each is released with the configuration).
    size_t GetLoaderCount() const { return loaders_.size(); }

    struct Item {
        std::string diff_dll_path;  // resolved: absolute
        std::string diff_type;
        std::string merge_dll_path;  // resolved: absolute
    };
    // Reads the items of the file without loading anything (Load does this first); only while
    // nothing is loaded (state kNotLoaded). False (87) otherwise, or when Count is not above 0,
    // an item lacks a value or the file's folder is unknown; the items read before the one that
    // failed are kept.
    bool ReadItems();
    const std::vector<Item>& GetItems() const { return items_; }

  private:
    std::string ResolveLibraryPath(const std::string& value) const;
    // Makes, keeps and loads a loader for `path`, and maps the path to it unless mapped.
    bool LoadLibrary(const std::string& path);

    std::string path_;    // absolute; empty when the working directory could not be read
    std::string folder_;  // the file's folder
    std::vector<Item> items_;
    std::vector<std::unique_ptr<zpkdiffloader>> loaders_;
    std::map<std::string, zpkdiffloader*> by_path_;
    State state_ = kNotLoaded;
};

}  // namespace zpk::services
