// The library edition: nzpk's edition opens zip members, backups and custom resource files by
// their path prefixes; Packager's edition, linked from the same library, takes such paths as
// local files and reads "password=" the same way.
#include "zpk/library_edition.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "backup_converter.h"
#include "platform/errors.h"
#include "stream_path.h"
#include "support/stored_file_fixture.h"
#include "zpk/compress_interface.h"
#include "zpk/primitives.h"
#include "zpk/zpk_lib.h"

namespace {

// Sets an edition for one test and restores the one before.
class EditionScope {
  public:
    explicit EditionScope(ZPKLibraryEdition edition) : before_(ZPKGetLibraryEdition()) {
        ZPKSetLibraryEdition(edition);
    }
    ~EditionScope() { ZPKSetLibraryEdition(before_); }
    EditionScope(const EditionScope&) = delete;
    EditionScope& operator=(const EditionScope&) = delete;

  private:
    ZPKLibraryEdition before_;
};

std::string DigestText(const std::string& text) {
    uint8_t digest[MD5_DIGEST_SIZE];
    EXPECT_TRUE(MD5Buffer(digest, text.data(), text.size()));
    return MD5ToHexString(digest);
}

TEST(LibraryEdition, NzpkIsTheDefault) {
    EXPECT_EQ(ZPKGetLibraryEdition(), ZPKLibraryEdition::Nzpk);
    EXPECT_TRUE(ZPKStreamPrefixesAccepted());
}

TEST(LibraryEdition, PathsByEdition) {
    struct Case {
        const char* text;
        int nzpk_kind;         // kind in nzpk's edition (STREAM_KIND_NONE: does not parse)
        const char* local;     // local path in Packager's edition
        const char* password;  // value of "password=" or null
    };
    const Case cases[] = {
        {"res://b.res?password=abc&x=1", STREAM_KIND_BACKUP_CONTAINER, "res://b.res", "abc"},
        {"cus://c.res", STREAM_KIND_CUSTOM_RESOURCE, "cus://c.res", nullptr},
        {"apk://z.zip?dir/p.zpk", STREAM_KIND_ZIP_MEMBER, "apk://z.zip", nullptr},
        {"apk://z.zip", STREAM_KIND_NONE, "apk://z.zip", nullptr},
        {"RES://b.res", STREAM_KIND_LOCAL_FILE, "RES://b.res", nullptr},
        {"/a/p.zpk?password=", STREAM_KIND_LOCAL_FILE, "/a/p.zpk", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TStreamPath nzpk;
        EXPECT_EQ(nzpk.Parse(c.text), c.nzpk_kind != STREAM_KIND_NONE);
        EXPECT_EQ(nzpk.kind, c.nzpk_kind);

        EditionScope packager(ZPKLibraryEdition::Packager);
        EXPECT_FALSE(ZPKStreamPrefixesAccepted());
        TStreamPath local;
        ASSERT_TRUE(local.Parse(c.text));
        EXPECT_EQ(local.kind, STREAM_KIND_LOCAL_FILE);
        EXPECT_EQ(local.local, c.local);
        EXPECT_TRUE(local.container.empty());
        EXPECT_EQ(local.has_password, c.password != nullptr);
        if (c.password != nullptr) {
            EXPECT_EQ(local.password_digest, DigestText(c.password));
        }
    }
    EXPECT_EQ(ZPKGetLibraryEdition(), ZPKLibraryEdition::Nzpk);
}

// Packages whose paths begin with the stream prefixes, in a private working folder.
class PackagerEditionFiles : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = test_support::MakeScratchDir("zpk_edition_");
        ASSERT_FALSE(dir_.empty());
        char* cwd = ::getcwd(nullptr, 0);
        ASSERT_NE(cwd, nullptr);
        old_cwd_ = cwd;
        std::free(cwd);
        ASSERT_EQ(::chdir(dir_.c_str()), 0);
        for (const char* d : {"res:", "cus:", "apk:"}) ASSERT_EQ(::mkdir(d, 0700), 0);
        std::ofstream("content.bin", std::ios::binary) << content_;
        lib_ = ZPKDllCreateInterface(0);
        ASSERT_NE(lib_, nullptr);
    }
    void TearDown() override {
        ZPKDllReleaseInterface(lib_);
        ASSERT_EQ(::chdir(old_cwd_.c_str()), 0);
        ASSERT_TRUE(test_support::RemoveScratchDir(dir_));
    }

