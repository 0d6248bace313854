// Vector operation interpreter. Written for clarity: one lane at a time in
// 64-bit arithmetic, bytes read and written little-endian whatever the host.
// Every result is built in a local vector and copied out last, so the
// destination may be the same memory as an operand.
#include "vecop.h"

#include <cstring>

// ---- lanes -------------------------------------------------------------------

// Byte width of one lane. The integer kinds have their own sizes; any kind
// without a size of 1, 2 or 4 bytes counts as 8, so lanes never leave the
// 16 bytes (this also covers void and the kinds above the last code).
static u32 lane_width(u32 kind) {
    switch (kind) {
    case RK_BOOL: case RK_I8: case RK_U8: return 1;
    case RK_I16: case RK_U16: return 2;
    case RK_I32: case RK_U32: case RK_F32: return 4;
    default: return 8;
    }
}

static bool lane_signed(u32 kind) { return kind >= RK_I8 && kind <= RK_I64; }

static u64 umax_of(u32 w) { return w >= 8 ? ~0ull : (1ull << (8 * w)) - 1; }
static i64 smax_of(u32 w) { return static_cast<i64>(umax_of(w) >> 1); }
static i64 smin_of(u32 w) { return -smax_of(w) - 1; }

// Lane value: the lane read as an unsigned number of its width.
static u64 get_u(const u8 *v, u32 i, u32 w) {
    u64 x = 0;
    for (u32 k = 0; k < w; k++) x |= static_cast<u64>(v[i * w + k]) << (8 * k);
    return x;
}

// Signed value: the lane sign-extended from its width.
static i64 get_s(const u8 *v, u32 i, u32 w) {
    u64 x = get_u(v, i, w);
    if (w < 8) {
        u64 sign = 1ull << (8 * w - 1);
        x = (x ^ sign) - sign;
    }
    return static_cast<i64>(x);
}

static void put(u8 *v, u32 i, u32 w, u64 x) {
    for (u32 k = 0; k < w; k++) v[i * w + k] = static_cast<u8>(x >> (8 * k));
}

// ---- lane arithmetic ---------------------------------------------------------

static u64 add_sat(u64 ua, u64 ub, u32 w, bool sig) {
    if (!sig) {
        u64 max = umax_of(w);
        return ua > max - ub ? max : ua + ub;
    }
    i64 a = static_cast<i64>(ua), b = static_cast<i64>(ub);
    if (b > 0 && a > smax_of(w) - b) return static_cast<u64>(smax_of(w));
    if (b < 0 && a < smin_of(w) - b) return static_cast<u64>(smin_of(w));
    return static_cast<u64>(a + b);
}

static u64 sub_sat(u64 ua, u64 ub, u32 w, bool sig) {
    if (!sig) return ua < ub ? 0 : ua - ub;
    i64 a = static_cast<i64>(ua), b = static_cast<i64>(ub);
    if (b < 0 && a > smax_of(w) + b) return static_cast<u64>(smax_of(w));
    if (b > 0 && a < smin_of(w) + b) return static_cast<u64>(smin_of(w));
    return static_cast<u64>(a - b);
}

// One lane of a binary lane-wise operation. `a` and `b` are the signed values
// for signed lanes and the lane values otherwise, both carried in a u64;
// `w` is the lane width in bytes. Returns the result before truncation.
static u64 lane_binary(u32 op, u64 a, u64 b, u32 w, bool sig) {
    switch (op) {
    case TAC_VOP_ADD: return a + b;
    case TAC_VOP_SUB: return a - b;
    case TAC_VOP_MUL: return a * b;
    case TAC_VOP_EQ: return a == b ? ~0ull : 0;
    case TAC_VOP_LT:
        return (sig ? static_cast<i64>(a) < static_cast<i64>(b) : a < b) ? ~0ull : 0;
    case TAC_VOP_GT:
        return (sig ? static_cast<i64>(a) > static_cast<i64>(b) : a > b) ? ~0ull : 0;
    case TAC_VOP_MIN:
        return (sig ? static_cast<i64>(a) < static_cast<i64>(b) : a < b) ? a : b;
    case TAC_VOP_MAX:
        return (sig ? static_cast<i64>(a) > static_cast<i64>(b) : a > b) ? a : b;
    case TAC_VOP_AVG: {
        // Rounding average of the lane values without overflow, even for
        // 64-bit lanes.
        u64 mask = umax_of(w);
        u64 x = a & mask, y = b & mask;
        return (x >> 1) + (y >> 1) + ((x | y) & 1);
    }
    case TAC_VOP_ADD_SAT: return add_sat(a, b, w, sig);
    case TAC_VOP_SUB_SAT: return sub_sat(a, b, w, sig);
    case TAC_VOP_MUL_HI: {
        // The high half of a 16-bit product; the product wraps in 64 bits
        // for lanes wider than 32 bits, which the language never asks for.
        u64 p = a * b;
        return sig ? static_cast<u64>(static_cast<i64>(p) >> 16) : p >> 16;
    }
    default: return a;
    }
}

