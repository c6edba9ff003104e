#pragma once
// The handlers of Packager's command keywords, one per keyword of the command table. A
// handler answers kCmdDone or kCmdFailed (kCmdOpenWindow for open) and prints its own
// "[ERROR]:" lines; handlers of commands not built yet are in cmd_pending.cpp.
#include <cstdint>

#include "cmd_line_parser.h"

namespace zpk::packager {

uint32_t Cmd_Open(CCmdLineParser& parser);
uint32_t Cmd_Help(CCmdLineParser& parser);
uint32_t Cmd_New(CCmdLineParser& parser);
uint32_t Cmd_Add(CCmdLineParser& parser);
uint32_t Cmd_Get(CCmdLineParser& parser);
uint32_t Cmd_Patch(CCmdLineParser& parser);
uint32_t Cmd_Merge(CCmdLineParser& parser);
uint32_t Cmd_Clear(CCmdLineParser& parser);
uint32_t Cmd_Verify(CCmdLineParser& parser);
uint32_t Cmd_GetEntryCount(CCmdLineParser& parser);
uint32_t Cmd_GetMaxEntryCount(CCmdLineParser& parser);
uint32_t Cmd_SetMaxEntryCount(CCmdLineParser& parser);
uint32_t Cmd_PatchList(CCmdLineParser& parser);
uint32_t Cmd_PatchDir(CCmdLineParser& parser);
uint32_t Cmd_Filter(CCmdLineParser& parser);
uint32_t Cmd_Group(CCmdLineParser& parser);
uint32_t Cmd_Export(CCmdLineParser& parser);
uint32_t Cmd_GPack(CCmdLineParser& parser);
uint32_t Cmd_Backup(CCmdLineParser& parser);
uint32_t Cmd_ExtractBackup(CCmdLineParser& parser);
uint32_t Cmd_MergeList(CCmdLineParser& parser);
uint32_t Cmd_ClearFile(CCmdLineParser& parser);
uint32_t Cmd_Arrange(CCmdLineParser& parser);
uint32_t Cmd_Diff(CCmdLineParser& parser);
uint32_t Cmd_MergeDiff(CCmdLineParser& parser);
uint32_t Cmd_VerifyList(CCmdLineParser& parser);
uint32_t Cmd_SetList(CCmdLineParser& parser);
uint32_t Cmd_GetCPList(CCmdLineParser& parser);
uint32_t Cmd_Del(CCmdLineParser& parser);
uint32_t Cmd_GetPrivList(CCmdLineParser& parser);
uint32_t Cmd_AnalyseList(CCmdLineParser& parser);
uint32_t Cmd_Encrypt(CCmdLineParser& parser);
uint32_t Cmd_Decrypt(CCmdLineParser& parser);
uint32_t Cmd_IsEncrypt(CCmdLineParser& parser);

}  // namespace zpk::packager
