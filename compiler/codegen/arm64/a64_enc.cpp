// A64 instruction encoders. Every word goes through put(); an operand that
// the form cannot hold goes through refuse(), which writes udf #0 in its place
// and marks the buffer failed, so that a fault never reaches a file silently.
#include "a64_enc.h"

#include "../chunk.h"

#include <cstdlib>
#include <cstring>

const char a64_oom_reason[] = "out of memory for the code buffer";

bool a64_code_init(A64Code *c, u32 cap) {
    *c = A64Code{};
    if (cap < 4) cap = 4;
    c->bytes = (u8 *)codegen_malloc(cap);
    if (!c->bytes) {
        a64_fail(c, a64_oom_reason);
        return false;
    }
    c->cap = cap;
    return true;
}

void a64_code_free(A64Code *c) {
    free(c->bytes);
    *c = A64Code{};
}

void a64_fail(A64Code *c, const char *reason) {
    if (!c->failed) c->reason = reason;
    c->failed = 1;
}

// Room for n more bytes, doubling the buffer while it lacks room; false when
// memory ran out (the bytes written so far stay; nothing more is appended).
__attribute__((noinline)) static bool grow_room(A64Code *c, u32 n) {
    u64 cap = c->cap ? c->cap : 4096;
    while (cap < (u64)c->len + n) cap *= 2;
    u8 *p = cap <= 0x80000000u ? (u8 *)codegen_realloc(c->bytes, (size_t)cap) : nullptr;
    if (!p) {
        a64_fail(c, a64_oom_reason);
        return false;
    }
    c->bytes = p;
    c->cap = (u32)cap;
    return true;
}

static inline bool room(A64Code *c, u32 n) { return (u64)c->len + n <= c->cap || grow_room(c, n); }

// Appends one word little-endian: in place while the buffer has room (the
// common case, small enough to be inlined), else through put_grow.
static void put_grow(A64Code *c, u32 w);
static inline void put(A64Code *c, u32 w) {
    if (!c->bytes || static_cast<u64>(c->len) + 4 > c->cap) return put_grow(c, w);
    u8 *p = c->bytes + c->len;
    p[0] = static_cast<u8>(w), p[1] = static_cast<u8>(w >> 8), p[2] = static_cast<u8>(w >> 16), p[3] = static_cast<u8>(w >> 24);
    c->len += 4;
}

static void put_grow(A64Code *c, u32 w) {
    if (!c->bytes && c->failed) return;
    if (!room(c, 4)) return;
    c->bytes[c->len] = (u8)w;
    c->bytes[c->len + 1] = (u8)(w >> 8);
    c->bytes[c->len + 2] = (u8)(w >> 16);
    c->bytes[c->len + 3] = (u8)(w >> 24);
    c->len += 4;
}

static void refuse(A64Code *c, const char *reason) {
    a64_fail(c, reason);
    put(c, 0);  // udf #0
}

static bool reg_ok(u32 r) { return r <= 31; }
static bool regs_ok(u32 a, u32 b) { return a <= 31 && b <= 31; }
static bool regs_ok(u32 a, u32 b, u32 m) { return a <= 31 && b <= 31 && m <= 31; }

static const char bad_reg[] = "register number out of range in an A64 encoder";

void emit32(A64Code *c, u32 word) { put(c, word); }

void a64_append(A64Code *c, const u8 *bytes, u32 n) {
    if (!n || (!c->bytes && c->failed)) return;
    if (!room(c, n)) return;
    memcpy(c->bytes + c->len, bytes, n);
    c->len += n;
}

