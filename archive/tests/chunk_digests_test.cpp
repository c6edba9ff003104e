// The raw-chunk digests written behind stored data.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "file_stream.h"
#include "sector_tables.h"
#include "stream_open.h"
#include "support/test_files.h"
#include "zpk/primitives.h"

namespace {

long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

// A chunk size far above the data (a package header may say anything) costs memory for the
// data only, and the data is one chunk with one digest behind it.
TEST(ChunkDigests, AChunkSizeAboveTheDataCostsTheDataOnly) {
    test_support::TempDir dir;
    const std::string data(226, 'd');
    const std::string path = dir.File("stored.bin");
    ASSERT_TRUE(test_support::WriteFileText(path, data));
    std::unique_ptr<TFileStream> stream(FileStream_OpenFile(path.c_str(), true));
    ASSERT_NE(stream, nullptr);
    constexpr uint32_t kChunk = 512u << 20;

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const long before = PeakKilobytes();
        const bool ok = WriteZPKDataMD5(stream.get(), 0, 226, kChunk);
        _exit(ok && PeakKilobytes() - before < (64 << 10) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the digests of 226 bytes took memory for the whole chunk size";

    ASSERT_TRUE(WriteZPKDataMD5(stream.get(), 0, 226, kChunk));
    const std::string written = test_support::ReadFileText(path);
    ASSERT_EQ(written.size(), 226u + 16u);
    uint8_t md5[16];
    ASSERT_TRUE(CalculateMD5(data.data(), data.size(), md5));
    EXPECT_EQ(std::memcmp(written.data() + 226, md5, 16), 0);
}
