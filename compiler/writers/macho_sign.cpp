// Mach-O ad-hoc code signature and SHA-256. Pure functions of their
// arguments: nothing is allocated, full blocks are hashed straight from the
// caller's bytes and only the padding goes through a local buffer.
#include "macho_sign.h"

// Hashes bytes with SHA-256 and builds the signature behind a finished file image from those
// hashes. mo_codesig_write takes its sizes from the same helpers that tell the caller how much
// room to reserve, clears that room, fills the two headers and then hashes the file page by page.
// The bytes below code_limit must be final by then, since a later change to one of them leaves its
// page hash stale. Multi-byte header fields go out big-endian through put_be32 and put_be64,
// whatever the host order.
static const u32 k_sha256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

static const u32 k_sha256_h0[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a u32.
static u32 ror(u32 x, u32 n) { return x >> n | x << (32 - n); }

static u32 get_be32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

static void put_be32(u8 *p, u32 v) {
    p[0] = (u8)(v >> 24);
    p[1] = (u8)(v >> 16);
    p[2] = (u8)(v >> 8);
    p[3] = (u8)v;
}

static void put_be64(u8 *p, u64 v) {
    put_be32(p, (u32)(v >> 32));
    put_be32(p + 4, (u32)v);
}

void mo_sha256_block(u32 state[8], const u8 block[64]) {
    u32 w[64];
    for (u32 i = 0; i < 16; i++) w[i] = get_be32(block + 4 * i);
    for (u32 i = 16; i < 64; i++) {
        u32 s0 = ror(w[i - 15], 7) ^ ror(w[i - 15], 18) ^ (w[i - 15] >> 3);
        u32 s1 = ror(w[i - 2], 17) ^ ror(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    u32 a = state[0], b = state[1], c = state[2], d = state[3];
    u32 e = state[4], f = state[5], g = state[6], h = state[7];
    for (u32 i = 0; i < 64; i++) {
        u32 t1 = h + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + ((e & f) ^ (~e & g)) + k_sha256_k[i] + w[i];
        u32 t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The assignments run from h back to a so that old values move down one place; e has to
        // read d before d is overwritten.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding the old state chains the blocks: the next call starts from this result.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

void macho64_sha256(const u8 *bytes, u32 len, u8 out[32]) {
    u32 state[8];
    for (u32 i = 0; i < 8; i++) state[i] = k_sha256_h0[i];
    u32 full = len / 64;
    for (u32 i = 0; i < full; i++) mo_sha256_block(state, bytes + 64 * i);
    // The remaining bytes, 0x80, zeros and the length in bits: two blocks
    // when fewer than 8 bytes are left for the length after the 0x80.
    u8 tail[128] = {};
    u32 r = len % 64;
    // The test keeps a null pointer away from memcpy, since bytes may be null when len is 0.
    if (r) memcpy(tail, bytes + 64 * full, r);
    tail[r] = 0x80;
    // With r = 55, 55 + 1 + 8 = 64 fills one block exactly; with r = 56 the sum is 65 and needs a
    // second.
    u32 blocks = r >= 56 ? 2 : 1;
    // Widened before the multiplication, because len * 8 overflows 32 bits from 512 MiB on.
    put_be64(tail + 64 * blocks - 8, (u64)len * 8);
    for (u32 i = 0; i < blocks; i++) mo_sha256_block(state, tail + 64 * i);
    for (u32 i = 0; i < 8; i++) put_be32(out + 4 * i, state[i]);
}

static const u32 k_page = 4096;
static const u32 k_superblob_head = 20;  // magic, length, count, one index entry
static const u32 k_ident_offset = 88;    // the code directory's fixed fields

// Rounds up in 64 bits so that a limit near 4 GiB cannot wrap: 4096 gives 1 page, 4097 gives 2, 0
// gives none.
static u32 page_count(u32 code_limit) { return (u32)(((u64)code_limit + k_page - 1) / k_page); }

// ident_len leaves out the terminating NUL, which the + 1 adds. A limit of 8192 and a 5-byte
// identifier give 20 + 88 + 6 + 64 = 178 bytes, which mo_codesig_reserve rounds to 192.
u32 mo_codesig_blob_size(u32 code_limit, u32 ident_len) {
    return k_superblob_head + k_ident_offset + ident_len + 1 + 32 * page_count(code_limit);
}

u32 mo_codesig_reserve(u32 code_limit, u32 ident_len) {
    return (mo_codesig_blob_size(code_limit, ident_len) + 15) & ~15u;
}

void mo_codesig_write(u8 *file, u32 code_limit, const char *ident, u32 exec_seg_limit, u32 exec_seg_flags) {
    u32 n = page_count(code_limit);
    u32 idlen = (u32)strlen(ident);
    u32 blob = mo_codesig_blob_size(code_limit, idlen);
    u8 *sb = file + code_limit;
    memset(sb, 0, mo_codesig_reserve(code_limit, idlen));

    put_be32(sb + 0, 0xfade0cc0);  // CSMAGIC_EMBEDDED_SIGNATURE
    put_be32(sb + 4, blob);
    put_be32(sb + 8, 1);
    put_be32(sb + 12, 0);  // CSSLOT_CODEDIRECTORY
    put_be32(sb + 16, k_superblob_head);

    u8 *cd = sb + k_superblob_head;
    u32 hash_offset = k_ident_offset + idlen + 1;
    put_be32(cd + 0, 0xfade0c02);  // CSMAGIC_CODEDIRECTORY
    put_be32(cd + 4, blob - k_superblob_head);
    put_be32(cd + 8, 0x00020400);
    put_be32(cd + 12, 0x00020002);  // CS_ADHOC | CS_LINKER_SIGNED
    // Offsets inside the code directory count from cd, not from the super blob.
    put_be32(cd + 16, hash_offset);
    put_be32(cd + 20, k_ident_offset);
    put_be32(cd + 24, 0);  // no special slots
    put_be32(cd + 28, n);
    put_be32(cd + 32, code_limit);
    cd[36] = 32;  // hash size
    cd[37] = 2;   // SHA-256
    cd[38] = 0;   // platform
    cd[39] = 12;  // log2 of the page size
    // spare2, scatter, team, spare3, codeLimit64 and execSegBase stay 0.
    put_be64(cd + 72, exec_seg_limit);
    put_be64(cd + 80, exec_seg_flags);
    memcpy(cd + k_ident_offset, ident, idlen + 1);

    for (u32 i = 0; i < n; i++) {
        u32 at = i * k_page;
        // The last page is hashed at its real length, without padding: a limit of 5000 gives pages
        // of 4096 and 904 bytes.
        u32 len = code_limit - at < k_page ? code_limit - at : k_page;
        macho64_sha256(file + at, len, cd + hash_offset + 32 * i);
    }
}
