#pragma once
// Base of the package tests: a private scratch folder, and the packages a test opened through
// the fixture, closed without flushing at the end unless the test closed them itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive_internal.h"
#include "open_archive.h"
#include "platform/last_error.h"
#include "support/test_files.h"

namespace test_support {

class PackageFolderTest : public testing::Test {
  protected:
    // `prefix` names the scratch folder, e.g. "zpk_reader_".
    explicit PackageFolderTest(const char* prefix) : prefix_(prefix) {}

    void SetUp() override {
        dir_ = MakeScratchDir(prefix_);
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        for (TNZPKArchive*& ha : open_) SFileCloseArchive(ha, false);
        ASSERT_TRUE(RemoveScratchDir(dir_));
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Opens the package `name` (options such as "?password=" go into `suffix`); the fixture
    // closes it.
    TNZPKArchive* Open(const std::string& name, uint32_t flags = 0,
                       const std::string& suffix = "") {
        TNZPKArchive* ha = nullptr;
        EXPECT_TRUE(SFileOpenArchive((Path(name) + suffix).c_str(), flags, &ha, 0))
            << zpk::GetLastError();
        if (ha != nullptr) open_.push_back(ha);
        return ha;
    }

    std::string dir_;
    std::vector<TNZPKArchive*> open_;

  private:
    const char* prefix_;
};

}  // namespace test_support
