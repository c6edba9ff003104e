#include "diff/diff_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "diff/diff_loader_config.h"
#include "diff_fixture.h"
#include "platform/last_error.h"

namespace {

using diff_test::Canonical;
using diff_test::Exists;
using diff_test::LibraryOf;
using diff_test::MarkerPluginPath;
using diff_test::PluginFolder;
using diff_test::PluginPath;
using zpk::services::zpkdiffloader;
using zpk::services::ZPKDiffLoaderConfig;
using zpk::services::ZPKDiffLoaderConfigDefault;

void Copy(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Points the marker plug-in at a file of its own: it creates it when it is loaded.
class MarkerWatch {
  public:
    explicit MarkerWatch(const std::string& marker) : marker_(marker) {
        setenv("ZPK_TEST_MARKER", marker.c_str(), 1);
    }
    ~MarkerWatch() { unsetenv("ZPK_TEST_MARKER"); }
    bool Loaded() const { return Exists(marker_); }

  private:
    std::string marker_;
};

// The library the factory's objects come from, for both directions.
std::string DifferLibrary(zpkdiffloader* loader) {
    if (loader == nullptr) return "";
    ZPKDiffDiffer* differ = loader->CreateDiffer();
    const std::string library = LibraryOf(differ);
    loader->DestroyDiffer(differ);
    return library;
}
std::string MergerLibrary(zpkdiffloader* loader) {
    if (loader == nullptr) return "";
    ZPKDiffMerger* merger = loader->CreateMerger();
    const std::string library = LibraryOf(merger);
    loader->DestroyMerger(merger);
    return library;
}

TEST(DiffLoader, LoadsThePlugInAndHandsOutItsObjects) {
    zpkdiffloader loader;
    ASSERT_TRUE(loader.load(PluginPath())) << loader.GetLoadError();
    EXPECT_EQ(DifferLibrary(&loader), Canonical(PluginPath()));
    EXPECT_EQ(MergerLibrary(&loader), Canonical(PluginPath()));
}

TEST(DiffLoader, RefusesWhatIsNoPlugInWithItsCode) {
    test_support::TempDir dir;
    const std::string text_file = dir.File("not_a_library.so");
    ASSERT_TRUE(test_support::WriteFileText(text_file, "text"));
    Dl_info libc{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&dlopen), &libc), 0);
    const std::string marker_copy = dir.File("marker.so");
    Copy(MarkerPluginPath(), marker_copy);
    struct Case {
        const char* what;
        std::string path;
        uint32_t code;
    } cases[] = {
        {"a relative path", "jojodiff.so", 87},
        {"an empty path", "", 87},
        {"a missing file", dir.File("missing.so"), 2},
        {"a text file", text_file, 2},
        {"a library without the exports", libc.dli_fname, 127},
        {"a factory export that answers null", marker_copy, 8},
    };
    for (const Case& c : cases) {
        zpkdiffloader loader;
        EXPECT_FALSE(loader.load(c.path)) << c.what;
        EXPECT_EQ(zpk::GetLastError(), c.code) << c.what;
        EXPECT_EQ(loader.CreateDiffer(), nullptr) << c.what;
        EXPECT_EQ(loader.CreateMerger(), nullptr) << c.what;
    }
    zpkdiffloader loaded;
    ASSERT_TRUE(loaded.load(PluginPath()));
    EXPECT_FALSE(loaded.load(PluginPath()));
    EXPECT_EQ(zpk::GetLastError(), 87u);
}

// A jojodiff.so planted in the working directory is never loaded, whatever asks for it: a
// relative path, the default configuration, or a configuration file elsewhere naming it.
TEST(DiffLoader, NeverLoadsFromTheWorkingDirectory) {
    test_support::TempDir cwd, empty, config_dir;
    Copy(MarkerPluginPath(), cwd.File("jojodiff.so"));
    MarkerWatch marker(cwd.File("loaded.marker"));
    {
        diff_test::ScopedWorkingDirectory in(cwd.Path());
        zpkdiffloader loader;
        EXPECT_FALSE(loader.load("jojodiff.so"));
        ZPKDiffLoaderConfigDefault fixed(empty.Path());
        EXPECT_FALSE(fixed.Load());
        Copy(PluginPath(), config_dir.File("jojodiff.so"));
        ASSERT_TRUE(test_support::WriteFileText(
            config_dir.File("diff.ini"),
            "[INI]\nCount=1\n[ITEM0]\nDiffDllPath=jojodiff.so\nDiffType=jojoDiff\n"
            "MergeDllPath=jojodiff.so\n"));
        ZPKDiffLoaderConfig config(config_dir.File("diff.ini"));
        EXPECT_EQ(DifferLibrary(config.GetDefaultLoader()),
                  Canonical(config_dir.File("jojodiff.so")));
    }
    EXPECT_FALSE(marker.Loaded());
    // The control: the marker does show a load.
    zpkdiffloader loader;
    EXPECT_FALSE(loader.load(cwd.File("jojodiff.so")));
    EXPECT_TRUE(marker.Loaded());
}

