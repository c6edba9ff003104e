#pragma once
// Verification through file handles: a named file's pieces and full-file verification.
#include <cstdint>

#include "piece_store.h"

class TNZPKArchive;

// Options and result bits of VerifyFile.
constexpr uint32_t ZPK_VERIFY_OPTION_MD5 = 0x04;
constexpr uint32_t ZPK_VERIFY_OPEN_ERROR = 0x01;
constexpr uint32_t ZPK_VERIFY_READ_ERROR = 0x02;
constexpr uint32_t ZPK_VERIFY_SECTOR_CHECKSUM_ERROR = 0x08;
constexpr uint32_t ZPK_VERIFY_FILE_MD5_CHECKED = 0x40;
constexpr uint32_t ZPK_VERIFY_FILE_MD5_ERROR = 0x80;

// Reads and verifies every piece a file spans (opened by name over the chain); a failed
// piece makes the result false, the walk goes on. Progress after each piece.
bool SFileVerifyFilePieceMD5(TNZPKArchive* ha, const char* name,
                             sfile_verify_piece_callback* progress);
// Answers false without reading when any of the file's bitmap bytes is not 1 (or there is no
// bitmap); otherwise verifies the pieces and stops at the first failure.
bool SFileVerifyFilePieceMD5Break(TNZPKArchive* ha, const char* name,
                                  sfile_verify_piece_callback* progress);
// Full-file verification. Reads the whole file in 4096-byte blocks; with
// ZPK_VERIFY_OPTION_MD5 the blocks are digested and compared with the row's MD5. Answers the
// result bits; `digest` (16 bytes, optional) receives the computed MD5 or zeros.
uint32_t VerifyFile(TNZPKArchive* ha, const char* name, uint32_t unused, uint8_t* digest,
                    uint32_t options);
uint32_t VerifyFileFromFileIdTable(TNZPKArchive* ha, uint32_t file_id, uint32_t unused,
                                   uint8_t* digest, uint32_t options);
