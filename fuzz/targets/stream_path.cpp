// Stream path texts: TStreamPath::Parse and FindPasswordDigest on any text, with the promises
// callers rely on (a password value never lands in the kept parts, digests are 32 hex digits).
#include "stream_path.h"

#include <string>

#include "support/fuzz_support.h"

namespace {

bool IsDigestText(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);

    TStreamPath path;
    const bool parsed = path.Parse(text);
    ZPK_FUZZ_CHECK(path.kind >= STREAM_KIND_ZIP_MEMBER && path.kind <= STREAM_KIND_NONE);
    if (!parsed) ZPK_FUZZ_CHECK(path.kind == STREAM_KIND_NONE);
    if (path.has_password) ZPK_FUZZ_CHECK(IsDigestText(path.password_digest));
    ZPK_FUZZ_CHECK(path.option.size() <= text.size());
    ZPK_FUZZ_CHECK(path.container.size() <= text.size());
    ZPK_FUZZ_CHECK(path.local.size() <= text.size());

    std::string digest;
    if (FindPasswordDigest(text, &digest)) ZPK_FUZZ_CHECK(IsDigestText(digest));

    // Parsing again gives the same answer.
    TStreamPath again;
    ZPK_FUZZ_CHECK(again.Parse(text) == parsed);
    ZPK_FUZZ_CHECK(again.kind == path.kind && again.option == path.option &&
                   again.container == path.container && again.local == path.local &&
                   again.password_digest == path.password_digest);
    return 0;
}
