// Drives the package context's operations and the merge and patch workers for
// check_package_ops.py, which makes the trees and packages and checks the results on the bytes.
//   gen_package_ops
// Reads one command per line from standard input, fields separated by tabs; the first field
// numbers the context (made on first use), the second names the operation:
//   N open PATH READ_ONLY | N create PATH MAX_FILES | N close SAVE      -> result CODE
//   N pack TARGET LOCAL RULES FILTERS   (RULES "ext=flags:mask,..."; FILTERS "a,b"; "-": none)
//   N extract NAME LOCAL | N delete NAME | N clear | N verify | N verifyfile NAME
//                                                                       -> result CODE
//   N clearfiles RECURSE NAME...        -> result 1|0 LAST_ERROR
//   N bitmap                            -> bitmap HEX (the open package's bitmap in memory)
//   N entry NAME                        -> entry OFFSET EXTENT FIRST_PIECE PIECE_COUNT | none
//   N state                             -> state MODIFIED FILE_COUNT MAX_FILE_COUNT
//   - merge OUT PACKAGE...              -> the merge worker's events, then "done CODE"
//   - patchdir OUT BASE FOLDER          -> the patch worker's events, then "done CODE"
// Files an operation names come as "[ERROR]:File:[...]" lines (a context without a receiver;
// "[WARN]:File:[...]" for one left out by a rule), or, from the workers, as "failed PATH" events.
// Every line is flushed at once.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "services/package_context.h"
#include "services/tasks/merge_task.h"
#include "services/tasks/patch_task.h"
#include "zpk/library_edition.h"
#include "zpk/packager_edition.h"

namespace {

using namespace zpk::services;

// Prints what a worker posts, one line each.
class PrintingSink : public EventSink {
  public:
    void OnItem(PooledFileInfo record) override {
        Print(record ? "item " + GetFileInfoName(*record.get()) : std::string("item -"));
    }
    void OnProgress(ProgressKind kind, uint64_t value) override {
        Print("progress " + std::to_string(static_cast<uint32_t>(kind)) + " " +
              std::to_string(value));
    }
    void OnRefresh() override { Print("refresh"); }
    void OnOpenPackage(const std::string& path) override { Print("open " + path); }
    void OnTaskDone(uint32_t result) override { Print("done " + std::to_string(result)); }
    void OnCountDone(std::unique_ptr<CountTask> record) override {
        Print("count " + std::to_string(record->count));
    }
    void OnFileFailed(const std::string& path, const std::string& reason) override {
        Print("failed " + path + "\t" + reason);
    }