void emit_fadd_s(A64Code *c) { put(c, 0x1e212800); }
void emit_fsub_s(A64Code *c) { put(c, 0x1e213800); }
void emit_fmul_s(A64Code *c) { put(c, 0x1e210800); }
void emit_fdiv_s(A64Code *c) { put(c, 0x1e211800); }
void emit_fadd(A64Code *c) { put(c, 0x1e612800); }
void emit_fsub(A64Code *c) { put(c, 0x1e613800); }
void emit_fmul(A64Code *c) { put(c, 0x1e610800); }
void emit_fdiv(A64Code *c) { put(c, 0x1e611800); }
void emit_mul_reg(A64Code *c) { put(c, 0x9b017c00); }
void emit_udiv_reg(A64Code *c) { put(c, 0x9ac10802); }
void emit_sdiv_reg(A64Code *c) { put(c, 0x9ac10c02); }
void emit_and_reg(A64Code *c) { put(c, 0x8a010000); }
void emit_orr_reg(A64Code *c) { put(c, 0xaa010000); }
void emit_eor_reg(A64Code *c) { put(c, 0xca010000); }
void emit_lsl_reg(A64Code *c) { put(c, 0x9ac12000); }
void emit_lsr_reg(A64Code *c) { put(c, 0x9ac12400); }
void emit_asr_reg(A64Code *c) { put(c, 0x9ac12800); }
void emit_ldrsb_imm(A64Code *c) { put(c, 0x39800000); }
void emit_ldrsh_imm(A64Code *c) { put(c, 0x79800000); }
void emit_ldrsw_imm(A64Code *c) { put(c, 0xb9800000); }
void emit_fcvtzs_x_s(A64Code *c) { put(c, 0x9e380000); }
void emit_fcvtzs_x_d(A64Code *c) { put(c, 0x9e780000); }
void emit_scvtf_s_x(A64Code *c) { put(c, 0x9e220000); }
void emit_scvtf_d_x(A64Code *c) { put(c, 0x9e620000); }
void emit_blr(A64Code *c) { put(c, 0xd63f0200); }
void emit_clrex(A64Code *c) { put(c, 0xd5033f5f); }

static u32 size_bit(bool x64) { return x64 ? 1u << 30 : 0; }
void emit_ldar(A64Code *c, bool x64) { put(c, 0x88dffd20 | size_bit(x64)); }
void emit_stlr(A64Code *c, bool x64) { put(c, 0x889ffd21 | size_bit(x64)); }
void emit_ldaxr(A64Code *c, bool x64) { put(c, 0x885ffd20 | size_bit(x64)); }
void emit_stlxr(A64Code *c, bool x64) { put(c, 0x8810fd22 | size_bit(x64)); }
void emit_add_w(A64Code *c, bool x64) { put(c, x64 ? 0x8b010002 : 0x0b010002); }
void emit_cmp_w(A64Code *c, bool x64) { put(c, x64 ? 0xeb01001f : 0x6b01001f); }

// Forms with Rd in bits 0-4 and Rn in bits 5-9.
static void dn(A64Code *c, u32 base, u32 d, u32 n) {
    if (!regs_ok(d, n)) return refuse(c, bad_reg);
    put(c, base | n << 5 | d);
}

// Forms with Rd, Rn and Rm in bits 16-20.
static void dnm(A64Code *c, u32 base, u32 d, u32 n, u32 m) {
    if (!regs_ok(d, n, m)) return refuse(c, bad_reg);
    put(c, base | m << 16 | n << 5 | d);
}

void emit_mov_reg(A64Code *c, u32 d, u32 m) {
    // orr reads 31 as xzr; the add form reads it as sp.
    if (d == 31 || m == 31) return dn(c, 0x91000000, d, m);
    dnm(c, 0xaa0003e0, d, 0, m);
}
void emit_mov32(A64Code *c, u32 d, u32 m) { dnm(c, 0x2a0003e0, d, 0, m); }
void emit_add_reg(A64Code *c, u32 d, u32 n, u32 m) { dnm(c, 0x8b000000, d, n, m); }
void emit_sub_reg(A64Code *c, u32 d, u32 n, u32 m) { dnm(c, 0xcb000000, d, n, m); }
void emit_cmp_reg(A64Code *c, u32 n, u32 m) { dnm(c, 0xeb00001f, 0, n, m); }
void emit_neg(A64Code *c, u32 d, u32 m) { dnm(c, 0xcb0003e0, d, 0, m); }

void emit_csel(A64Code *c, u32 d, u32 n, u32 m, u32 cond) {
    if (cond > 15) return refuse(c, "condition code out of range in an A64 encoder");
    dnm(c, 0x9a800000 | cond << 12, d, n, m);
}