static void shift_lanes(u32 op, u8 *r, const u8 *a, u32 w, bool sig, u64 count) {
    u32 n = 16 / w, bits = 8 * w;
    for (u32 i = 0; i < n; i++) {
        u64 x;
        if (op == TAC_VOP_SHL) {
            x = count >= bits ? 0 : get_u(a, i, w) << count;
        } else if (sig) {
            // A count past the width acts as 63: every lane becomes 0 or -1.
            x = static_cast<u64>(get_s(a, i, w) >> (count >= bits ? 63 : count));
        } else {
            x = count >= bits ? 0 : get_u(a, i, w) >> count;
        }
        put(r, i, w, x);
    }
}

static void widen(u8 *r, const u8 *a, u32 w, bool sig, bool high) {
    memset(r, 0, 16);
    if (w >= 8) return;  // no lane twice as wide as 64 bits
    u32 half = 16 / w / 2;
    for (u32 i = 0; i < half; i++) {
        u32 src = high ? half + i : i;
        u64 x = sig ? static_cast<u64>(get_s(a, src, w)) : get_u(a, src, w);
        put(r, i, 2 * w, x);
    }
}

// Lanes of half the width: every lane of A, then every lane of B, saturated.
// `to_unsigned` (narrow_us) clamps the signed value to the unsigned range.
static void narrow(u8 *r, const u8 *a, const u8 *b, u32 w, bool sig, bool to_unsigned) {
    memset(r, 0, 16);
    if (w < 2) return;  // no lane narrower than 8 bits
    u32 n = 16 / w, h = w / 2;
    for (u32 i = 0; i < 2 * n; i++) {
        const u8 *v = i < n ? a : b;
        u32 k = i < n ? i : i - n;
        u64 x;
        if (to_unsigned || sig) {
            i64 s = get_s(v, k, w);
            i64 lo = to_unsigned ? 0 : smin_of(h);
            i64 hi = to_unsigned ? static_cast<i64>(umax_of(h)) : smax_of(h);
            x = static_cast<u64>(s < lo ? lo : s > hi ? hi : s);
        } else {
            u64 u = get_u(v, k, w);
            x = u > umax_of(h) ? umax_of(h) : u;
        }
        put(r, i, h, x);
    }
}

static void madd(u8 *r, const u8 *a, const u8 *b) {
    for (u32 j = 0; j < 4; j++) {
        i64 s = get_s(a, 2 * j, 2) * get_s(b, 2 * j, 2) + get_s(a, 2 * j + 1, 2) * get_s(b, 2 * j + 1, 2);
        put(r, j, 4, static_cast<u64>(s));
    }
}

static void zip(u8 *r, const u8 *a, const u8 *b, u32 w, bool high) {
    u32 n = 16 / w, k = high ? n / 2 : 0;
    for (u32 i = 0; i < n / 2; i++) {
        put(r, 2 * i, w, get_u(a, k + i, w));
        put(r, 2 * i + 1, w, get_u(b, k + i, w));
    }
}

static void even_odd(u8 *r, const u8 *a, const u8 *b, u32 w, bool odd) {
    u32 n = 16 / w, half = n / 2;
    for (u32 i = 0; i < half; i++) {
        put(r, i, w, get_u(a, 2 * i + odd, w));
        put(r, half + i, w, get_u(b, 2 * i + odd, w));
    }
}

// Carry-less product of two 64-bit polynomials over GF(2), 128 bits wide.
static void clmul(u8 *r, u64 x, u64 y) {
    u64 lo = 0, hi = 0;
    for (u32 i = 0; i < 64; i++) {
        if (!((y >> i) & 1)) continue;
        lo ^= x << i;
        if (i) hi ^= x >> (64 - i);
    }
    put(r, 0, 8, lo);
    put(r, 1, 8, hi);
}

// ---- AES ---------------------------------------------------------------------

struct AesTables {
    u8 sbox[256];
    u8 inv_sbox[256];
};

