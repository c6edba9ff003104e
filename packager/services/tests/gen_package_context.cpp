// Drives package contexts for check_package_context.py, which builds the packages with nzpk and
// checks every answer against what it knows of the files (and of the bytes, with hashlib).
//   gen_package_context
// Reads one command per line from standard input, fields separated by tabs; the first field
// numbers the context (made on first use), the second names the operation:
//   N open PATH READ_ONLY [PASSWORD]       -> result CODE REASON
//   N chain READ_ONLY STRICT BASE PATCH... -> result CODE REASON
//   N create PATH MAX_FILES                -> result CODE REASON
//   N close SAVE | N discard               -> result CODE REASON
//   N state      -> state open ro modified file_count max_file_count total_max_file_count
//   N list DIR STATE COLUMN   -> one "item NAME FLAGS SIZE" line per item, then "end COUNT"
//   N listdir DIR             -> listed COUNT LAST_ERROR
//   N search TEXT MATCH_FLAGS MASK MIN MAX -> "item NAME FLAGS SIZE" lines, then "end COUNT"
//   N piecemap NAME           -> pieces COUNT TEXT | none
//   N entry NAME              -> entry FIRST_PIECE PIECE_COUNT | none
//   N verifyall               -> verified OK PER_MILLE,...
//   N complete                -> complete 0|1
//   N digest CHAIN_NUMBER     -> digest TEXT | none
//   N find TEXT               -> found CHAIN_NUMBER | none
//   - makepw PATH PASSWORD    -> result CODE (a package keyed by the password, one file)
// Every answer is one line (or the lines before "end") and is flushed at once, so the checker
// can look at the files between two commands.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "services/archive_guard.h"
#include "services/package_additions.h"
#include "services/package_context.h"
#include "services/verify_callback.h"
#include "zpk/library_edition.h"
#include "zpk/primitives.h"

namespace {

using namespace zpk::services;

// Keeps what a search or a verification posts.
class KeepingSink : public EventSink {
  public:
    void OnItem(PooledFileInfo record) override {
        std::lock_guard<std::mutex> hold(mutex_);
        if (record) items.push_back(std::move(record));
    }
    void OnProgress(ProgressKind kind, uint64_t value) override {
        std::lock_guard<std::mutex> hold(mutex_);
        if (kind == ProgressKind::kPerMille) per_mille.push_back(value);
    }
    void OnRefresh() override {}
    void OnOpenPackage(const std::string&) override {}
    void OnTaskDone(uint32_t) override {}
    void OnCountDone(std::unique_ptr<CountTask>) override {}

    std::mutex mutex_;
    std::vector<PooledFileInfo> items;
    std::vector<uint64_t> per_mille;
};

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t begin = 0;
    while (true) {
        const size_t tab = line.find('\t', begin);
        fields.push_back(line.substr(begin, tab - begin));
        if (tab == std::string::npos) break;
        begin = tab + 1;
    }
    return fields;
}