TEST(DiffLoaderConfigDefault, ServesEveryTypeWithItsOneLoader) {
    ZPKDiffLoaderConfigDefault config(PluginFolder());
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(config.GetDefaultType(), "jojoDiff");
    for (const char* type : {"jojoDiff", "jojodiff", "bsdiff", ""})
        EXPECT_EQ(config.GetLoader(type), config.GetDefaultLoader()) << type;
    EXPECT_EQ(DifferLibrary(config.GetDefaultLoader()), Canonical(PluginPath()));
}

class DiffLoaderConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Copy(PluginPath(), dir_.File("a.so"));
        Copy(PluginPath(), dir_.File("b.so"));
    }
    std::string Ini(const std::string& text) {
        const std::string path = dir_.File("diff.ini");
        EXPECT_TRUE(test_support::WriteFileText(path, text));
        return path;
    }
    std::string Library(const char* name) { return Canonical(dir_.File(name)); }

    test_support::TempDir dir_;
};

// Two items naming one library for both paths: a loader per item, the first one mapped, so it
// serves both types; the second stays loaded and owned.
TEST_F(DiffLoaderConfigTest, OneLibraryInTwoItemsServesBothTypesByTheFirstLoader) {
    ZPKDiffLoaderConfig config(
        Ini("[INI]\nCount=2\n"
            "[ITEM0]\nDiffDllPath=a.so\nDiffType=one\nMergeDllPath=a.so\n"
            "[ITEM1]\nDiffDllPath=a.so\nDiffType=two\nMergeDllPath=a.so\n"));
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(config.GetLoaderCount(), 2u);
    ASSERT_NE(config.GetLoader("one"), nullptr);
    EXPECT_EQ(config.GetLoader("two"), config.GetLoader("one"));
}

// The differ and the merger of a type both come from the item's MergeDllPath library.
TEST_F(DiffLoaderConfigTest, ATypeIsServedByItsMergeLibrary) {
    ZPKDiffLoaderConfig config(
        Ini("[INI]\nCount=1\n[ITEM0]\nDiffDllPath=a.so\nDiffType=split\nMergeDllPath=" +
            dir_.File("b.so") + "\n"));
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(config.GetLoaderCount(), 2u);
    EXPECT_EQ(DifferLibrary(config.GetLoader("split")), Library("b.so"));
    EXPECT_EQ(MergerLibrary(config.GetLoader("split")), Library("b.so"));
    EXPECT_EQ(config.GetLoader("other"), nullptr);
}

// The file's default type is "jojodiff" while its default loader asks for "jojoDiff": one item
// typed "jojoDiff" serves both, since types compare without case.
TEST_F(DiffLoaderConfigTest, OneJojoDiffItemServesBothDirections) {
    ZPKDiffLoaderConfig config(
        Ini("[INI]\nCount=1\n[ITEM0]\nDiffDllPath=a.so\nDiffType=jojoDiff\nMergeDllPath=a.so\n"));
    EXPECT_EQ(config.GetDefaultType(), "jojodiff");
    zpkdiffloader* for_diff = config.GetDefaultLoader();
    ASSERT_NE(for_diff, nullptr);
    EXPECT_EQ(config.GetLoader(config.GetDefaultType()), for_diff);
    EXPECT_EQ(config.GetLoader("JOJODIFF"), for_diff);
    EXPECT_EQ(config.GetState(), ZPKDiffLoaderConfig::kLoaded);
}

TEST_F(DiffLoaderConfigTest, ASecondLoadDoesNothingAndTheLoadersStayUsable) {
    ZPKDiffLoaderConfig config(
        Ini("[INI]\nCount=1\n[ITEM0]\nDiffDllPath=a.so\nDiffType=t\nMergeDllPath=a.so\n"));
    ASSERT_TRUE(config.Load());
    EXPECT_FALSE(config.Load());
    EXPECT_EQ(config.GetLoaderCount(), 1u);
    EXPECT_EQ(MergerLibrary(config.GetLoader("t")), Library("a.so"));
}