// Multiplication in GF(2^8) modulo the AES polynomial x^8 + x^4 + x^3 + x + 1.
static u8 gf_mul(u8 x, u8 y) {
    u8 p = 0;
    while (y) {
        if (y & 1) p ^= x;
        x = static_cast<u8>((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
        y >>= 1;
    }
    return p;
}

static u8 rotl8(u8 x, u32 k) { return static_cast<u8>((x << k) | (x >> (8 - k))); }

// S-box: the multiplicative inverse (0 for 0) followed by the affine map with
// the constant 0x63; the inverse table comes from the same pass. Inverses are
// found through powers of the generator 3.
static AesTables aes_build() {
    AesTables t;
    u8 exp[256], log[256];
    u8 x = 1;
    for (u32 i = 0; i < 255; i++) {
        exp[i] = x;
        log[x] = static_cast<u8>(i);
        x = gf_mul(x, 3);
    }
    for (u32 v = 0; v < 256; v++) {
        u8 inv = v == 0 ? 0 : exp[(255 - log[v]) % 255];
        u8 s = static_cast<u8>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
        t.sbox[v] = s;
        t.inv_sbox[s] = static_cast<u8>(v);
    }
    return t;
}

// Built once; the initialisation of a function-local static is thread-safe.
static const AesTables &aes_tables() {
    static const AesTables tables = aes_build();
    return tables;
}

void aes_mix_columns(u8 state[16], bool inverse) {
    static const u8 fwd[4] = {2, 3, 1, 1};
    static const u8 inv[4] = {14, 11, 13, 9};
    const u8 *row = inverse ? inv : fwd;
    for (u32 c = 0; c < 4; c++) {
        u8 *col = state + 4 * c;
        u8 in[4] = {col[0], col[1], col[2], col[3]};
        // Row i of the circulant matrix is the first row rotated right by i.
        for (u32 i = 0; i < 4; i++) {
            u8 acc = 0;
            for (u32 k = 0; k < 4; k++) acc ^= gf_mul(in[k], row[(k + 4 - i) % 4]);
            col[i] = acc;
        }
    }
}

// State byte i is row i % 4 of column i / 4. Row r moves r columns left.
static void shift_rows(u8 *s, bool inverse) {
    u8 in[16];
    memcpy(in, s, 16);
    for (u32 r = 0; r < 4; r++) {
        for (u32 c = 0; c < 4; c++) {
            u32 moved = r + 4 * ((c + r) % 4);
            if (inverse) s[moved] = in[r + 4 * c];
            else s[r + 4 * c] = in[moved];
        }
    }
}

static void sub_bytes(u8 *s, const u8 *table) {
    for (u32 i = 0; i < 16; i++) s[i] = table[s[i]];
}

static void aes_round(u32 op, u8 *r, const u8 *a, const u8 *key) {
    const AesTables &t = aes_tables();
    memcpy(r, a, 16);
    bool dec = op == TAC_VOP_AES_DEC || op == TAC_VOP_AES_DEC_LAST;
    shift_rows(r, dec);
    sub_bytes(r, dec ? t.inv_sbox : t.sbox);
    if (op == TAC_VOP_AES_ENC || op == TAC_VOP_AES_DEC) aes_mix_columns(r, dec);
    for (u32 i = 0; i < 16; i++) r[i] ^= key[i];
}

static u32 sub_word(u32 x) {
    const AesTables &t = aes_tables();
    u32 y = 0;
    for (u32 k = 0; k < 4; k++) y |= static_cast<u32>(t.sbox[(x >> (8 * k)) & 0xFF]) << (8 * k);
    return y;
}

static void aes_keygen(u8 *r, const u8 *a, u64 rcon_word) {
    u32 rcon = static_cast<u32>(rcon_word & 0xFF);
    u32 x1 = sub_word(static_cast<u32>(get_u(a, 1, 4)));
    u32 x3 = sub_word(static_cast<u32>(get_u(a, 3, 4)));
    put(r, 0, 4, x1);
    put(r, 1, 4, ((x1 >> 8) | (x1 << 24)) ^ rcon);
    put(r, 2, 4, x3);
    put(r, 3, 4, ((x3 >> 8) | (x3 << 24)) ^ rcon);
}

// ---- entry points ------------------------------------------------------------

void tac_vec_exec(u32 op, u32 lane, u8 *dst, const u8 *a, const u8 *b, u64 s1, u64 s2) {
    u32 w = lane_width(lane), n = 16 / w;
    bool sig = lane_signed(lane);
    u8 r[16];
    switch (op) {
    case TAC_VOP_SPLAT:
        for (u32 i = 0; i < n; i++) put(r, i, w, s1);
        break;
    case TAC_VOP_ADD: case TAC_VOP_SUB: case TAC_VOP_MUL:
    case TAC_VOP_EQ: case TAC_VOP_LT: case TAC_VOP_GT:
    case TAC_VOP_MIN: case TAC_VOP_MAX: case TAC_VOP_AVG:
    case TAC_VOP_ADD_SAT: case TAC_VOP_SUB_SAT: case TAC_VOP_MUL_HI:
        for (u32 i = 0; i < n; i++) {
            u64 x = sig ? static_cast<u64>(get_s(a, i, w)) : get_u(a, i, w);
            u64 y = sig ? static_cast<u64>(get_s(b, i, w)) : get_u(b, i, w);
            put(r, i, w, lane_binary(op, x, y, w, sig));
        }
        break;
    case TAC_VOP_AND: case TAC_VOP_OR: case TAC_VOP_XOR:
        for (u32 i = 0; i < 16; i++) {
            r[i] = op == TAC_VOP_AND ? a[i] & b[i] : op == TAC_VOP_OR ? a[i] | b[i] : a[i] ^ b[i];
        }
        break;
    case TAC_VOP_NOT:
        for (u32 i = 0; i < 16; i++) r[i] = static_cast<u8>(~a[i]);
        break;
    case TAC_VOP_NEG:
        for (u32 i = 0; i < n; i++) put(r, i, w, 0 - get_u(a, i, w));
        break;
    case TAC_VOP_SHL: case TAC_VOP_SHR: shift_lanes(op, r, a, w, sig, s1); break;
    case TAC_VOP_WIDEN_LO: case TAC_VOP_WIDEN_HI: widen(r, a, w, sig, op == TAC_VOP_WIDEN_HI); break;
    case TAC_VOP_NARROW: case TAC_VOP_NARROW_US: narrow(r, a, b, w, sig, op == TAC_VOP_NARROW_US); break;
    case TAC_VOP_SET:
        memcpy(r, dst, 16);
        if (s2 < n) put(r, static_cast<u32>(s2), w, s1);  // a negative index is huge here
        break;
    case TAC_VOP_MADD: madd(r, a, b); break;
    case TAC_VOP_ZIP_LO: case TAC_VOP_ZIP_HI: zip(r, a, b, w, op == TAC_VOP_ZIP_HI); break;
    case TAC_VOP_EVEN: case TAC_VOP_ODD: even_odd(r, a, b, w, op == TAC_VOP_ODD); break;
    case TAC_VOP_AES_ENC: case TAC_VOP_AES_ENC_LAST:
    case TAC_VOP_AES_DEC: case TAC_VOP_AES_DEC_LAST: aes_round(op, r, a, b); break;
    case TAC_VOP_AES_IMC:
        memcpy(r, a, 16);
        aes_mix_columns(r, true);
        break;
    case TAC_VOP_AES_KEYGEN: aes_keygen(r, a, s1); break;
    case TAC_VOP_CLMUL_LO: case TAC_VOP_CLMUL_HI: {
        u32 half = op == TAC_VOP_CLMUL_HI;
        clmul(r, get_u(a, half, 8), get_u(b, half, 8));
        break;
    }
    default:  // copy, the scalar-result operations and unknown values
        memcpy(r, a, 16);
        break;
    }
    memcpy(dst, r, 16);
}

u64 tac_vec_get_exec(u32 op, u32 lane, const u8 *src, u64 scalar) {
    u32 w = lane_width(lane), n = 16 / w;
    bool sig = lane_signed(lane);
    switch (op) {
    case TAC_VOP_GET:
        if (scalar >= n) return 0;  // a negative index is huge here
        return sig ? static_cast<u64>(get_s(src, static_cast<u32>(scalar), w)) : get_u(src, static_cast<u32>(scalar), w);
    case TAC_VOP_ANY:
        for (u32 i = 0; i < 16; i++) {
            if (src[i]) return 1;
        }
        return 0;
    case TAC_VOP_MIN_LANES: case TAC_VOP_MAX_LANES: {
        bool want_min = op == TAC_VOP_MIN_LANES;
        u64 best = sig ? static_cast<u64>(get_s(src, 0, w)) : get_u(src, 0, w);
        for (u32 i = 1; i < n; i++) {
            u64 x = sig ? static_cast<u64>(get_s(src, i, w)) : get_u(src, i, w);
            bool less = sig ? static_cast<i64>(x) < static_cast<i64>(best) : x < best;
            bool more = sig ? static_cast<i64>(x) > static_cast<i64>(best) : x > best;
            if (want_min ? less : more) best = x;
        }
        return best;
    }
    default:  // all, and every other value
        for (u32 i = 0; i < n; i++) {
            if (get_u(src, i, w) == 0) return 0;
        }
        return 1;
    }
}
