/*
 * Turns list files into lines and items, and writes text files whole. ReadListLines splits the raw
 * bytes, and ReadItems cleans each line into a package path for LoadListFile and ClearListedFiles,
 * which differ in whether a trailing "\" is dropped. The two writers do not share a route:
 * PublishWholeFile goes through a temporary and a rename, while WriteWholeFile writes in place.
 */
#include "list_files.h"

#include "command_table.h"
#include "console_print.h"
#include "platform/file_io.h"
#include "platform/last_error.h"
#include "services/package_context.h"
#include "services/path_helpers.h"
#include "zpk/package_api.h"
#include "zpk/tool_helpers.h"

namespace zpk::packager {

namespace {

// A list line as a package path: trimmed, unquoted, with "\" separators.
std::string PackagePathItem(const std::string& line) {
    std::string item = services::TrimListLine(line);
    services::StripQuotes(&item);
    services::NormalizeRelativePathString(item);  // turns what it can; the verdict is not used
    return item;
}

bool ReadItems(const std::string& list_operand, bool drop_trailing_separator,
               std::vector<std::string>* items) {
    // The operand must hold at least one character, since substr(1) throws on an empty string.
    const std::string path = list_operand.substr(1);
    std::vector<std::string> lines;
    if (!ReadListLines(path, &lines)) {
        ConsolePrint("[ERROR]:load list file fail: %s\n", path.c_str());
        return false;
    }
    for (const std::string& line : lines) {
        std::string item = PackagePathItem(line);
        // Comes after the unquoting and the turning of "/", so a quoted "data/" ends as data; the
        // emptiness test is last, to skip an item that this step emptied.
        if (drop_trailing_separator && !item.empty() && item.back() == '\\') item.pop_back();
        if (!item.empty()) items->push_back(std::move(item));
    }
    return true;
}

}  // namespace

bool ReadListLines(const std::string& path, std::vector<std::string>* lines) {
    std::vector<uint8_t> bytes;
    if (!velk::ReadWholeFile(path, &bytes)) return false;
    std::string text(bytes.begin(), bytes.end());
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line end still counts: "a\n\nb" gives "a", "" and "b", while "a\n"
        // gives just "a".
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines->push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

bool LoadListFile(const std::string& list_operand, std::vector<std::string>* items) {
    return ReadItems(list_operand, true, items);
}

uint32_t ClearListedFiles(services::CPackageContext& context, const std::string& list_operand) {
    std::vector<std::string> items;
    // Read before the package is checked, so an unreadable list gets its message even when no
    // package is open.
    if (!ReadItems(list_operand, false, &items)) return kCmdFailed;
    if (!context.IsOpen()) return kCmdFailed;
    for (const std::string& item : items) {
        if (!SFileClearFileData(context.GetArchive(), item.c_str()))
            ConsolePrint("[WARNING]:\nfile:%s clear failed!please check your path value!\n",
                         item.c_str());
    }
    return kCmdDone;
}

bool PublishWholeFile(const std::string& path, const std::string& text, bool replace) {
    PosixFile file;
    std::string temp;
    if (!CreateTempFileBeside(path, ".partial-", &file, &temp)) return false;
    // Moved while still open, so its lock keeps any cleaner of stale temporaries away.
    bool ok = file.WriteAt(0, text.data(), text.size()) && file.Sync() &&
              (replace ? RenameReplacing(temp, path) : RenameNoReplace(temp, path));
    file.Close();
    if (!ok) {
        // Held across the removal, which could otherwise replace the reason the caller reads.
        const uint32_t code = GetLastError();
        RemoveFile(temp);
        SetLastError(code);
        return false;
    }
    (void)SyncParentDirectory(path);
    // A failed directory sync does not change the answer, as the file already stands under its
    // final name.
    return true;
}

// Without a temporary, a write that fails midway can leave a partial file at `path`.
bool WriteWholeFile(const std::string& path, const std::string& text, bool no_follow) {
    PosixFile file;
    return file.Open(path, FileOpenMode::CreateAlways, no_follow) &&
           file.WriteAt(0, text.data(), text.size());
}

}  // namespace zpk::packager