void emit_cset(A64Code *c, u32 d, u32 cond) {
    // csinc xd, xzr, xzr, invert(cond): the base holds condition 1, so the
    // exclusive-or flips the low bit. al and nv have no inverse.
    if (cond >= A64_AL) return refuse(c, "condition code out of range in an A64 encoder");
    if (!reg_ok(d)) return refuse(c, bad_reg);
    put(c, (d | cond << 12) ^ 0x9a9f17e0);
}

void emit_fmov_w_s(A64Code *c, u32 d, u32 n) { dn(c, 0x1e260000, d, n); }
void emit_fmov_x_d(A64Code *c, u32 d, u32 n) { dn(c, 0x9e660000, d, n); }
void emit_fmov_s_w(A64Code *c, u32 d, u32 n) { dn(c, 0x1e270000, d, n); }
void emit_fmov_d_x(A64Code *c, u32 d, u32 n) { dn(c, 0x9e670000, d, n); }
void emit_fcvt_s_d(A64Code *c, u32 d, u32 n) { dn(c, 0x1e624000, d, n); }
void emit_fcvt_d_s(A64Code *c, u32 d, u32 n) { dn(c, 0x1e22c000, d, n); }
void emit_sxtb(A64Code *c, u32 d, u32 n) { dn(c, 0x93401c00, d, n); }
void emit_sxth(A64Code *c, u32 d, u32 n) { dn(c, 0x93403c00, d, n); }
void emit_sxtw(A64Code *c, u32 d, u32 n) { dn(c, 0x93407c00, d, n); }
void emit_uxtb(A64Code *c, u32 d, u32 n) { dn(c, 0x53001c00, d, n); }
void emit_uxth(A64Code *c, u32 d, u32 n) { dn(c, 0x53003c00, d, n); }

u32 emit_adrp(A64Code *c, u32 d) {
    u32 at = c->len;
    dn(c, 0x90000000, d, 0);
    return at;
}
void emit_add_pageoff(A64Code *c, u32 d, u32 n) { dn(c, 0x91000000, d, n); }

u32 emit_bl(A64Code *c) {
    u32 at = c->len;
    put(c, 0x94000000);
    return at;
}

// A displacement in bytes fits a branch field of `bits` bits (in words).
static bool disp_fits(i64 d, u32 bits) {
    if (d % 4 != 0) return false;
    i64 w = d / 4;
    return w >= -((i64)1 << (bits - 1)) && w < ((i64)1 << (bits - 1));
}

u32 emit_b(A64Code *c, i32 disp) {
    u32 at = c->len;
    if (!disp_fits(disp, 26)) {
        refuse(c, "branch displacement out of range in an A64 encoder");
        return at;
    }
    put(c, 0x14000000 | ((u32)(disp / 4) & 0x3ffffff));
    return at;
}

u32 emit_cbz(A64Code *c, u32 t) {
    u32 at = c->len;
    dn(c, 0xb4000000, t, 0);
    return at;
}

u32 emit_cbnz(A64Code *c, u32 t) {
    u32 at = c->len;
    dn(c, 0xb5000000, t, 0);
    return at;
}

bool a64_patch_branch(A64Code *c, u32 at, u32 target) {
    if (at % 4 != 0 || (u64)at + 4 > c->len) {
        a64_fail(c, "branch patch outside the code");
        return false;
    }
    u32 w = a64_word_at(c, at);
    i64 d = (i64)target - (i64)at;
    if (((w >> 26) & 0x1f) == 0x05) {  // b, bl
        if (!disp_fits(d, 26)) return false;
        w = (w & 0xfc000000) | ((u32)(d / 4) & 0x3ffffff);
    } else if (((w >> 25) & 0x3f) == 0x1b) {  // tbz, tbnz
        if (!disp_fits(d, 14)) return false;
        w = (w & 0xfff8001f) | ((u32)(d / 4) & 0x3fff) << 5;
    } else if ((w & 0xff000010) == 0x54000000 || (w & 0x7e000000) == 0x34000000) {
        // b.cond, cbz, cbnz
        if (!disp_fits(d, 19)) return false;
        w = (w & 0xff00001f) | ((u32)(d / 4) & 0x7ffff) << 5;
    } else {
        a64_fail(c, "branch patch of a word that is no branch");
        return false;
    }
    c->bytes[at] = (u8)w;
    c->bytes[at + 1] = (u8)(w >> 8);
    c->bytes[at + 2] = (u8)(w >> 16);
    c->bytes[at + 3] = (u8)(w >> 24);
    return true;
}

