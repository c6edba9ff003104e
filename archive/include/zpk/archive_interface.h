#pragma once
// The public face of an open package. Programs outside the library (nzpk, Packager) see a
// package only through ZPKArchiveInterface and the row, lister and progress interfaces below;
// the library's own TNZPKArchive implements it. The slot order of every interface is part of
// the contract, so new operations are only ever appended.
//
// Names passed to these operations are UTF-8 virtual paths with '\' separators. A file id is a
// 32-bit index into the chain's file-id table (built by InitFileIdMap); ZPK_INVALID_FILE_ID
// stands for "no id".
#include <cstdint>

class ZPKArchiveInterface;
class ZPKFileInterface;        // an open file inside a package (archive/file_handle.h)
class ZPKFileStreamInterface;  // the byte stream under a package (archive/file_stream.h)

constexpr uint32_t ZPK_INVALID_FILE_ID = 0xFFFFFFFFu;

// One row of a package's file table. Rows belong to their package and stay valid while it is
// open; callers never delete them.
class ZPKFileEntryInterface {
  public:
    virtual const uint8_t* GetMD5() = 0;       // 16 bytes
    virtual uint32_t GetFileSize() = 0;        // size of the contents
    virtual uint32_t GetCompressedSize() = 0;  // stored size without raw-chunk digests
    virtual const char* GetFileName() = 0;     // a pseudo name ".File<hash>." when unknown
    virtual uint32_t IsDirectory() = 0;        // 0 or 1
    virtual uint64_t GetFileOffset() = 0;      // absolute position of the stored data
    virtual ZPKArchiveInterface* GetArchive() = 0;
    virtual uint32_t GetPieceCount() = 0;  // pieces spanned by stored data + digests
    virtual uint32_t GetFirstPieceIndex() = 0;
    virtual uint32_t GetPieceSize() = 0;
    virtual uint32_t GetLastPieceSize() = 0;
    virtual uint32_t GetFileId() = 0;  // ZPK_INVALID_FILE_ID until ids are made
    virtual uint32_t IsMarked() = 0;   // 0 or 1
    virtual ~ZPKFileEntryInterface() = default;
};

// Lists the children of one directory over the whole chain, by name; each child once.
class ZPKDirListerInterface {
  public:
    virtual bool OpenDir(const char* name) = 0;
    virtual uint32_t GetChildCount() = 0;               // of the last successful listing
    virtual uint64_t GetChildHash(uint32_t index) = 0;  // index below GetChildCount()
    virtual ~ZPKDirListerInterface() = default;
};

// Lists the children of one directory over the whole chain, by file id; marked children
// (deleted by a patch) are left out.
class ZPKDirListerInterfaceByID {
  public:
    virtual bool OpenDir(uint32_t dir_id) = 0;
    virtual uint32_t GetChildCount() = 0;
    virtual uint32_t GetChildId(uint32_t index) = 0;  // index below GetChildCount()
    virtual ~ZPKDirListerInterfaceByID() = default;
};

// Progress of extracting one file. ShouldContinue is asked before each block; false stops the
// extraction (error 111). OnProgress reports the file's size, the bytes written so far and the
// bytes of the last block.
class ZPKExtractProgress {
  public:
    virtual ~ZPKExtractProgress() = default;
    virtual bool ShouldContinue() = 0;
    virtual void OnProgress(uint64_t file_size, uint64_t done, uint32_t step) = 0;
};

