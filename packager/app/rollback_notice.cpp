#include "rollback_notice.h"

#include "console_print.h"
#include "services/logger.h"
#include "zpk/package_api.h"

namespace zpk::packager {

namespace {

void TellRolledBack(void* /*user_value*/, const char* path) {
    services::Velk1xCmdsLogger().Warning("[Open] an unfinished change was rolled back: %s", path);
    ConsolePrint("[WARN]:package %s: an unfinished change (its writer stopped) was rolled back\n",
                 path);
}

}  // namespace

CRollbackNoticeScope::CRollbackNoticeScope() { SFileSetRollbackCallback(TellRolledBack, nullptr); }

CRollbackNoticeScope::~CRollbackNoticeScope() { SFileSetRollbackCallback(nullptr, nullptr); }

}  // namespace zpk::packager