  private:
    static void Print(const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
};

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    size_t begin = 0;
    while (true) {
        const size_t at = text.find(separator, begin);
        fields.push_back(text.substr(begin, at - begin));
        if (at == std::string::npos) break;
        begin = at + 1;
    }
    return fields;
}

uint32_t Number(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

PackRuleMap Rules(const std::string& text) {
    PackRuleMap rules;
    if (text == "-") return rules;
    for (const std::string& rule : Split(text, ',')) {
        const size_t eq = rule.find('=');
        const size_t colon = rule.find(':', eq);
        rules[rule.substr(0, eq)] = {Number(rule.substr(eq + 1, colon - eq - 1)),
                                     Number(rule.substr(colon + 1))};
    }
    return rules;
}

PatternList Filters(const std::string& text) {
    return text == "-" ? PatternList{} : Split(text, ',');
}

void Result(uint32_t code) {
    std::printf("result %u\n", code);
    std::fflush(stdout);
}

void PrintEntry(CPackageContext* ctx, const std::string& name) {
    ZPKFileEntryInterface* entry =
        ctx->IsOpen() ? GetPackageInterface(ctx->GetArchive())->FindFileEntry(name.c_str())
                      : nullptr;
    ZPKPackageLayout layout;
    if (entry == nullptr || !ZPKGetPackageLayout(ctx->GetArchive(), &layout)) {
        std::printf("none\n");
        return;
    }
    const uint64_t stored = entry->GetCompressedSize();
    const uint64_t chunk = layout.raw_chunk_size;
    const uint64_t extent = stored + (chunk != 0 ? (stored + chunk - 1) / chunk * 16 : 0);
    std::printf("entry %llu %llu %u %u\n", static_cast<unsigned long long>(entry->GetFileOffset()),
                static_cast<unsigned long long>(extent), entry->GetFirstPieceIndex(),
                entry->GetPieceCount());
}

void Run(CPackageContext* ctx, const std::vector<std::string>& f) {
    const std::string& op = f[1];
    auto arg = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
    if (op == "open") {
        Result(ctx->Open(arg(2), Number(arg(3)) != 0));
    } else if (op == "create") {
        Result(ctx->Create(arg(2), Number(arg(3))));
    } else if (op == "close") {
        Result(ctx->Close(Number(arg(2)) != 0));
    } else if (op == "pack") {
        Result(ctx->Pack(arg(2), arg(3), Filters(arg(5)), Rules(arg(4)), 0, false, nullptr));
    } else if (op == "extract") {
        Result(ctx->Extract(arg(2), arg(3)));
    } else if (op == "delete") {
        Result(ctx->Delete(arg(2)));
    } else if (op == "clear") {
        Result(ctx->Clear());
    } else if (op == "verify") {
        Result(ctx->VerifyPackage());
    } else if (op == "verifyfile") {
        Result(ctx->VerifyFile(arg(2)));
    } else if (op == "clearfiles") {
        const std::vector<std::string> names(f.begin() + 3, f.end());
        zpk::SetLastError(0);
        const bool ok = ctx->ClearFiles(names, Number(arg(2)) != 0);
        std::printf("result %d %u\n", ok ? 1 : 0, zpk::GetLastError());
    } else if (op == "bitmap") {
        uint32_t size = 0;
        const uint8_t* bitmap = ctx->IsOpen() ? SFileGetBitmap(ctx->GetArchive(), &size) : nullptr;
        std::printf("bitmap %s\n", DigestToHex(bitmap, bitmap != nullptr ? size : 0).c_str());
    } else if (op == "entry") {
        PrintEntry(ctx, arg(2));
    } else if (op == "state") {
        std::printf("state %d %u %u\n", ctx->IsModified(), ctx->GetFileCount(),
                    ctx->GetMaxFileCount());
    } else {
        std::printf("unknown %s\n", op.c_str());
    }
    std::fflush(stdout);
}

void RunWorker(const std::vector<std::string>& f) {
    auto sink = std::make_shared<PrintingSink>();
    if (f[1] == "merge") {
        auto task = std::make_unique<MergeTask>();
        task->output = f[2];
        task->packages.assign(f.begin() + 3, f.end());
        task->notify = sink;
        MergeThreadProc(task.release());
    } else if (f[1] == "patchdir") {
        auto task = std::make_unique<PatchTask>();
        task->patch_file = f[2];
        task->base = {f[3]};
        task->latest = {f[4]};
        task->latest_is_directory = true;
        task->rules = {{"*", {NZPK_FILE_COMPRESS, ZPK_COMPRESSION_ZLIB}}};
        task->notify = sink;
        PatchThreadProc(task.release());
    } else {
        std::printf("unknown %s\n", f[1].c_str());
        std::fflush(stdout);
    }
}

}  // namespace

int main() {
    ZPKSetLibraryEdition(ZPKLibraryEdition::Packager);
    std::map<std::string, std::unique_ptr<CPackageContext>> contexts;
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::vector<std::string> fields = Split(line, '\t');
        if (fields.size() < 2) continue;
        if (fields[0] == "-") {
            RunWorker(fields);
            continue;
        }
        auto& ctx = contexts[fields[0]];
        if (!ctx) ctx = std::make_unique<CPackageContext>();
        Run(ctx.get(), fields);
    }
    return 0;
}