// One open package together with the patch packages attached to it (the chain). Operations
// that fail answer false / null / 0 and leave the reason in the thread's last error (slot 63).
class ZPKArchiveInterface {
  public:
    // 0: position and length of a compressed file's sector offset table (0, 0 otherwise).
    virtual bool GetFileSectorTableRange(uint32_t file_id, uint64_t* position,
                                         uint64_t* length) = 0;
    // 1: raw bytes in the package that hold [offset, offset + length) of a file.
    virtual bool GetFileDataRange(uint32_t file_id, uint64_t offset, uint64_t length,
                                  uint64_t* raw_position, uint64_t* raw_length) = 0;
    virtual const uint8_t* GetHetTableMD5() = 0;               // 2
    virtual const uint8_t* GetBetTableMD5() = 0;               // 3
    virtual const uint8_t* GetHeaderMD5() = 0;                 // 4
    virtual bool RebuildHashTable() = 0;                       // 5: name index over the chain
    virtual ZPKFileInterface* OpenFile(const char* name) = 0;  // 6
    virtual ZPKFileInterface* OpenFile(uint32_t file_id) = 0;  // 7
    virtual bool ExtractFile(uint32_t file_id, const char* local_path) = 0;  // 8
    virtual bool ExtractFile(const char* name, const char* local_path,
                             ZPKExtractProgress* progress) = 0;  // 9
    virtual bool PathToPieceIndex(const char* name, uint32_t* first_piece,
                                  uint32_t* piece_count) = 0;                    // 10
    virtual ZPKFileEntryInterface* GetFileEntry(uint32_t file_id) = 0;           // 11
    virtual ZPKFileEntryInterface* FindFileEntry(const char* name) = 0;          // 12
    virtual ZPKFileEntryInterface* FindFileEntryByHash(uint64_t name_hash) = 0;  // 13
    virtual uint64_t GetArchiveFileSize(const char* path) = 0;                   // 14
    virtual ZPKArchiveInterface* GetFileArchive(uint32_t file_id) = 0;           // 15
    virtual ZPKArchiveInterface* FindArchive(const char* path) = 0;              // 16
    virtual bool Clear() = 0;                                                    // 17
    virtual bool VerifyFile(uint32_t file_id) = 0;                               // 18
    virtual bool VerifyFile(const char* name) = 0;                               // 19
    virtual bool VerifyFilePieceMD5(uint32_t file_id) = 0;                       // 20
    virtual bool VerifyFilePieceMD5(const char* name) = 0;                       // 21
    virtual bool IsFileReady(uint32_t file_id) = 0;                              // 22
    virtual bool IsFileReady(const char* name) = 0;                              // 23
    virtual ZPKDirListerInterface* CreateDirWalker() = 0;                        // 24
    virtual void ReleaseDirWalker(ZPKDirListerInterface* walker) = 0;            // 25
    virtual bool IsFile(uint32_t file_id) = 0;                                   // 26
    virtual bool IsFile(const char* name) = 0;                                   // 27
    virtual bool IsDirectory(uint32_t file_id) = 0;                              // 28
    virtual bool IsDirectory(const char* name) = 0;                              // 29
    virtual bool HasFile(uint32_t file_id) = 0;                                  // 30
    virtual bool HasFile(const char* name) = 0;                                  // 31
    virtual bool Reserved32(uint32_t unused) = 0;                                // 32
    // 33: each chain package's maximum file count, newest first, when `size` equals the
    // number of chain packages.
    virtual bool GetArchiveTableSize(uint32_t* counts, uint32_t size) = 0;
    // 34: chain position (0 = newest) and row of the first package that holds the name.
    virtual bool GetFileLocation(const char* name, uint32_t* archive_index,
                                 uint32_t* row_index) = 0;
    virtual bool AddFile(const char* local_path, const char* name, bool use_lzma) = 0;  // 35
    virtual uint32_t GetUserData() = 0;                                                 // 36
    virtual const uint8_t* GetVersionTag() = 0;                                         // 37
    virtual void SetPatchBaseTag(const uint8_t* tag) = 0;                               // 38
    virtual bool IsSameTag(const uint8_t* a, const uint8_t* b) = 0;                     // 39
    virtual void DumpHeader() = 0;                                                      // 40
    virtual bool InitBitMapByFileMapping(bool writable) = 0;                            // 41
    virtual bool Reserved42() = 0;                                                      // 42
    virtual uint32_t IsFileMarked(uint32_t file_id) = 0;        // 43: 0, 1, or 3 (no entry)
    virtual uint32_t IsFileMarked(ZPKFileInterface* file) = 0;  // 44: 0, 1, or 3 (null)
    virtual bool CloseFile(ZPKFileInterface* file) = 0;         // 45
    virtual bool OpenPatchArchive(const char* path, uint32_t user_data,
                                  bool read_only) = 0;          // 46
    virtual bool InitFileIdMap() = 0;                           // 47
    virtual uint32_t GetFileIdCount() = 0;                      // 48
    virtual uint32_t GetArchiveCount() = 0;                     // 49
    virtual uint32_t GetFileIdByName(const char* name) = 0;     // 50
    virtual const char* GetFileNameById(uint32_t file_id) = 0;  // 51
    // 52: reads `count` bytes of a file from `position` through its row alone.
    virtual bool ReadFileById(void* buffer, uint32_t count, uint32_t* bytes_read, uint32_t position,
                              uint32_t file_id, bool verify) = 0;
    virtual ZPKFileStreamInterface* GetFileStream() = 0;                     // 53
    virtual ZPKFileStreamInterface* GetArchiveStream(const char* path) = 0;  // 54
    virtual ZPKArchiveInterface* FindArchiveOfFile(const char* name) = 0;    // 55
    virtual const char* GetArchivePath() = 0;                                // 56
    virtual bool WriteBitmap() = 0;                                          // 57
    virtual bool GetBitmapInfo(uint8_t** bitmap, uint32_t* piece_count, uint32_t* piece_size,
                               uint32_t* last_piece_size, uint32_t* flag) = 0;  // 58
    virtual bool WritePieceVerified(uint32_t piece_index, const void* data,
                                    uint32_t length) = 0;  // 59
    virtual bool ReadPieceVerified(uint32_t piece_index, void* buffer,
                                   uint32_t length) = 0;                       // 60
    virtual ZPKDirListerInterfaceByID* CreateDirWalkerById() = 0;              // 61
    virtual void ReleaseDirWalkerById(ZPKDirListerInterfaceByID* walker) = 0;  // 62
    virtual uint32_t GetLastError() = 0;                                       // 63
    virtual const char* GetErrorText() = 0;                                    // 64
    virtual ~ZPKArchiveInterface() = default;                                  // 65
};
