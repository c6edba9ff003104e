#pragma once
// Library additions that only the package manager (Packager) uses: the delete mark, two field
// readers, digests as text, entry lookups in one package of a chain and the by-id listing of a
// directory over the whole chain, plus the few accessors its services need to reach rows and
// packages from outside the library. Handles are the opaque ones of zpk/package_api.h.
//
// They belong to the one library whatever the edition setting (zpk/library_edition.h): they
// add to what a program can ask and change nothing nzpk sees. The archive's own by-id walker
// (CreateDirWalkerById) keeps leaving marked children out; ListDirByIdUnfiltered is the
// listing that keeps them.
//
// A chain number counts the packages of a chain in the order they were opened: 0 is the package
// opened first (the base), then each attached patch (the numbering of file ids).
#include <cstddef>
#include <cstdint>
#include <string>

#include "zpk/archive_interface.h"
#include "zpk/package_api.h"

// 2 x `count` lowercase hexadecimal digits; empty for null bytes.
std::string DigestToHex(const uint8_t* bytes, size_t count);

// ORs NZPK_FILE_MARKED (the delete mark) into the entry's flags. The package's tables carry it
// from the next flush that writes them (SetPackageChangedFlag). Null is ignored.
void SetEntryDeleteMark(TFileEntry* entry);

// The package's file table size: the rows in use or once used, below the maximum. 0 with 6 for
// an invalid package.
uint32_t GetFileTableSize(TNZPKArchive* archive);
// The package's maximum file count. 0 with 6 for an invalid package.
uint32_t GetArchiveMaxFileCount(TNZPKArchive* archive);

// The entry of `name` (a pseudo name ".File<hash>." stands for its hash) in the one package of
// the chain whose stream file name is `package_path` (byte for byte, the package opened first
// first). Marked entries are found; deleted rows and packages without a name table are not.
// Null when there is no such package or entry.
TFileEntry* FindEntryInPackage(TNZPKArchive* archive, const char* name, const char* package_path);

// The file id of `name` inside the one package of the chain whose stream file name is
// `package_path`; -1 when the package, the entry or its id is missing, or the entry is marked.
// An entry not yet named by the list file takes `name` (a pseudo name excepted).
int32_t GetFileIdInPackage(ZPKArchiveInterface* archive, const char* name,
                           const char* package_path);

// The header MD5 (stored digest of header bytes 0 to 155), as 32 lowercase hexadecimal digits,
// of the package of the chain whose chain number is `chain_number`. At most buffer_size - 1
// digits are copied and always followed by a terminating zero (a size of 0 writes nothing).
// False for a null buffer, an invalid package or no such package; the buffer is then untouched.
bool GetPackageDigestText(ZPKArchiveInterface* archive, char* buffer, uint32_t chain_number,
                          uint32_t buffer_size);

// The by-id listing used by the by-id directory lister: every child of the directory over the
// whole chain (children that carry the delete mark included), each as the file id of the
// chain's newest row of its name, in ascending name-hash order. `lister` must come from
// CreateDirWalkerById. False when the id names no directory (the lister's previous listing
// stays): 2 for an id out of range or no directory, 87 for a lister the library did not make.
bool ListDirByIdUnfiltered(ZPKDirListerInterfaceByID* lister, uint32_t dir_file_id);

// ---- reaching rows and packages from outside the library -------------------------------------

// The package `chain_number` of the chain `chain` heads; null when out of range or invalid. (The
// count is SFileGetArchiveCount.) An attached patch reached through its own handle is a chain of
// one.
TNZPKArchive* GetChainPackage(TNZPKArchive* chain, uint32_t chain_number);
// The package as its interface, and back (null for null or an object the library did not make).
ZPKArchiveInterface* GetPackageInterface(TNZPKArchive* package);
TNZPKArchive* GetPackageHandle(ZPKArchiveInterface* archive);
// The row as its interface, and back (null for null or an object the library did not make).
ZPKFileEntryInterface* GetEntryInterface(TFileEntry* entry);
TFileEntry* GetEntryHandle(ZPKFileEntryInterface* entry);

// The entry's NZPK_FILE_* flag word; 0 for null.
uint32_t GetEntryFlags(const TFileEntry* entry);
// The package's NZPK_FLAG_* word; 0 for an invalid package.
uint32_t GetPackageFlags(TNZPKArchive* package);
// ORs NZPK_FLAG_CHANGED into the package's flags, so that the next flush writes its tables (and
// the row flags in them). Nothing else changes; an invalid package is ignored.
void SetPackageChangedFlag(TNZPKArchive* package);
