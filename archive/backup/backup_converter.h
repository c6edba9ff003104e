#pragma once
// The backup converter (`zpkcompress`) behind ZPKCompressedFile.
//
// A backup ("res" file) holds a package's skeleton in the layout of backup_format.h.
// Rebuilding makes a file of the package size that holds the ranges; everything else reads
// as zeros (a sparse or preallocated file, never old disk contents).
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backup_format.h"
#include "platform/file_io.h"
#include "zpk/compress_interface.h"

class TNZPKArchive;
class binary_file_reader;
struct binary_file_packer;

// Bytes moved per read or write while converting.
constexpr size_t ZPK_BACKUP_BUFFER_SIZE = 512000;
// Piece of zeros written (and progress reported) when the rebuilt file is zero-filled.
constexpr size_t ZPK_BACKUP_ZERO_FILL_PIECE = 4096;

// Codes the converter reports through GetLastError.
constexpr uint32_t ZPK_BACKUP_ERR_NULL_PATH = 1;      // Decompress: a null path
constexpr uint32_t ZPK_BACKUP_ERR_RANGES = 2;         // Compress: ranges could not be collected
constexpr uint32_t ZPK_BACKUP_ERR_CONTAINER = 3;      // res file cannot be opened / written
constexpr uint32_t ZPK_BACKUP_ERR_CREATE = 4;         // Decompress: blank path, or no package file
constexpr uint32_t ZPK_BACKUP_ERR_VERIFY = 5;         // a digest or a range does not check
constexpr uint32_t ZPK_BACKUP_ERR_FIND_TAG = 6;       // a record is missing
constexpr uint32_t ZPK_BACKUP_ERR_READ = 7;           // a record cannot be read
constexpr uint32_t ZPK_BACKUP_ERR_SET_SIZE = 8;       // the package file cannot be sized
constexpr uint32_t ZPK_BACKUP_ERR_WRITE = 9;          // the package file cannot be written
constexpr uint32_t ZPK_BACKUP_ERR_INVALID_PATH = 87;  // Compress: null or blank path

// One byte range of a package kept in a backup.
struct TDataRange {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool zero = false;  // written as zeros instead of read from the package
};

// Inserts `range` into the sorted, overlap-free list: every range that overlaps or touches it
// is merged into it (the union); the result goes before the first range that starts beyond
// its end. The new range's zero flag is kept. Empty ranges are ignored.
void InsertDataRange(std::vector<TDataRange>& ranges, TDataRange range);

// The converter's inner progress interface (counts converted from 64-bit byte counts).
class progress_callback {
  public:
    virtual bool OnProgress(double total, double done) = 0;
    virtual ~progress_callback() = default;
};

// How the rebuilt package file gets its size. Every mode leaves the bytes that no range
// restores reading as zeros.
enum class ZPKRebuildSizeMode {
    Sparse,       // ftruncate: holes, no blocks written
    Preallocate,  // ftruncate, then posix_fallocate: blocks reserved up front
    ZeroFill,     // zeros written in 4096-byte pieces, progress after each piece
};

// The output file of a rebuild: a new file. Create refuses an existing `path` (183) unless
// `replace`; the package is written to "<path>.partial-<random>" and moved to `path` by Close,
// synced, so a rebuild that fails or is killed leaves nothing at `path` (or the old file there
// as it was).
class fileops {
  public:
    fileops() = default;
    ~fileops();
    fileops(const fileops&) = delete;
    fileops& operator=(const fileops&) = delete;

    bool Create(const std::string& path, bool replace = false);
    // Sets the file's size to `size` in the given mode. In zero-fill mode, progress is
    // reported after each piece; a false answer stops with failure.
    bool SetSize(uint64_t size, ZPKRebuildSizeMode mode, progress_callback* progress);
    bool WriteAt(uint64_t offset, const void* data, size_t length);
    // Puts the finished file in place (the rename replaces a file or link at the path itself,
    // never what a link points to).
    bool Close();

  private:
    zpk::PosixFile file_;
    std::string path_;
    std::string temp_path_;
    bool replace_ = false;
};

class zpkcompress : public ZPKCompressedFile {
  public:
    zpkcompress();
    ~zpkcompress() override;
    zpkcompress(const zpkcompress&) = delete;
    zpkcompress& operator=(const zpkcompress&) = delete;

    bool Compress(const char* package_path, const char* res_path,
                  ZPKCompressProgress* progress) override;
    bool Decompress(const char* res_path, const char* package_path,
                    ZPKCompressProgress* progress) override;
    // Compress with the package's password given apart from its path (null: the path's
    // option, if any); see ZPKCompressWithPassword.
    bool CompressKeyed(const char* package_path, const char* password, const char* res_path,
                       ZPKCompressProgress* progress);
    void SetCreateFlags(uint32_t flags) override { create_flags_ = flags; }
    uint32_t GetLastError() override { return last_error_; }
    const char* GetLastMessage() override;

    // Sparse unless changed; not part of the public interface.
    void SetRebuildSizeMode(ZPKRebuildSizeMode mode) { size_mode_ = mode; }
    // The ranges the last Compress collected.
    const std::vector<TDataRange>& Ranges() const { return ranges_; }

  private:
    // Forwards progress to the caller's ZPKCompressProgress; true when the caller gave none.
    class cb_glue : public progress_callback {
      public:
        explicit cb_glue(ZPKCompressProgress* target) : target_(target) {}
        bool OnProgress(double total, double done) override {
            return target_ == nullptr || target_->OnProgress(total, done);
        }

      private:
        ZPKCompressProgress* target_;
    };

    bool CollectRanges(TNZPKArchive* ha);
    // `*created` tells whether the file was created (it is written beside its target), so that
    // only a file of its own making.
    bool WriteContainer(TNZPKArchive* ha, const std::string& res_path, bool* created);
    bool Fail(uint32_t code);
    bool Fail(uint32_t code, const char* message, const std::string& path);
    void CloseArchive();

    TNZPKArchive* archive_ = nullptr;
    std::vector<TDataRange> ranges_;
    uint32_t last_error_ = 0;
    std::ostringstream messages_;
    std::string message_text_;
    std::vector<uint8_t> buffer_;
    ZPKRebuildSizeMode size_mode_ = ZPKRebuildSizeMode::Sparse;
    uint32_t create_flags_ = 0;
};

// A new converter (delete it through ZPKCompressedFile's virtual destructor), or null (8).
ZPKCompressedFile* CreateBackupConverter();