    // Creates the package at `path` holding content.bin as "dir\\f.bin".
    void Build(const std::string& path) {
        ZPKArchiveInterface* pkg = lib_->CreateArchive(path.c_str(), 16, 16384);
        ASSERT_NE(pkg, nullptr) << lib_->GetLastError();
        EXPECT_TRUE(pkg->AddFile("content.bin", "dir\\f.bin", false)) << pkg->GetLastError();
        ASSERT_TRUE(lib_->CloseArchive(pkg, true));
    }

    // Opens `path` and extracts "dir\\f.bin"; the extracted bytes, or the open's error.
    std::string Read(const std::string& path, uint32_t* error) {
        *error = 0;
        ZPKArchiveInterface* pkg = lib_->OpenArchive(path.c_str(), 0, true);
        if (pkg == nullptr) {
            *error = lib_->GetLastError();
            return "";
        }
        std::string got;
        if (pkg->ExtractFile("dir\\f.bin", "out.bin", nullptr))
            got = stored_fixture::ReadFileText("out.bin");
        else
            *error = pkg->GetLastError();
        lib_->CloseArchive(pkg, false);
        return got;
    }

    std::string dir_;
    std::string old_cwd_;
    ZPKLibInterface* lib_ = nullptr;
    const std::string content_ = stored_fixture::RandomBytes(40000, 7);
};

TEST_F(PackagerEditionFiles, PrefixedPathsAreLocalFilesWithTheirPassword) {
    EditionScope packager(ZPKLibraryEdition::Packager);
    Build("res://p.zpk?password=pw");
    Build("apk://z.zip");
    Build("cus://c.res?other=1");
    struct stat st {};
    EXPECT_EQ(::stat("res:/p.zpk", &st), 0);
    EXPECT_EQ(::stat("apk:/z.zip", &st), 0);
    EXPECT_EQ(::stat("cus:/c.res", &st), 0);

    uint32_t error = 0;
    EXPECT_EQ(Read("res://p.zpk?password=pw", &error), content_) << error;
    EXPECT_EQ(Read("apk://z.zip", &error), content_) << error;
    EXPECT_EQ(Read("cus://c.res", &error), content_) << error;
    // The password keys the tables as it does for any local path.
    EXPECT_EQ(Read("res://p.zpk?password=other", &error), "");
    EXPECT_EQ(error, zpk::ERROR_WRONG_PASSWORD);
    EXPECT_EQ(Read("res:/p.zpk?password=pw", &error), content_) << error;
}

TEST_F(PackagerEditionFiles, NzpkEditionReadsTheSamePathsAsContainers) {
    {
        EditionScope packager(ZPKLibraryEdition::Packager);
        Build("res://p.zpk");
    }
    uint32_t error = 0;
    // "res://p.zpk" is now a backup container named p.zpk in the working folder: none.
    EXPECT_EQ(Read("res://p.zpk", &error), "");
    EXPECT_EQ(error, zpk::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Read("apk://z.zip", &error), "");
    EXPECT_EQ(error, zpk::ERROR_OPEN_FAILED);
    // Packages are created as local files only in this edition.
    EXPECT_EQ(lib_->CreateArchive("res://q.zpk", 16, 16384), nullptr);
    EXPECT_EQ(Read("res:/p.zpk", &error), content_) << error;
}

// What Packager calls of the converter works with its local paths: a backup of a package
// named with a prefix, and the package rebuilt from it.
TEST_F(PackagerEditionFiles, BackupConverterTakesPrefixedLocalPaths) {
    EditionScope packager(ZPKLibraryEdition::Packager);
    Build("res://p.zpk?password=pw");
    ZPKCompressedFile* converter = lib_->CreateCompressor();
    ASSERT_NE(converter, nullptr);
    EXPECT_TRUE(converter->Compress("res://p.zpk?password=pw", "cus://p.res", nullptr))
        << converter->GetLastError() << converter->GetLastMessage();
    EXPECT_TRUE(converter->Decompress("cus://p.res", "apk://r.zpk", nullptr))
        << converter->GetLastError() << converter->GetLastMessage();
    lib_->DestroyCompressor(converter);
    struct stat st {};
    ASSERT_EQ(::stat("cus:/p.res", &st), 0);
    ASSERT_EQ(::stat("apk:/r.zpk", &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(stored_fixture::ReadFileText("res:/p.zpk").size()));
}

}  // namespace
