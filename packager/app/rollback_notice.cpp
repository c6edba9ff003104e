/*
 * Registers a scope with the library as its rollback callback and forwards each reported path to
 * the scope's tell function. The destructor clears the registration and restores no earlier one,
 * which is why scopes must not nest.
 */
#include "rollback_notice.h"

#include <utility>

#include "console_print.h"
#include "services/logger.h"
#include "zpk/package_api.h"

namespace zpk::packager {

namespace {

void PrintRolledBack(const std::string& path) {
    ConsolePrint("[WARN]:package %s: an unfinished change (its writer stopped) was rolled back\n",
                 path.c_str());
}

}  // namespace

CRollbackNoticeScope::CRollbackNoticeScope() : CRollbackNoticeScope(PrintRolledBack) {}

CRollbackNoticeScope::CRollbackNoticeScope(Tell tell) : tell_(std::move(tell)) {
    SFileSetRollbackCallback(&CRollbackNoticeScope::Notice, this);
}

CRollbackNoticeScope::~CRollbackNoticeScope() { SFileSetRollbackCallback(nullptr, nullptr); }

void CRollbackNoticeScope::Notice(void* scope, const char* path) {
    services::Velk1xCmdsLogger().Warning("[Open] an unfinished change was rolled back: %s", path);
    auto* self = static_cast<CRollbackNoticeScope*>(scope);
    // Held while tell_ runs, so tell_ must not trigger another notice on the same thread: this
    // mutex is not recursive.
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->tell_(path);
}

}  // namespace zpk::packager
