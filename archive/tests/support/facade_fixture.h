#pragma once
// Test helpers shared by the facade, package-object and walker tests: a private temporary
// folder, local files, and packages built through the facade exactly as a program builds them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/stored_file_fixture.h"
#include "zpk/zpk_lib.h"

namespace facade_fixture {

using stored_fixture::RandomBytes;
using stored_fixture::ReadFileText;

class PackageTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = test_support::MakeScratchDir("zpk_facade_");
        ASSERT_FALSE(dir_.empty());
        lib_ = ZPKDllCreateInterface(0);
        ASSERT_NE(lib_, nullptr);
    }
    void TearDown() override {
        for (ZPKArchiveInterface* p : open_) lib_->CloseArchive(p, false);
        ZPKDllReleaseInterface(lib_);
        ASSERT_TRUE(test_support::RemoveScratchDir(dir_));
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::string WriteLocal(const std::string& name, const std::string& content) {
        const std::string p = Path(name);
        test_support::WriteFileText(p, content);
        return p;
    }

    // Creates `package` holding `files` (virtual name -> content), flushed and closed.
    void Build(const std::string& package, const std::map<std::string, std::string>& files,
               bool use_lzma = false) {
        ZPKArchiveInterface* pkg =
            lib_->CreateArchive(Path(package).c_str(), uint32_t(files.size()) * 2 + 10, 16384);
        ASSERT_NE(pkg, nullptr) << lib_->GetLastError();
        int n = 0;
        for (const auto& [name, content] : files) {
            const std::string local = WriteLocal("src" + std::to_string(n++), content);
            ASSERT_TRUE(pkg->AddFile(local.c_str(), name.c_str(), use_lzma))
                << name << " " << pkg->GetLastError();
        }
        ASSERT_TRUE(lib_->CloseArchive(pkg, true)) << lib_->GetLastError();
    }

    // Opens a package; it is closed by the fixture.
    ZPKArchiveInterface* Open(const std::string& package, uint32_t user = 0, bool ro = false) {
        ZPKArchiveInterface* pkg = lib_->OpenArchive(Path(package).c_str(), user, ro);
        if (pkg != nullptr) open_.push_back(pkg);
        return pkg;
    }

    // Closes a package that Open gave.
    bool Close(ZPKArchiveInterface* pkg, bool flush) {
        std::erase(open_, pkg);
        return lib_->CloseArchive(pkg, flush);
    }

    std::string dir_;
    ZPKLibInterface* lib_ = nullptr;
    std::vector<ZPKArchiveInterface*> open_;
};

}  // namespace facade_fixture
