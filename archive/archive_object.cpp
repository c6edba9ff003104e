// The package object as its public interface: every slot of ZPKArchiveInterface on
// TNZPKArchive. Thin slots are answered here from the package's own members; the others
// hand over to the library function that does the work.
#include <cstring>

#include "archive/archive_internal.h"
#include "archive/file_stream.h"
#include "platform/last_error.h"

namespace {

// Records the error and hands back false in one step, so a bool slot can return the call itself. A
// slot that returns a pointer has to call it for the error alone and then return nullptr on its
// own line, because a bool result does not convert to a pointer.
bool NotYet() {
    zpk::SetLastError(zpk::ERROR_NOT_SUPPORTED);
    return false;
}

}  // namespace

// TODO: each NotYet() below is replaced by the library function as it lands.

bool TNZPKArchive::GetFileSectorTableRange(uint32_t, uint64_t*, uint64_t*) { return NotYet(); }
bool TNZPKArchive::GetFileDataRange(uint32_t, uint64_t, uint64_t, uint64_t*, uint64_t*) {
    return NotYet();
}
// The digest getters lend a pointer into Header and copy nothing: it must not be freed, it dies
// with the package object, and it shows later changes to the header.
const uint8_t* TNZPKArchive::GetHetTableMD5() { return Header.MD5_HetTable; }
const uint8_t* TNZPKArchive::GetBetTableMD5() { return Header.MD5_BetTable; }
const uint8_t* TNZPKArchive::GetHeaderMD5() { return Header.MD5_ZPKHeader; }
bool TNZPKArchive::RebuildHashTable() { return NotYet(); }
ZPKFileInterface* TNZPKArchive::OpenFile(const char*) {
    NotYet();
    return nullptr;
}
ZPKFileInterface* TNZPKArchive::OpenFile(uint32_t) {
    NotYet();
    return nullptr;
}
bool TNZPKArchive::ExtractFile(uint32_t, const char*) { return NotYet(); }
bool TNZPKArchive::ExtractFile(const char*, const char*, ZPKExtractProgress*) { return NotYet(); }
bool TNZPKArchive::PathToPieceIndex(const char*, uint32_t*, uint32_t*) { return NotYet(); }
ZPKFileEntryInterface* TNZPKArchive::GetFileEntry(uint32_t) {
    NotYet();
    return nullptr;
}
ZPKFileEntryInterface* TNZPKArchive::FindFileEntry(const char*) {
    NotYet();
    return nullptr;
}
ZPKFileEntryInterface* TNZPKArchive::FindFileEntryByHash(uint64_t) {
    NotYet();
    return nullptr;
}
// Answers 0 without setting an error, unlike the slots that go through NotYet(), so an error code
// read afterwards comes from some earlier call.
uint64_t TNZPKArchive::GetArchiveFileSize(const char*) { return 0; }
ZPKArchiveInterface* TNZPKArchive::GetFileArchive(uint32_t) { return nullptr; }
ZPKArchiveInterface* TNZPKArchive::FindArchive(const char*) { return nullptr; }
bool TNZPKArchive::Clear() { return NotYet(); }
bool TNZPKArchive::VerifyFile(uint32_t) { return NotYet(); }
bool TNZPKArchive::VerifyFile(const char*) { return NotYet(); }
bool TNZPKArchive::VerifyFilePieceMD5(uint32_t) { return NotYet(); }
bool TNZPKArchive::VerifyFilePieceMD5(const char*) { return NotYet(); }
// Both overloads take their answer straight from the piece check, so a false result leaves
// whatever error that check has set.
bool TNZPKArchive::IsFileReady(uint32_t file_id) { return VerifyFilePieceMD5(file_id); }
bool TNZPKArchive::IsFileReady(const char* name) { return VerifyFilePieceMD5(name); }
ZPKDirListerInterface* TNZPKArchive::CreateDirWalker() {
    NotYet();
    return nullptr;
}
// Ends the walker's life: the pointer must come from new and must not be used or released again.
// Null is harmless, since delete ignores it.
void TNZPKArchive::ReleaseDirWalker(ZPKDirListerInterface* walker) { delete walker; }
bool TNZPKArchive::IsFile(uint32_t) { return false; }
bool TNZPKArchive::IsFile(const char*) { return false; }
bool TNZPKArchive::IsDirectory(uint32_t) { return false; }
bool TNZPKArchive::IsDirectory(const char*) { return false; }
bool TNZPKArchive::HasFile(uint32_t) { return false; }
bool TNZPKArchive::HasFile(const char*) { return false; }
bool TNZPKArchive::Reserved32(uint32_t) { return false; }
bool TNZPKArchive::GetArchiveTableSize(uint32_t*, uint32_t) { return NotYet(); }
bool TNZPKArchive::GetFileLocation(const char*, uint32_t*, uint32_t*) { return NotYet(); }
bool TNZPKArchive::AddFile(const char*, const char*, bool) {
    NotYet();
    // Has to follow NotYet(), which sets the code read here. The copy in the package stays
    // readable after a later library call changes the shared one.
    dwLastError = zpk::GetLastError();
    return false;
}
uint32_t TNZPKArchive::GetUserData() { return dwUserData; }
// The version tag is the header's MD5, the same bytes GetHeaderMD5() lends, so IsSameTag() on the
// tags of two packages compares their header digests.
const uint8_t* TNZPKArchive::GetVersionTag() { return Header.MD5_ZPKHeader; }
void TNZPKArchive::SetPatchBaseTag(const uint8_t* tag) {
    // Null leaves the present tag as it is. Otherwise the caller must supply at least as many
    // bytes as the field holds. Only the header in memory changes here.
    if (tag != nullptr) std::memcpy(Header.MD5_PatchBaseTag, tag, sizeof(Header.MD5_PatchBaseTag));
}
bool TNZPKArchive::IsSameTag(const uint8_t* a, const uint8_t* b) {
    // The null tests come first because memcmp must not be given a null pointer; two null tags
    // therefore count as different. All 16 bytes matter: tags that differ only in the last one
    // give false.
    return a != nullptr && b != nullptr && std::memcmp(a, b, 16) == 0;
}
void TNZPKArchive::DumpHeader() {}
bool TNZPKArchive::InitBitMapByFileMapping(bool) { return NotYet(); }
bool TNZPKArchive::Reserved42() { return false; }
uint32_t TNZPKArchive::IsFileMarked(uint32_t) { return 3; }
uint32_t TNZPKArchive::IsFileMarked(ZPKFileInterface* file) {
    // A null file gets 3, the same answer as the overload by id, and is never dereferenced.
    return file == nullptr ? 3 : file->IsMarked();
}
bool TNZPKArchive::CloseFile(ZPKFileInterface*) { return NotYet(); }
bool TNZPKArchive::OpenPatchArchive(const char*, uint32_t, bool) { return NotYet(); }
bool TNZPKArchive::InitFileIdMap() { return NotYet(); }
uint32_t TNZPKArchive::GetFileIdCount() { return dwFileIdCount; }
uint32_t TNZPKArchive::GetArchiveCount() {
    // Counted from the chain on each call, so the result follows archives being linked or
    // unlinked.
    return static_cast<uint32_t>(TListCount(&ArchiveChain));
}
uint32_t TNZPKArchive::GetFileIdByName(const char*) { return ZPK_INVALID_FILE_ID; }
const char* TNZPKArchive::GetFileNameById(uint32_t) { return "Failed To Get Name"; }
bool TNZPKArchive::ReadFileById(void*, uint32_t, uint32_t*, uint32_t, uint32_t, bool) {
    return NotYet();
}
// The package keeps ownership: the caller must not delete the stream or use it after the package
// lets go of it. Null when there is no stream.
ZPKFileStreamInterface* TNZPKArchive::GetFileStream() { return pStream.get(); }
ZPKFileStreamInterface* TNZPKArchive::GetArchiveStream(const char*) { return nullptr; }
ZPKArchiveInterface* TNZPKArchive::FindArchiveOfFile(const char*) { return nullptr; }
const char* TNZPKArchive::GetArchivePath() {
    // Without a stream the result is an empty string rather than null.
    return pStream != nullptr ? pStream->GetFileName() : "";
}
bool TNZPKArchive::WriteBitmap() { return NotYet(); }
bool TNZPKArchive::GetBitmapInfo(uint8_t**, uint32_t*, uint32_t*, uint32_t*, uint32_t*) {
    return NotYet();
}
bool TNZPKArchive::WritePieceVerified(uint32_t, const void*, uint32_t) { return NotYet(); }
bool TNZPKArchive::ReadPieceVerified(uint32_t, void*, uint32_t) { return NotYet(); }
ZPKDirListerInterfaceByID* TNZPKArchive::CreateDirWalkerById() {
    NotYet();
    return nullptr;
}
void TNZPKArchive::ReleaseDirWalkerById(ZPKDirListerInterfaceByID* walker) { delete walker; }
// The zpk:: qualifier is essential: a bare GetLastError() would find this member and call itself
// without end. It reads the library's code, not the dwLastError copy that AddFile() stores.
uint32_t TNZPKArchive::GetLastError() { return zpk::GetLastError(); }
const char* TNZPKArchive::GetErrorText() { return ""; }
bool TNZPKArchive::WriteAllBitmaps() { return NotYet(); }
bool TNZPKArchive::Reserved67(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                              uint32_t) {
    return false;
}
