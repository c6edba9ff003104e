// Settings files (Packager.ini, LogConfig.ini, the diff plug-in configuration) through CIniFile:
// any bytes (UTF-8 with or without a byte order mark, UTF-16LE, anything else) are read, every
// section and key found in them is read back, then written and read again.
//
// Checked: a value written reads back equal (WriteString, WriteInt), and so do the lines of a
// section replaced (ReadSection gives them trimmed, without blank and comment lines); every
// other key reads as it did before; a write that is refused leaves the file byte for byte and
// no work file beside it.
//
// Input: a mode byte, a pick byte, a u16 length and the text to write, then the file bytes.
//   mode bits 0..1  0 each found key written back with the value read, then the text as the
//                   value of the picked key; 1 the text as the value of a new key of the picked
//                   section; 2 the text's lines (split at LF) replace the picked section;
//                   3 the text's first four bytes as a number through WriteInt
//   mode bit 2      the picked section is a new one, named by the text
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "services/ini_file.h"
#include "support/fuzz_support.h"
#include "zpk/tool_helpers.h"

namespace {

using zpk::services::CIniFile;

constexpr size_t kMaxKeys = 24;
constexpr size_t kMaxWriteBacks = 6;
// No value holds a line break, so this default tells a missing key from any value.
const std::string kMissing = "\n(missing)\n";

struct Key {
    std::string section;
    std::string key;
};

std::string Lower(const std::string& s) { return velk::ToLower(s); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The file's text as the reader sees it.
std::string TextOf(const std::vector<uint8_t>& bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        std::u16string wide;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            wide.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
        return ConvertUtf16ToUtf8(wide);
    }
    const size_t skip =
        bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end());
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        pos = nl + 1;
    }
    return lines;
}

// The sections and the keys of the text, each name once (without regard to case), in order.
// Only the first section of a name counts, and in it the first key of a name.
void FindKeys(const std::string& text, std::vector<std::string>* sections, std::vector<Key>* keys) {
    std::set<std::string> seen_sections, seen_keys;
    std::string section;
    bool counts = false;  // the keys of the section read back
    for (const std::string& raw : Lines(text)) {
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            section = Trim(line.substr(1, close == std::string::npos ? close : close - 1));
            counts = seen_sections.insert(Lower(section)).second;
            if (counts) sections->push_back(section);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || !counts) continue;
        const Key k{section, Trim(line.substr(0, eq))};
        if (keys->size() < kMaxKeys &&
            seen_keys.insert(Lower(k.section) + "\n" + Lower(k.key)).second)
            keys->push_back(k);
    }
}

bool SameKey(const Key& a, const Key& b) {
    return Lower(a.section) == Lower(b.section) && Lower(a.key) == Lower(b.key);
}

std::vector<std::string> Snapshot(const CIniFile& ini, const std::vector<Key>& keys) {
    std::vector<std::string> values;
    for (const Key& k : keys) values.push_back(ini.GetString(k.section, k.key, kMissing));
    return values;
}

// Every key but those of `changed` (a section, and a key unless empty) reads as before.
void CheckOthersKept(const CIniFile& ini, const std::vector<Key>& keys,
                     const std::vector<std::string>& before, const Key& changed) {
    for (size_t i = 0; i < keys.size(); ++i) {
        const bool same_section = Lower(keys[i].section) == Lower(changed.section);
        if (same_section && (changed.key.empty() || SameKey(keys[i], changed))) continue;
        ZPK_FUZZ_CHECK(ini.GetString(keys[i].section, keys[i].key, kMissing) == before[i]);
    }
}

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    velk::ReadWholeFile(path, &bytes);
    return bytes;
}

// A refused write changed nothing: the file is as it was and no work file was left.
void CheckUnchanged(const std::string& path, const std::vector<uint8_t>& before) {
    ZPK_FUZZ_CHECK(FileBytes(path) == before);
    const std::string folder = std::filesystem::path(path).parent_path().string();
    std::error_code ec;
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++count;
    }
    ZPK_FUZZ_CHECK(count == 1);
}