void a64_ls_post(A64Code *c, u32 word, u32 t, u32 n) {
    if (word != 0x39400000 && word != 0x39000000)
        return refuse(c, "post-increment access other than ldrb/strb in an A64 encoder");
    dn(c, (word & ~(1u << 24)) | 1u << 12 | 1u << 10, t, n);
}

void a64_dup(A64Code *c, u32 d, u32 lane_bytes) {
    u32 base;
    switch (lane_bytes) {
    case 1: base = 0x4e010c20; break;
    case 2: base = 0x4e020c20; break;
    case 4: base = 0x4e040c20; break;
    case 8: base = 0x4e080c20; break;
    default: return refuse(c, "lane size out of range in an A64 encoder");
    }
    if (!reg_ok(d)) return refuse(c, bad_reg);
    put(c, base | d);
}

void a64_movi0(A64Code *c, u32 d) { dn(c, 0x6f00e400, d, 0); }

void a64_vmov(A64Code *c, u32 d, u32 n) {
    if (d == n && reg_ok(d)) return;
    dnm(c, 0x4ea01c00, d, n, n);
}

void a64_v3(A64Code *c, u32 word, u32 size, u32 d, u32 n, u32 m) {
    // The word's own size and register fields must be empty, or the OR below
    // would mix them with the operands.
    if (size > 3 || (word & 0x001f03ff) != 0 || (size != 0 && (word & 0x00c00000) != 0))
        return refuse(c, "vector form or size out of range in an A64 encoder");
    dnm(c, word | size << 22, d, n, m);
}

void a64_v2(A64Code *c, u32 word, u32 size, u32 d, u32 n) {
    if (size > 3 || (word & 0x3ff) != 0 || (size != 0 && (word & 0x00c00000) != 0))
        return refuse(c, "vector form or size out of range in an A64 encoder");
    dn(c, word | size << 22, d, n);
}

bool a64_bitmask(u64 v, bool x64, u32 *field) {
    if (!x64) v = (v & 0xffffffffu) | v << 32;
    if (v == 0 || v == ~(u64)0) return false;
    // The smallest element whose repetition is v: halve while the two halves
    // of the current element agree.
    u32 size = 64;
    while (size > 2) {
        u32 half = size / 2;
        u64 mask = ((u64)1 << half) - 1;
        if (((v >> half) & mask) != (v & mask)) break;
        size = half;
    }
    u64 mask = size == 64 ? ~(u64)0 : ((u64)1 << size) - 1;
    u64 elem = v & mask;
    u32 ones = (u32)__builtin_popcountll(elem);
    u64 run = ((u64)1 << ones) - 1;  // ones < size: elem is neither 0 nor all ones
    // The rotation right that turns elem into the run of its ones in the
    // low bits, if one does: elem's ones start at its lowest one, or, when
    // they wrap around the element's top, right after its zeros (which then
    // are one run).
    u32 r = size;
    if (!(elem & 1)) {
        u32 s = (u32)__builtin_ctzll(elem);
        if ((elem >> s) == run) r = s;
    } else {
        u64 zeros = ~elem & mask;
        u32 s = (u32)__builtin_ctzll(zeros), nz = size - ones;
        if ((zeros >> s) == ((u64)1 << nz) - 1) r = (s + nz) % size;
    }
    if (r == size) return false;
    u32 n = size == 64 ? 1 : 0;
    u32 immr = (size - r) % size;
    u32 imms = ((0u - 2 * size) & 0x3c) | (ones - 1);
    *field = n << 22 | immr << 16 | imms << 10;
    return true;
}

__attribute__((noinline)) static void mov_imm_wide(A64Code *c, u32 d, u64 v);

