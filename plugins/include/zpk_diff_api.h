#pragma once
// The contract between Packager and a diff plug-in: a shared library that turns an old and a
// new file into diff data (the differ) and rebuilds the new file from the old one and the diff
// data (the merger). Packager loads it at run time by absolute path and reaches it only
// through the two exported functions and the classes below.
//
// Both sides are built from this header with the same compiler: the virtual operations are
// used in the order they are declared here, so an operation is never moved, removed or put
// between two others. No exception crosses the boundary: every operation is noexcept and
// answers failure with false or null (an exception that escaped would end the process).
// Text is UTF-8.
#include <cstdint>

// ---- streams the host hands to a differ -------------------------------------------------

// A whole file to read (the old or the new side of a diff).
class ZPKDiffInFileStream {
  public:
    // The file's size in bytes (a package file: its 32-bit size).
    virtual uint64_t Size() noexcept = 0;
    // Reads up to `length` bytes from `position` (counted from the start) into `buffer`;
    // `*bytes_read` receives how many. True when all were read or the end of the file came
    // first; false on a failure.
    virtual bool Read(uint32_t position, void* buffer, uint32_t length,
                      uint32_t* bytes_read) noexcept = 0;
    virtual ~ZPKDiffInFileStream() = default;
    // The file's name, for messages.
    virtual const char* Name() noexcept = 0;
};

// Where a differ writes its diff data.
class ZPKDiffOutDiffFileStream {
  public:
    virtual bool Write(uint32_t length, const void* buffer) noexcept = 0;
    // Appends one byte (the same as PutByte).
    virtual bool Put(uint8_t byte) noexcept = 0;
    virtual ~ZPKDiffOutDiffFileStream() = default;
    virtual bool PutByte(uint8_t byte) noexcept = 0;
};

// ---- streams the host hands to a merger -------------------------------------------------

// The old file a merger rebuilds from.
class ZPKPatchInFileStream {
  public:
    virtual ~ZPKPatchInFileStream() = default;
    // Moves to `position`, counted from the start.
    virtual bool Seek(uint32_t position) noexcept = 0;
    // Reads up to `length` bytes from the current position, which advances; `*bytes_read`
    // receives how many. True when all were read or the end of the file came first.
    virtual bool Read(void* buffer, uint32_t length, uint32_t* bytes_read) noexcept = 0;
    virtual uint32_t Size() noexcept = 0;
    virtual const char* Name() noexcept = 0;
};

// The diff data a merger applies, read from the start to the end.
class ZPKPatchInDiffStream {
  public:
    virtual ~ZPKPatchInDiffStream() = default;
    // As ZPKPatchInFileStream::Read; 0 bytes read with true is the end of the data.
    virtual bool Read(void* buffer, uint32_t length, uint32_t* bytes_read) noexcept = 0;
};

// Where a merger writes the rebuilt file, in order.
class ZPKPatchOutFileStream {
  public:
    virtual ~ZPKPatchOutFileStream() = default;
    // False when the bytes cannot be taken (for one, more than the rebuilt file may hold).
    virtual bool Write(const void* buffer, uint32_t length) noexcept = 0;
};

// ---- what the plug-in makes ---------------------------------------------------------------

// Made fresh for every file and given back to the factory that made it. It reads and writes
// only through the streams it is given and keeps none of them after the call.
class ZPKDiffDiffer {
  protected:
    // Used by the plug-in alone: the host gives a differ back through its factory.
    virtual ~ZPKDiffDiffer() = default;

  public:
    // True when the diff data was written completely.
    virtual bool Diff(ZPKDiffInFileStream* old_file, ZPKDiffInFileStream* new_file,
                      ZPKDiffOutDiffFileStream* diff) noexcept = 0;
};

class ZPKDiffMerger {
  protected:
    virtual ~ZPKDiffMerger() = default;

  public:
    // True when the rebuilt file was written completely and checked.
    virtual bool Merge(ZPKPatchInFileStream* old_file, ZPKPatchInDiffStream* diff,
                       ZPKPatchOutFileStream* new_file) noexcept = 0;
};

class ZPKDiffFactory {
  public:
    virtual ZPKDiffDiffer* CreateDiffer() noexcept = 0;              // 0: null when none
    virtual void DestroyDiffer(ZPKDiffDiffer* differ) noexcept = 0;  // 1
    virtual ZPKDiffMerger* CreateMerger() noexcept = 0;              // 2: null when none
    virtual void DestroyMerger(ZPKDiffMerger* merger) noexcept = 0;  // 3

  protected:
    // The factory is given back through the plug-in's DestoryZPKDiffFactory export.
    ~ZPKDiffFactory() = default;
};

// ---- the plug-in's exports ------------------------------------------------------------------
// Looked up by these exact names (the second keeps its historical spelling).
constexpr const char kCreateZPKDiffFactoryExport[] = "CreateZPKDiffFactory";
constexpr const char kDestoryZPKDiffFactoryExport[] = "DestoryZPKDiffFactory";

// Both are extern "C" functions:
//   ZPKDiffFactory* CreateZPKDiffFactory() noexcept;  a new factory, or null
//   void DestoryZPKDiffFactory(ZPKDiffFactory*) noexcept;  destroys a factory the first made,
//                                                         after its differs and mergers
using CreateZPKDiffFactoryFunction = ZPKDiffFactory* (*)() noexcept;
using DestoryZPKDiffFactoryFunction = void (*)(ZPKDiffFactory* factory) noexcept;
