#include "cmd_interface.h"

#include <cstdio>
#include <cstdlib>

#include "nzpk_helpers.h"
#include "platform/last_error.h"
#include "zpk/package_check.h"
#include "zpk/primitives.h"
#include "zpk/zpk_errors.h"

cmd_interface::cmd_interface(const char* name) : name_(name) { get_cmd_list().push_back(this); }

cmd_interface::~cmd_interface() {
    if (lib_ != nullptr) ZPKDllReleaseInterface(lib_);
}

void cmd_interface::log(const char* text) { nzpk_out("%s\n", text); }

bool cmd_interface::init() {
    // Both sides are built from one header, so a mismatch is a build fault, never a user
    // error: stop the way a failed assertion does, whatever the build type.
    if (!ZPKDllVerifyApiCompatable(ZPK_API_VERSION)) {
        std::fprintf(stderr, "Assertion failed: ZPKDllVerifyApiCompatable(ZPK_API_VERSION)\n");
        std::abort();
    }
    if (lib_ == nullptr) lib_ = ZPKDllCreateInterface(0);
    return lib_ != nullptr;
}

ZPKArchiveInterface* cmd_interface::open_package(const char* path, bool read_only) {
    ZPKArchiveInterface* pkg = lib_->OpenArchive(path, 0, read_only);
    if (pkg == nullptr && read_only && lib_->GetLastError() == zpk::ERROR_SHARING_VIOLATION) {
        // A change whose writer died leaves its journal: a writable open rolls it back when no
        // writer holds the package any more; then the package reads as its last flush left it.
        ZPKArchiveInterface* writer = lib_->OpenArchive(path, 0, false);
        if (writer != nullptr) {
            lib_->CloseArchive(writer, false);
            nzpk_out("An interrupted change to the package was rolled back:%s\n",
                     StripPathOptions(path).c_str());
            pkg = lib_->OpenArchive(path, 0, read_only);
        } else {
            zpk::SetLastError(zpk::ERROR_SHARING_VIOLATION);
        }
    }
    if (pkg == nullptr) {
        const uint32_t error = lib_->GetLastError();
        nzpk_out("Failed to open archive:%s (error %u: %s)\n", StripPathOptions(path).c_str(),
                 error, zpk::ErrorText(error));
    }
    return pkg;
}

bool cmd_interface::report_damaged_tables(ZPKArchiveInterface* pkg) {
    const uint32_t damaged = ZPKDamagedTables(pkg);
    if (damaged & ZPK_TABLE_HET)
        nzpk_out("The HET table does not match its digest in the header (damaged data)\n");
    if (damaged & ZPK_TABLE_BET)
        nzpk_out("The BET table does not match its digest in the header (damaged data)\n");
    return damaged == 0;
}

std::vector<cmd_interface*>& get_cmd_list() {
    static auto* list = new std::vector<cmd_interface*>();
    return *list;
}

void print_usage() {
    nzpk_out("nzpk.exe build on %s %s\n", __DATE__, __TIME__);
    nzpk_out("Usage: nzpk.exe cmd params\n");
    for (cmd_interface* cmd : get_cmd_list()) nzpk_out("\t%s\n", cmd->usage());
}

int nzpk_main(int argc, char** argv) {
    if (argc > 1 && argv[1] != nullptr) {
        for (cmd_interface* cmd : get_cmd_list()) {
            if (cmd->name() != argv[1]) continue;
            if (!cmd->init()) {
                nzpk_out("Failed to create library interface\n");
                return -1;
            }
            if (cmd->execute(argc, argv)) return 0;
            nzpk_out("\nUsage:%s", cmd->usage());
            std::fflush(stdout);
            return -1;
        }
    }
    print_usage();
    std::fflush(stdout);
    return -1;
}