void emit_mov_imm(A64Code *c, u32 d, u64 v) {
    if (!reg_ok(d)) return refuse(c, bad_reg);
    if (v == 0) return put(c, 0xaa1f03e0 | d);
    // One chunk of zeros or of ones above the low one (a small offset
    // either side of zero, the most frequent case): one movz or movn, the
    // words the rules below choose for them, without trying the rules.
    if (v >> 16 == 0) return put(c, 0xd2800000 | static_cast<u32>(v) << 5 | d);
    if (~v >> 16 == 0) return put(c, 0x92800000 | (static_cast<u32>(~v) & 0xffff) << 5 | d);
    mov_imm_wide(c, d, v);
}

// The other values, out of line so that the common forms above stay cheap.
__attribute__((noinline)) static void mov_imm_wide(A64Code *c, u32 d, u64 v) {
    u32 zeros = 0, ones = 0;
    for (u32 i = 0; i < 4; i++) {
        u32 chunk = (u32)(v >> (16 * i)) & 0xffff;
        zeros += chunk == 0;
        ones += chunk == 0xffff;
    }
    u32 field;
    if (zeros <= 2 && ones <= 2 && a64_bitmask(v, true, &field)) return put(c, 0xb20003e0 | field | d);
    bool inverted = ones > zeros;
    u32 skip = inverted ? 0xffff : 0;
    bool first = true;
    for (u32 i = 0; i < 4; i++) {
        u32 chunk = (u32)(v >> (16 * i)) & 0xffff;
        if (chunk == skip) continue;
        u32 w;
        if (first && inverted)
            w = 0x92800000 | (~chunk & 0xffff) << 5;  // movn
        else if (first)
            w = 0xd2800000 | chunk << 5;  // movz
        else
            w = 0xf2800000 | chunk << 5;  // movk
        put(c, w | i << 21 | d);
        first = false;
    }
    if (first) put(c, 0x92800000 | d);  // all ones: movn xd, #0
}

void emit_addsub_imm(A64Code *c, bool sub, u32 d, u32 n, u32 v) {
    if (!regs_ok(d, n)) return refuse(c, bad_reg);
    u32 base = sub ? 0xd1000000 : 0x91000000;
    if (v <= 4095) return put(c, base | v << 10 | n << 5 | d);
    if ((v & 0xff000fff) == 0) return put(c, base | 1u << 22 | (v >> 12) << 10 | n << 5 | d);
    // The scratch register would overwrite the operand before it is read.
    if (n == 17) return refuse(c, "operand is the scratch register x17 of an A64 encoder");
    emit_mov_imm(c, 17, v);
    put(c, 0x8b316000 | (sub ? 1u << 30 : 0) | n << 5 | d);
}

// Bytes an unsigned-offset load or store word moves: 1 << size, or 16 for
// the q forms of the SIMD&FP class.
static u32 access_bytes(u32 word) {
    bool simd = (word >> 26) & 1;
    if (simd && ((word >> 23) & 1)) return (word >> 30) == 0 ? 16 : 0;
    return 1u << (word >> 30);
}

__attribute__((noinline)) static void ls_far(A64Code *c, u32 word, u32 w, u32 t, u32 n, i32 off);

void emit_ls(A64Code *c, u32 word, u32 size, u32 t, u32 n, i32 off) {
    // The word must be an unsigned-offset load or store with empty fields,
    // and `size` the bytes it moves, or the offset would be scaled wrongly.
    if ((word & 0x3b000000) != 0x39000000 || (word & 0x003fffff) != 0 || size != access_bytes(word))
        return refuse(c, "load/store form or size out of range in an A64 encoder");
    if (!regs_ok(t, n)) return refuse(c, bad_reg);
    if (off >= 0 && off % (i32)size == 0 && off / (i32)size <= 4095)
        return put(c, word | (u32)(off / (i32)size) << 10 | n << 5 | t);
    u32 w = word & ~(1u << 24);
    if (off >= -256 && off <= 255) return put(c, w | ((u32)off & 0x1ff) << 12 | n << 5 | t);
    ls_far(c, word, w, t, n, off);
}

