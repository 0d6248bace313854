// The ad-hoc code signature that ends every Mach-O executable and dynamic
// library the writers produce, and the system's own SHA-256.
//
// The signature is a super blob holding one code directory: no certificate,
// no requirements, only an identifier and a SHA-256 hash of every 4096-byte
// page of the file before it. The writer places it at a file offset Q, a
// multiple of 16, that is also the code limit: every byte before Q is covered.
#pragma once

#include "../front/base.h"

// Bytes of the signature blob for a code limit and an identifier length.
u32 mo_codesig_blob_size(u32 code_limit, u32 ident_len);
// Bytes the writer reserves for it at Q (the blob rounded up to 16): the
// datasize of LC_CODE_SIGNATURE.
u32 mo_codesig_reserve(u32 code_limit, u32 ident_len);

// Writes the signature at file + code_limit. The caller has reserved
// mo_codesig_reserve() bytes there and written every byte before it.
// exec_seg_limit is the size of __TEXT; exec_seg_flags 1 for an executable
// (the main binary), 0 for a dynamic library.
void mo_codesig_write(u8 *file, u32 code_limit, const char *ident, u32 exec_seg_limit, u32 exec_seg_flags);

// SHA-256 (FIPS 180-4) of len bytes into out[32]; bytes may be null when len is 0.
void macho64_sha256(const u8 *bytes, u32 len, u8 out[32]);
// One application of the SHA-256 compression function to state.
void mo_sha256_block(u32 state[8], const u8 block[64]);
