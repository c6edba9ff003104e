// Writes packages for the independent table checker (check_het_bet.py): rows of mixed widths,
// deleted and unused rows, a header behind other bytes, and password-keyed tables; plus a JSON
// manifest of every row as the library holds it.
//
// Usage: gen_het_bet <output directory>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/table_fixture.h"
#include "zpk/primitives.h"

namespace {

using table_fixture::BuildOptions;
using table_fixture::FileSpec;

std::string JsonText(const char* s) {
    if (s == nullptr) return "null";
    std::string out = "\"";
    for (const char* p = s; *p; ++p) {
        if (*p == '\\' || *p == '"') out += '\\';
        out += *p;
    }
    return out + "\"";
}

// Opens the built package again and lists its rows and keys.
bool Describe(const std::string& path, const std::string& options, std::string* json) {
    TNZPKArchive* ha = nullptr;
    if (!SFileOpenArchive((path + options).c_str(), NZPK_OPEN_READ_ONLY, &ha, 0)) return false;
    std::string out = "{\"file\": " + JsonText(path.substr(path.rfind('/') + 1).c_str());
    out += ", \"header_offset\": " + std::to_string(ha->HeaderPos);
    out += ", \"max_files\": " + std::to_string(ha->dwMaxFileCount);
    out += ", \"password_md5\": " + JsonText(ha->szPasswordMD5.c_str());
    out += ", \"rows\": [";
    for (uint32_t i = 0; i < ha->dwFileTableSize; ++i) {
        const TFileEntry& e = ha->pFileTable[i];
        if (i != 0) out += ", ";
        out += "{\"offset\": " + std::to_string(e.ByteOffset);
        out += ", \"size\": " + std::to_string(e.dwFileSize);
        out += ", \"stored\": " + std::to_string(e.dwCmpSize);
        out += ", \"flags\": " + std::to_string(e.dwFlags);
        out += ", \"md5\": \"" + MD5ToHexString(e.md5) + "\"";
        out += ", \"parent\": " + std::to_string(e.ParentHash);
        out += ", \"hash\": " + std::to_string(e.FileNameHash) + "}";
    }
    out += "]}";
    SFileCloseArchive(ha, false);
    *json = out;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_het_bet <output directory>\n");
        return 2;
    }
    const std::string dir = argv[1];
    struct Package {
        std::string name;
        std::vector<FileSpec> files;
        BuildOptions options;
    };
    std::vector<Package> packages;

    // Mixed widths: an empty file, a big one (stored size needs 17 bits), a one-byte file.
    Package mixed{"mixed.zpk", {}, {}};
    mixed.files = {{"empty.txt", ""},
                   {"data\\big.bin", std::string(70000, 'z')},
                   {"data\\one", "1"},
                   {"data\\deep\\er\\leaf.txt", "leaf"},
                   {"gone.txt", "to be deleted"},
                   {"free.txt", "to be freed"}};
    mixed.options.max_files = 40;
    mixed.options.before_save = [](TNZPKArchive* ha) {
        DropFileEntry(ha, GetFileEntryByName(ha, "gone.txt"));  // keeps its slot
        FreeFileEntry(ha, GetFileEntryByName(ha, "free.txt"));  // row unused below the size
    };
    packages.push_back(mixed);

    Package shifted{"shifted.zpk", {{"a", "alpha"}, {"b\\c", "charlie"}}, {}};
    shifted.options.header_offset = 1536;
    shifted.options.max_files = 5;
    packages.push_back(shifted);

    Package keyed{"keyed.zpk", {{"secret\\x.txt", "x"}}, {}};
    keyed.options.path_options = "?password=open sesame";
    packages.push_back(keyed);

    std::string manifest = "[";
    for (size_t i = 0; i < packages.size(); ++i) {
        const Package& p = packages[i];
        const std::string path = dir + "/" + p.name;
        std::remove(path.c_str());
        if (!table_fixture::BuildPackageFile(path, p.files, p.options)) {
            std::fprintf(stderr, "building %s failed: %u\n", p.name.c_str(), zpk::GetLastError());
            return 1;
        }
        std::string json;
        if (!Describe(path, p.options.path_options, &json)) {
            std::fprintf(stderr, "reopening %s failed: %u\n", p.name.c_str(), zpk::GetLastError());
            return 1;
        }
        manifest += (i != 0 ? ",\n" : "\n") + json;
    }
    manifest += "\n]\n";
    std::ofstream(dir + "/het_bet_manifest.json") << manifest;
    return 0;
}