// An offset neither form holds: through x17, out of line. A frame slot's
// offset below -256 and from -65536 on (the common case) is emit_mov_imm's
// one movn.
__attribute__((noinline)) static void ls_far(A64Code *c, u32 word, u32 w, u32 t, u32 n, i32 off) {
    bool gpr_store = !((word >> 26) & 1) && ((word >> 22) & 3) == 0;
    if (n == 17 || (gpr_store && t == 17))
        return refuse(c, "operand is the scratch register x17 of an A64 encoder");
    if (off < 0 && off >= -65536) put(c, 0x92800000 | (static_cast<u32>(~off) & 0xffff) << 5 | 17);
    else emit_mov_imm(c, 17, (u64)(i64)off);
    put(c, w | 0x316800 | n << 5 | t);
}

static const u32 str_words[4] = {0x39000000, 0x79000000, 0xb9000000, 0xf9000000};
static const u32 ldr_words[4] = {0x39400000, 0x79400000, 0xb9400000, 0xf9400000};

// The largest of 8, 4, 2, 1 not above n, as a log2.
static u32 chunk_log(u32 n) { return n >= 8 ? 3 : n >= 4 ? 2 : n >= 2 ? 1 : 0; }

static bool bytes_args_ok(A64Code *c, u32 a, u32 b, i32 off, u32 count) {
    if (count < 1 || count > 8) {
        refuse(c, "byte count out of range in an A64 encoder");
        return false;
    }
    if (!regs_ok(a, b)) {
        refuse(c, bad_reg);
        return false;
    }
    if (off > INT32_MAX - 8) {
        refuse(c, "offset out of range in an A64 encoder");
        return false;
    }
    return true;
}

void a64_store_bytes(A64Code *c, u32 base, i32 off, u32 src, u32 count) {
    if (!bytes_args_ok(c, base, src, off, count)) return;
    // Shifting the source would move the base between the stores.
    if (src == base && count != 1u << chunk_log(count))
        return refuse(c, "source and base of a byte store are one register");
    u32 done = 0;
    while (done < count) {
        u32 lg = chunk_log(count - done);
        emit_ls(c, str_words[lg], 1u << lg, src, base, off + (i32)done);
        done += 1u << lg;
        if (done < count) put(c, 0xd340fc00 | (8u << lg) << 16 | src << 5 | src);  // lsr
    }
}

void a64_load_bytes(A64Code *c, u32 dst, u32 base, i32 off, u32 count) {
    if (!bytes_args_ok(c, dst, base, off, count)) return;
    u32 lg = chunk_log(count);
    bool more = count != 1u << lg;
    // The later chunks read through base and x14 after dst was written.
    if (more && (dst == base || dst == 14 || base == 14))
        return refuse(c, "byte load operands collide with each other or with x14");
    emit_ls(c, ldr_words[lg], 1u << lg, dst, base, off);
    u32 done = 1u << lg;
    while (done < count) {
        lg = chunk_log(count - done);
        emit_ls(c, ldr_words[lg], 1u << lg, 14, base, off + (i32)done);
        put(c, 0xaa0e0000 | (8 * done) << 10 | dst << 5 | dst);  // orr xdst, xdst, x14, lsl #8m
        done += 1u << lg;
    }
}

void a64_normalize(A64Code *c, u32 r, u32 kind) {
    switch (kind) {
    case RK_BOOL:
    case RK_U8: return emit_uxtb(c, r, r);
    case RK_I8: return emit_sxtb(c, r, r);
    case RK_I16: return emit_sxth(c, r, r);
    case RK_I32: return emit_sxtw(c, r, r);
    case RK_U16: return emit_uxth(c, r, r);
    case RK_U32: return emit_mov32(c, r, r);
    default:
        if (!reg_ok(r)) refuse(c, bad_reg);
        return;
    }
}

void a64_extend(A64Code *c, u32 d, u32 s, u32 kind) {
    switch (kind) {
    case RK_I8: return emit_sxtb(c, d, s);
    case RK_I16: return emit_sxth(c, d, s);
    case RK_I32: return emit_sxtw(c, d, s);
    case RK_U8: return emit_uxtb(c, d, s);
    case RK_U16: return emit_uxth(c, d, s);
    case RK_U32: return emit_mov32(c, d, s);
    default:
        if (d == s && reg_ok(d)) return;
        return emit_mov_reg(c, d, s);
    }
}