uint32_t Number(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

void Result(uint32_t code) { std::printf("result %u %s\n", code, zpk::GetLastErrorReason()); }

void PrintItem(const tagFileInfo& info) {
    std::printf("item\t%s\t%u\t%llu\n", GetFileInfoName(info).c_str(), info.flags,
                static_cast<unsigned long long>(info.size));
}

// A package of one small file whose tables are keyed by `password`.
uint32_t MakePasswordPackage(const std::string& path, const std::string& password) {
    const std::string keyed = path + "?password=" + password;
    TNZPKArchive* ha = nullptr;
    if (!ZPKCreateArchive(keyed.c_str(), 0, 16, &ha, 4096)) return zpk::GetLastError();
    static const char kText[] = "kept behind a password";
    TNZPKFile* hf = nullptr;
    bool ok = SFileCreateFile(ha, "secret.txt", 0, sizeof(kText), 0, &hf) &&
              SFileWriteFile(hf, kText, sizeof(kText), ZPK_COMPRESSION_ZLIB);
    if (hf != nullptr) ok = SFileFinishFile(hf) && ok;
    ok = SFileCloseArchive(ha, ok) && ok;
    return ok ? 0 : zpk::GetLastError();
}

void Run(CPackageContext* ctx, const std::vector<std::string>& f) {
    const std::string& op = f[1];
    auto arg = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
    if (op == "open") {
        Result(ctx->Open(arg(2), Number(arg(3)) != 0, arg(4)));
    } else if (op == "chain") {
        const std::vector<std::string> patches(f.begin() + 5, f.end());
        Result(ctx->OpenWithPatches(arg(4), patches, Number(arg(2)) != 0, Number(arg(3)) != 0));
    } else if (op == "create") {
        Result(ctx->Create(arg(2), Number(arg(3))));
    } else if (op == "close") {
        Result(ctx->Close(Number(arg(2)) != 0));
    } else if (op == "discard") {
        Result(ctx->Discard());
    } else if (op == "state") {
        std::printf("state %d %d %d %u %u %u\n", ctx->IsOpen(), ctx->IsReadOnly(),
                    ctx->IsModified(), ctx->GetFileCount(), ctx->GetMaxFileCount(),
                    ctx->GetTotalMaxFileCount());
    } else if (op == "list") {
        const auto state = static_cast<SortState>(Number(arg(3)));
        const auto column = static_cast<SortColumn>(Number(arg(4)));
        tagFileInfo info{};
        uint32_t n = 0;
        while (ctx->GetItemText(arg(2), n, &info, state, column)) {
            PrintItem(info);
            ++n;
        }
        std::printf("end %u\n", n);
    } else if (op == "listdir") {
        const uint32_t n = ctx->ListDirectory(arg(2));
        std::printf("listed %u %u\n", n, zpk::GetLastError());
    } else if (op == "search") {
        SearchCriteria criteria;
        criteria.text = arg(2);
        criteria.match_flags = Number(arg(3));
        criteria.flag_mask = Number(arg(4));
        criteria.min_size = Number(arg(5));
        criteria.max_size = Number(arg(6));
        auto sink = std::make_shared<KeepingSink>();
        EventSinkHolder results(sink);
        ctx->Search(&results, criteria);
        for (const PooledFileInfo& record : sink->items) PrintItem(*record.get());
        std::printf("end %zu\n", sink->items.size());
    } else if (op == "piecemap") {
        uint32_t count = 0;
        std::string text;
        if (ctx->GetPieceMap(&count, &text, arg(2)))
            std::printf("pieces %u %s\n", count, text.c_str());
        else
            std::printf("none\n");
    } else if (op == "entry") {
        ZPKArchiveInterface* archive = GetPackageInterface(ctx->GetArchive());
        ZPKFileEntryInterface* entry =
            archive != nullptr ? archive->FindFileEntry(arg(2).c_str()) : nullptr;
        if (entry != nullptr)
            std::printf("entry %u %u\n", entry->GetFirstPieceIndex(), entry->GetPieceCount());
        else
            std::printf("none\n");
    } else if (op == "verifyall") {
        auto sink = std::make_shared<KeepingSink>();
        EventSinkHolder holder(sink);
        CVerifyCallback callback(&holder);
        const bool ok = SFileVerifyAll(ctx->GetArchive(), &callback);
        std::string values;
        for (uint64_t v : sink->per_mille)
            values += (values.empty() ? "" : ",") + std::to_string(v);
        std::printf("verified %d %s\n", ok ? 1 : 0, values.c_str());
    } else if (op == "complete") {
        std::printf("complete %d\n", CPackageArchiveGuard(ctx->GetArchive()).IsComplete() ? 1 : 0);
    } else if (op == "digest") {
        char text[MD5_HEX_BUFFER_SIZE];
        if (GetPackageDigestText(GetPackageInterface(ctx->GetArchive()), text, Number(arg(2)),
                                 sizeof(text)))
            std::printf("digest %s\n", text);
        else
            std::printf("none\n");
    } else if (op == "find") {
        TNZPKArchive* found = CPackageArchiveGuard(ctx->GetArchive()).FindArchiveByDigest(arg(2));
        const std::vector<TNZPKArchive*> chain = ChainPackages(ctx->GetArchive());
        for (size_t n = 0; n < chain.size(); ++n) {
            if (found != nullptr && chain[n] == found) {
                std::printf("found %zu\n", n);
                return;
            }
        }
        std::printf("none\n");
    } else {
        std::printf("unknown %s\n", op.c_str());
    }
}

}  // namespace

int main() {
    ZPKSetLibraryEdition(ZPKLibraryEdition::Packager);
    std::map<std::string, std::unique_ptr<CPackageContext>> contexts;
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::vector<std::string> f = SplitTabs(line);
        if (f.size() < 2) {
            std::printf("unknown\n");
        } else if (f[1] == "makepw") {
            std::printf("result %u\n",
                        MakePasswordPackage(f.size() > 2 ? f[2] : "", f.size() > 3 ? f[3] : ""));
        } else {
            std::unique_ptr<CPackageContext>& ctx = contexts[f[0]];
            if (!ctx) ctx = std::make_unique<CPackageContext>();
            Run(ctx.get(), f);
        }
        std::fflush(stdout);
    }
    return 0;
}
