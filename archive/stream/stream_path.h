#pragma once
// The path text that callers give to open or create a package, split into its parts:
//   res://<container>[?<option>[&...]]   package image in a backup container
//   cus://<container>[?<option>[&...]]   package image in a custom resource file
//   apk://<zip path>?<member>[&...]      stored member of a zip file (the "?" is required)
//   <local path>[?<option>[&...]]        local file (anything else, "RES://" included)
// Options are key=value pairs after the first "?", separated by "&". The one option the
// library reads is "password="; only its MD5 digest text is kept, never the value.
#include <string>
#include <string_view>

enum TStreamKind : int {
    STREAM_KIND_ZIP_MEMBER = 0,
    STREAM_KIND_LOCAL_FILE = 1,
    STREAM_KIND_BACKUP_CONTAINER = 2,
    STREAM_KIND_CUSTOM_RESOURCE = 3,
    STREAM_KIND_NONE = 4,
};
constexpr int STREAM_KIND_COUNT = 4;

struct TStreamPath {
    // The first option behind the "?" (up to the first "&"); for a zip member, the member
    // name. A password pair never lands here, so the value cannot leak through it.
    std::string option;
    std::string container;  // res://, cus://, apk://: the local path of the container
    std::string local;      // local file: the path before the first "?"
    int kind = STREAM_KIND_NONE;
    bool has_password = false;
    std::string password_digest;  // 32 lower-case hex digits of MD5(value) when has_password

    // Fails only for "apk://" without a "?" (the stream kind is then STREAM_KIND_NONE).
    bool Parse(const std::string& text);
};

// Finds the "password=" option among the options behind the first "?" of `path` (an exact
// "password" key of one &-separated pair; the first such pair wins) and writes the MD5 digest
// text of its value. An empty value yields the digest of the empty text. False when the path
// carries no password option; a "password=" in a directory or file name is not an option.
bool FindPasswordDigest(const std::string& path, std::string* digest_hex);

// The digest text that keys a package's tables for `password`: the MD5 of its bytes as 32
// lower-case hex digits. False only when the digest cannot be computed.
bool PasswordDigestText(std::string_view password, std::string* digest_hex);