void WriteValue(CIniFile& ini, const std::string& path, const std::vector<Key>& keys,
                const Key& target, const std::string& value) {
    const std::vector<std::string> before = Snapshot(ini, keys);
    const std::vector<uint8_t> bytes = FileBytes(path);
    if (ini.WriteString(target.section, target.key, value)) {
        ZPK_FUZZ_CHECK(ini.GetString(target.section, target.key, kMissing) == value);
        CheckOthersKept(ini, keys, before, target);
    } else {
        CheckUnchanged(path, bytes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (256u << 10)) return 0;
    zpkfuzz::InputCursor in(data, size);
    const uint8_t mode = in.U8();
    const uint8_t pick = in.U8();
    const std::vector<uint8_t> text_bytes = in.Bytes(in.U16());
    const std::string text(text_bytes.begin(), text_bytes.end());
    const std::vector<uint8_t> file(in.Rest(), in.Rest() + in.RestSize());

    zpkfuzz::RemoveWorkEntry("ini");
    const std::string folder = zpkfuzz::WorkDir() + "/ini";
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/settings.ini";
    if (zpkfuzz::WriteWorkFile("ini/settings.ini", file.data(), file.size()).empty()) return 0;
    CIniFile ini(path);
    ZPK_FUZZ_CHECK(ini.GetPath() == path);

    std::vector<std::string> sections;
    std::vector<Key> keys;
    FindKeys(TextOf(file), &sections, &keys);
    for (const Key& k : keys) {
        ZPK_FUZZ_CHECK(ini.GetString(k.section, k.key, kMissing) != kMissing);
        ini.GetInt(k.section, k.key, 7);
    }
    for (const std::string& s : sections) {
        std::vector<std::string> lines;
        ZPK_FUZZ_CHECK(ini.ReadSection(s, &lines));
    }

    std::string section =
        (mode & 4) != 0 || sections.empty() ? text : sections[pick % sections.size()];
    switch (mode & 3) {
        case 0: {
            // Every key written back as it reads, then the text as the picked key's value.
            for (size_t i = 0; i < keys.size() && i < kMaxWriteBacks; ++i)
                WriteValue(ini, path, keys, keys[i],
                           ini.GetString(keys[i].section, keys[i].key, ""));
            const Key target = keys.empty() ? Key{section, "key"} : keys[pick % keys.size()];
            WriteValue(ini, path, keys, target, text);
            break;
        }
        case 1:
            WriteValue(ini, path, keys, Key{section, "New Key " + std::to_string(pick)}, text);
            break;
        case 2: {
            std::vector<std::string> lines, expected;
            size_t pos = 0;
            while (pos <= text.size()) {
                size_t nl = text.find('\n', pos);
                if (nl == std::string::npos) nl = text.size();
                lines.push_back(text.substr(pos, nl - pos));
                pos = nl + 1;
            }
            for (const std::string& l : lines) {
                const std::string t = Trim(l);
                if (!t.empty() && t[0] != ';') expected.push_back(t);
            }
            const std::vector<std::string> before = Snapshot(ini, keys);
            const std::vector<uint8_t> bytes = FileBytes(path);
            if (ini.ReplaceSection(section, lines)) {
                std::vector<std::string> read;
                ZPK_FUZZ_CHECK(ini.ReadSection(section, &read));
                ZPK_FUZZ_CHECK(read == expected);
                CheckOthersKept(ini, keys, before, Key{section, ""});
            } else {
                CheckUnchanged(path, bytes);
            }
            break;
        }
        default: {
            int32_t number = 0;
            std::memcpy(&number, text.data(), std::min<size_t>(text.size(), sizeof(number)));
            const Key target = keys.empty() ? Key{section, "count"} : keys[pick % keys.size()];
            const std::vector<std::string> before = Snapshot(ini, keys);
            const std::vector<uint8_t> bytes = FileBytes(path);
            if (ini.WriteInt(target.section, target.key, number)) {
                ZPK_FUZZ_CHECK(ini.GetInt(target.section, target.key, number ^ 1) == number);
                CheckOthersKept(ini, keys, before, target);
            } else {
                CheckUnchanged(path, bytes);
            }
            break;
        }
    }
    return 0;
}
