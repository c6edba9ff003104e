/*
 * Splits a path text by its scheme prefix into container, option and local path, and turns a
 * password option into an MD5 digest. Parse cuts the text at the first "?" and then passes the
 * whole text to FindPasswordDigest, which walks the &-separated items and gives the value to
 * PasswordDigestText. The functions share no state: results go into the TStreamPath or through the
 * output pointer.
 */
#include "stream_path.h"

#include <string_view>

#include "zpk/library_edition.h"
#include "zpk/primitives.h"

namespace {

constexpr std::string_view kPasswordKey = "password=";

bool HasPrefix(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool IsPasswordPair(std::string_view item) { return HasPrefix(item, kPasswordKey); }

// The first &-separated item of the option text behind a "?", unless it is the password
// pair: the password must not be kept anywhere in clear.
std::string FirstOption(std::string_view options) {
    std::string_view first = options.substr(0, options.find('&'));
    // A password pair in first place gives an empty option, not the next item: "password=x&a=1"
    // yields "", and "a=1&password=x" yields "a=1".
    return IsPasswordPair(first) ? std::string() : std::string(first);
}

}  // namespace

bool PasswordDigestText(std::string_view password, std::string* digest_hex) {
    uint8_t digest[MD5_DIGEST_SIZE];
    if (!CalculateMD5(password.data(), password.size(), digest)) return false;
    if (digest_hex != nullptr) *digest_hex = MD5ToHexString(digest);
    return true;
}

bool FindPasswordDigest(const std::string& path, std::string* digest_hex) {
    size_t q = path.find('?');
    if (q == std::string::npos) return false;
    std::string_view options(path);
    options.remove_prefix(q + 1);
    for (;;) {
        size_t amp = options.find('&');
        // Without a further "&", amp is npos and substr takes the rest of the text, so the last
        // item needs no case of its own.
        std::string_view item = options.substr(0, amp);
        if (IsPasswordPair(item)) {
            return PasswordDigestText(item.substr(kPasswordKey.size()), digest_hex);
        }
        if (amp == std::string_view::npos) return false;
        options.remove_prefix(amp + 1);
    }
}

bool TStreamPath::Parse(const std::string& text) {
    // Parse may run again on a used object, so values of an earlier path have to go first.
    option.clear();
    container.clear();
    local.clear();
    kind = STREAM_KIND_NONE;
    has_password = false;
    password_digest.clear();

    std::string_view view(text);
    // Packager's edition takes every path as a local one (archive/library_edition.h).
    const bool prefixes = ZPKStreamPrefixesAccepted();
    if (prefixes && (HasPrefix(view, "res://") || HasPrefix(view, "cus://"))) {
        int k = view[0] == 'r' ? STREAM_KIND_BACKUP_CONTAINER : STREAM_KIND_CUSTOM_RESOURCE;
        std::string_view rest = view.substr(6);
        size_t q = rest.find('?');
        container = std::string(rest.substr(0, q));
        if (q != std::string_view::npos) option = FirstOption(rest.substr(q + 1));
        kind = k;
    } else if (prefixes && HasPrefix(view, "apk://")) {
        std::string_view rest = view.substr(6);
        size_t q = rest.find('?');
        // Leaves before a field is filled, so a failed parse shows the cleared state.
        if (q == std::string_view::npos) return false;
        container = std::string(rest.substr(0, q));
        option = FirstOption(rest.substr(q + 1));
        kind = STREAM_KIND_ZIP_MEMBER;
    } else {
        local = std::string(view.substr(0, view.find('?')));
        kind = STREAM_KIND_LOCAL_FILE;
    }
    has_password = FindPasswordDigest(text, &password_digest);
    return true;
}
