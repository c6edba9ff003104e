#pragma once
// Library additions that only the package manager (Packager) uses: the delete mark, two field
// readers, digests as text, entry lookups in one package of a chain and the by-id listing of a
// directory over the whole chain. Handles are the opaque ones of zpk/package_api.h.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zpk/archive_interface.h"
#include "zpk/package_api.h"

// 2 x `count` lowercase hexadecimal digits; empty for null bytes.
std::string DigestToHex(const uint8_t* bytes, size_t count);

// ORs NZPK_FILE_MARKED (the delete mark) into the entry's flags.
void SetEntryDeleteMark(TFileEntry* entry);

// The package's file table size: the rows in use or once used, below the maximum.
uint32_t GetFileTableSize(TNZPKArchive* archive);
// The package's maximum file count.
uint32_t GetArchiveMaxFileCount(TNZPKArchive* archive);

// The entry of `name` in the one package of the chain whose stream file name is
// `package_path` (byte for byte); null when there is no such package or entry.
TFileEntry* FindEntryInPackage(TNZPKArchive* archive, const char* name, const char* package_path);

// The file id of `name` inside the one package of the chain whose stream file name is
// `package_path`; -1 when the package, the entry or its id is missing, or the entry is marked.
int32_t GetFileIdInPackage(ZPKArchiveInterface* archive, const char* name,
                           const char* package_path);

// The header MD5, as 32 hexadecimal digits cut to `buffer_size`, of the package of the chain
// whose chain number is `chain_number`; false for a null buffer or no such package.
bool GetPackageDigestText(ZPKArchiveInterface* archive, char* buffer, uint32_t chain_number,
                          uint32_t buffer_size);

// The by-id listing used by the by-id directory lister: every child of the directory over the
// whole chain (children that carry the delete mark included), ids in ascending name-hash order.
// False when the id names no directory.
bool ListDirByIdUnfiltered(ZPKDirListerInterfaceByID* lister, uint32_t dir_file_id);