// A file without items or with an empty value fails for good (state 1); a library that cannot
// be loaded leaves state 2, so a later call loads once it is there.
TEST_F(DiffLoaderConfigTest, StatesOfAFailedLoad) {
    struct Case {
        const char* text;
        ZPKDiffLoaderConfig::State state;
    } cases[] = {
        {"[INI]\nCount=0\n[ITEM0]\nDiffDllPath=a.so\nDiffType=t\nMergeDllPath=a.so\n",
         ZPKDiffLoaderConfig::kFailed},
        {"[ITEM0]\nDiffDllPath=a.so\nDiffType=t\nMergeDllPath=a.so\n",
         ZPKDiffLoaderConfig::kFailed},
        {"[INI]\nCount=-3\n", ZPKDiffLoaderConfig::kFailed},
        {"[INI]\nCount=2\n[ITEM0]\nDiffDllPath=a.so\nDiffType=t\nMergeDllPath=a.so\n",
         ZPKDiffLoaderConfig::kFailed},
        {"[INI]\nCount=1\n[ITEM0]\nDiffDllPath=a.so\nDiffType=\nMergeDllPath=a.so\n",
         ZPKDiffLoaderConfig::kFailed},
        {"[INI]\nCount=1\n[ITEM0]\nDiffDllPath=a.so\nDiffType=t\n", ZPKDiffLoaderConfig::kFailed},
        {"[INI]\nCount=1\n[ITEM0]\nDiffDllPath=late.so\nDiffType=t\nMergeDllPath=late.so\n",
         ZPKDiffLoaderConfig::kNotLoaded},
    };
    for (const Case& c : cases) {
        ZPKDiffLoaderConfig config(Ini(c.text));
        EXPECT_FALSE(config.Load()) << c.text;
        EXPECT_EQ(config.GetState(), c.state) << c.text;
        EXPECT_EQ(config.GetLoader("t"), nullptr) << c.text;
        EXPECT_FALSE(config.Load()) << c.text;
    }
    ZPKDiffLoaderConfig late(Ini(cases[6].text));
    EXPECT_EQ(late.GetLoader("t"), nullptr);
    Copy(PluginPath(), dir_.File("late.so"));
    EXPECT_NE(late.GetLoader("t"), nullptr);
    EXPECT_EQ(late.GetState(), ZPKDiffLoaderConfig::kLoaded);
    ZPKDiffLoaderConfig missing_file(dir_.File("none.ini"));
    EXPECT_FALSE(missing_file.Load());
    EXPECT_EQ(missing_file.GetState(), ZPKDiffLoaderConfig::kFailed);
}

// Reading the items is a step of its own that loads nothing (the items of a file that names
// libraries that do not exist come back resolved: relative values in the file's folder); once
// loaded, the items are not read again.
TEST_F(DiffLoaderConfigTest, ReadingTheItemsLoadsNothing) {
    ZPKDiffLoaderConfig config(
        Ini("[INI]\nCount=2\n[ITEM0]\nDiffDllPath=none.so\nDiffType=t\nMergeDllPath=/x/m.so\n"
            "[ITEM1]\nDiffDllPath=sub/d.so\nDiffType=u\nMergeDllPath=sub/d.so\n"));
    ASSERT_TRUE(config.ReadItems());
    ASSERT_EQ(config.GetItems().size(), 2u);
    EXPECT_EQ(config.GetItems()[0].diff_dll_path, dir_.File("none.so"));
    EXPECT_EQ(config.GetItems()[0].diff_type, "t");
    EXPECT_EQ(config.GetItems()[0].merge_dll_path, "/x/m.so");
    EXPECT_EQ(config.GetItems()[1].merge_dll_path, dir_.File("sub/d.so"));
    EXPECT_EQ(config.GetLoaderCount(), 0u);
    EXPECT_EQ(config.GetState(), ZPKDiffLoaderConfig::kNotLoaded);

    ZPKDiffLoaderConfig loaded(
        Ini("[INI]\nCount=1\n[ITEM0]\nDiffDllPath=a.so\nDiffType=t\nMergeDllPath=a.so\n"));
    ASSERT_TRUE(loaded.Load());
    EXPECT_FALSE(loaded.ReadItems());
    EXPECT_EQ(loaded.GetItems().size(), 1u);
}

// A relative configuration file name is the working directory's file, as the command line
// checked it; the program directory plays no part.
TEST_F(DiffLoaderConfigTest, ARelativeFileNameIsTakenInTheWorkingDirectory) {
    Ini("[INI]\nCount=1\n[ITEM0]\nDiffDllPath=a.so\nDiffType=t\nMergeDllPath=a.so\n");
    diff_test::ScopedWorkingDirectory in(dir_.Path());
    ZPKDiffLoaderConfig config("diff.ini");
    EXPECT_EQ(config.GetPath(), dir_.File("diff.ini"));
    EXPECT_EQ(DifferLibrary(config.GetLoader("t")), Library("a.so"));
}

}  // namespace
