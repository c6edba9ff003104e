#pragma once
// Writing a diffed file back into the output package's existing entry: the compression
// methods the library saw in the sectors of the file as the differ read it (recorded in
// "CMaskList.txt" so that the merge stores the file again exactly as it was stored), and the
// library's in-place rewrite of the entry's stored data, which never writes past the extent
// the entry holds (a file whose stored form would grow fails with 112 instead of overwriting
// its neighbour).
#include <cstdint>
#include <memory>
#include <string>

class TNZPKArchive;
class ZPKFileInterface;

namespace zpk::services {

// The method bytes seen in the sectors read through `file` so far, OR'ed.
bool GetSeenCompressionMethods(ZPKFileInterface* file, uint32_t* methods);

// One entry's stored data being rewritten in place.
class EntryRewrite {
  public:
    // Starts rewriting `name` of `package` (its own table), storing compressed sectors with
    // `mask`. Null with the last error when it cannot.
    static std::unique_ptr<EntryRewrite> Begin(TNZPKArchive* package, const std::string& name,
                                               uint32_t mask);
    virtual ~EntryRewrite() = default;
    // The next contents bytes, in order.
    virtual bool Write(const void* data, uint32_t length) = 0;
    // All contents given: the last sector, the tables and the digests go out.
    virtual bool Finish() = 0;
};

}  // namespace zpk::services
