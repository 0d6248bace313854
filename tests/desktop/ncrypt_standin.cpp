// A stand-in key storage provider for the key store's tests: Wine's ncrypt
// refuses ECDSA and ECDH, so the tests load this ncrypt.dll instead
// (WINEDLLOVERRIDES=ncrypt=n). It offers the software provider, and the
// platform provider too when ZIRK_NCRYPT_TPM=1, persists P-256 keys as files
// under ZIRK_NCRYPT_DIR, and does the curve arithmetic itself (plain
// double-and-add, test code only). Its results are judged by openssl.
#include <windows.h>
#include <bcrypt.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

// Declared here since ncrypt.h is not included. Each export returns it, with 0 for success; the
// codes below are negative once cast to LONG.
typedef LONG SECURITY_STATUS;
// Returned when a key's file cannot be opened for reading or writing, or cannot be deleted; a file
// of the wrong size gives k_bad_data instead.
static const SECURITY_STATUS k_bad_keyset = (SECURITY_STATUS)0x80090016;
static const SECURITY_STATUS k_bad_data = (SECURITY_STATUS)0x80090005;
static const SECURITY_STATUS k_not_supported = (SECURITY_STATUS)0x80090029;
static const SECURITY_STATUS k_no_provider = (SECURITY_STATUS)0x8009001E;
static const SECURITY_STATUS k_buffer_too_small = (SECURITY_STATUS)0x80090028;

// --- 256-bit arithmetic modulo a prime (little-endian 32-bit limbs) --------
struct U256 {
    // v[0] is the least significant limb. Bit n is found at v[n / 32], position n % 32, so bit 33
    // is bit 1 of v[1]; the loops over bits below rely on this.
    uint32_t v[8];
};

// Reads exactly 32 bytes, most significant first: b[31] becomes the low byte of v[0] and b[0] the
// high byte of v[7].
static U256 from_be(const uint8_t* b) {
    U256 r;
    for (int i = 0; i < 8; i++)
        r.v[i] = (uint32_t)b[31 - 4 * i] | (uint32_t)b[30 - 4 * i] << 8 | (uint32_t)b[29 - 4 * i] << 16 |
                 (uint32_t)b[28 - 4 * i] << 24;
    return r;
}

// The inverse of from_be. It writes all 32 bytes, leading zeros included, which gives coordinates,
// signatures and key files their fixed width.
static void to_be(const U256& a, uint8_t* b) {
    for (int i = 0; i < 8; i++) {
        b[31 - 4 * i] = (uint8_t)a.v[i];
        b[30 - 4 * i] = (uint8_t)(a.v[i] >> 8);
        b[29 - 4 * i] = (uint8_t)(a.v[i] >> 16);
        b[28 - 4 * i] = (uint8_t)(a.v[i] >> 24);
    }
}

static U256 from_hex(const char* h) {
    uint8_t b[32];
    for (int i = 0; i < 32; i++) {
        unsigned x;
        // The width 2 stops sscanf after one byte's digits although the string goes on. h needs 64
        // digits.
        sscanf(h + 2 * i, "%2x", &x);
        b[i] = (uint8_t)x;
    }
    return from_be(b);
}

static int cmp(const U256& a, const U256& b) {
    // Starts at the most significant limb, so the first difference decides.
    for (int i = 7; i >= 0; i--)
        if (a.v[i] != b.v[i]) return a.v[i] < b.v[i] ? -1 : 1;
    return 0;
}

static bool is_zero(const U256& a) {
    for (uint32_t x : a.v)
        if (x) return false;
    return true;
}

// Returns the carry out of bit 256. r may be a or b itself, because each limb is read before it is
// written; add_mod, sub_mod and mul_mod depend on that, here and in sub_raw.
static uint32_t add_raw(U256& r, const U256& a, const U256& b) {
    uint64_t c = 0;
    for (int i = 0; i < 8; i++) {
        c += (uint64_t)a.v[i] + b.v[i];
        r.v[i] = (uint32_t)c;
        c >>= 32;
    }
    return (uint32_t)c;
}

static uint32_t sub_raw(U256& r, const U256& a, const U256& b) {
    int64_t c = 0;
    for (int i = 0; i < 8; i++) {
        c += (int64_t)a.v[i] - b.v[i];
        r.v[i] = (uint32_t)c;
        // The shift keeps the sign, so c is 0 or -1, the borrow for the next limb. For 0 - 1, c is
        // -1, the limb becomes ffffffff and -1 is carried on.
        c >>= 32;
    }
    return c ? 1 : 0;
}

static U256 add_mod(const U256& a, const U256& b, const U256& m) {
    U256 r;
    uint32_t carry = add_raw(r, a, b);
    // With a and b below m the sum is below 2m, so one subtraction is enough: 5 + 6 modulo 7 is 11
    // - 7 = 4. A carry means the sum passed 2^256; the borrow of the subtraction cancels it.
    if (carry || cmp(r, m) >= 0) sub_raw(r, r, m);
    return r;
}

static U256 sub_mod(const U256& a, const U256& b, const U256& m) {
    U256 r;
    // A borrow means the result wrapped below zero, and adding m wraps it back: 3 - 5 modulo 7
    // gives 5.
    if (sub_raw(r, a, b)) add_raw(r, r, m);
    return r;
}

static U256 mul_mod(const U256& a, const U256& b, const U256& m) {
    uint32_t t[16] = {};
    for (int i = 0; i < 8; i++) {
        uint64_t c = 0;
        for (int j = 0; j < 8; j++) {
            // This cannot overflow 64 bits: (2^32 - 1)^2 plus twice 2^32 - 1 is exactly 2^64 - 1.
            c += (uint64_t)a.v[i] * b.v[j] + t[i + j];
            t[i + j] = (uint32_t)c;
            c >>= 32;
        }
        t[i + 8] = (uint32_t)c;
    }
    // Bit by bit from the top: rem = rem * 2 + bit, less m when it reaches m.
    U256 rem = {};
    for (int bit = 511; bit >= 0; bit--) {
        // P and N both have their highest bit set, so doubling rem can pass 256 bits. The bit
        // shifted out is kept here, since cmp alone would miss it. As rem was below m, one
        // subtraction then brings it back below m.
        uint32_t top = rem.v[7] >> 31;
        for (int i = 7; i > 0; i--) rem.v[i] = rem.v[i] << 1 | rem.v[i - 1] >> 31;
        rem.v[0] = rem.v[0] << 1 | ((t[bit / 32] >> (bit % 32)) & 1);
        if (top || cmp(rem, m) >= 0) sub_raw(rem, rem, m);
    }
    return rem;
}

// Square and multiply from the top bit. For e = 5, binary 101, r goes from 1 to a, then a^2, then
// a^4 * a = a^5.
static U256 pow_mod(const U256& a, const U256& e, const U256& m) {
    U256 r = {};
    r.v[0] = 1;
    for (int bit = 255; bit >= 0; bit--) {
        r = mul_mod(r, r, m);
        if ((e.v[bit / 32] >> (bit % 32)) & 1) r = mul_mod(r, a, m);
    }
    return r;
}

// Uses Fermat's theorem: for a prime m, a^(m-2) is the inverse of a. With m = 7 and a = 3, 3^5 =
// 243 is 5 modulo 7, and 3 * 5 is 1. Both moduli used, P and N, are prime; an a of 0 has no
// inverse and gives 0.
static U256 inv_mod(const U256& a, const U256& m) {
    U256 two = {}, e;
    two.v[0] = 2;
    sub_raw(e, m, two);
    return pow_mod(a, e, m);
}

// --- the curve -------------------------------------------------------------
static U256 P, N, B, GX, GY;

// The constants are zero until this has run. Opening, finalizing and importing a key call it, so
// signing and secret agreement, which need such a key, can rely on it.
static void curve_init() {
    static bool done;
    if (done) return;
    P = from_hex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
    N = from_hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    B = from_hex("5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b");
    GX = from_hex("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296");
    GY = from_hex("4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
    done = true;
}

// A point in Jacobian form, standing for x / z^2 and y / z^3. It lets doubling and adding do
// without a costly inversion; scalar_mul inverts once at its end. When inf is set the coordinates
// mean nothing.
struct Jac {
    U256 x, y, z;
    bool inf;
};

static Jac jac_double(const Jac& p) {
    if (p.inf || is_zero(p.y)) return Jac{{}, {}, {}, true};
    U256 delta = mul_mod(p.z, p.z, P), gamma = mul_mod(p.y, p.y, P), beta = mul_mod(p.x, gamma, P);
    // Three times (x - z^2)(x + z^2) equals 3x^2 - 3z^4, a shortcut that holds because the curve's
    // coefficient of x is -3.
    U256 t = mul_mod(sub_mod(p.x, delta, P), add_mod(p.x, delta, P), P);
    U256 alpha = add_mod(add_mod(t, t, P), t, P);
    U256 beta4 = add_mod(beta, beta, P);
    beta4 = add_mod(beta4, beta4, P);
    U256 beta8 = add_mod(beta4, beta4, P);
    Jac r;
    r.inf = false;
    r.x = sub_mod(mul_mod(alpha, alpha, P), beta8, P);
    U256 yz = add_mod(p.y, p.z, P);
    // (y + z)^2 - y^2 - z^2 is 2yz, had from squares that are already known.
    r.z = sub_mod(sub_mod(mul_mod(yz, yz, P), gamma, P), delta, P);
    U256 g2 = mul_mod(gamma, gamma, P);
    U256 g8 = add_mod(g2, g2, P);
    g8 = add_mod(g8, g8, P);
    g8 = add_mod(g8, g8, P);
    r.y = sub_mod(mul_mod(alpha, sub_mod(beta4, r.x, P), P), g8, P);
    return r;
}

static Jac jac_add(const Jac& a, const Jac& b) {
    if (a.inf) return b;
    if (b.inf) return a;
    U256 z1z1 = mul_mod(a.z, a.z, P), z2z2 = mul_mod(b.z, b.z, P);
    U256 u1 = mul_mod(a.x, z2z2, P), u2 = mul_mod(b.x, z1z1, P);
    U256 s1 = mul_mod(mul_mod(a.y, b.z, P), z2z2, P), s2 = mul_mod(mul_mod(b.y, a.z, P), z1z1, P);
    U256 h = sub_mod(u2, u1, P), rr = sub_mod(s2, s1, P);
    // h is zero when both points have the same affine x. They are then either equal, which needs
    // doubling, or opposite, whose sum is infinity; the formula below would give z = 0 for both.
    if (is_zero(h)) return is_zero(rr) ? jac_double(a) : Jac{{}, {}, {}, true};
    U256 h2 = add_mod(h, h, P), i = mul_mod(h2, h2, P), j = mul_mod(h, i, P);
    rr = add_mod(rr, rr, P);
    U256 v = mul_mod(u1, i, P);
    Jac r;
    r.inf = false;
    r.x = sub_mod(sub_mod(mul_mod(rr, rr, P), j, P), add_mod(v, v, P), P);
    U256 s1j = mul_mod(s1, j, P);
    r.y = sub_mod(mul_mod(rr, sub_mod(v, r.x, P), P), add_mod(s1j, s1j, P), P);
    U256 zz = add_mod(a.z, b.z, P);
    r.z = mul_mod(sub_mod(sub_mod(mul_mod(zz, zz, P), z1z1, P), z2z2, P), h, P);
    return r;
}

// k * (x, y) in affine coordinates; false for the point at infinity.
static bool scalar_mul(const U256& k, const U256& x, const U256& y, U256* ox, U256* oy) {
    Jac acc = {{}, {}, {}, true};
    Jac base = {x, y, {}, false};
    base.z.v[0] = 1;
    // Double and add from the top bit. For k = 6, binary 110, acc becomes 1, then 2 + 1 = 3, then
    // 6 times the point. Leading zero bits just double infinity.
    for (int bit = 255; bit >= 0; bit--) {
        acc = jac_double(acc);
        if ((k.v[bit / 32] >> (bit % 32)) & 1) acc = jac_add(acc, base);
    }
    // The outputs are left untouched in this case.
    if (acc.inf) return false;
    U256 zi = inv_mod(acc.z, P), zi2 = mul_mod(zi, zi, P);
    *ox = mul_mod(acc.x, zi2, P);
    *oy = mul_mod(acc.y, mul_mod(zi2, zi, P), P);
    return true;
}

static bool on_curve(const U256& x, const U256& y) {
    // Coordinates must be reduced already; otherwise x and x + P would pass as two encodings of
    // one point.
    if (cmp(x, P) >= 0 || cmp(y, P) >= 0) return false;
    U256 three = {};
    three.v[0] = 3;
    // The right side of y^2 = x^3 - 3x + B.
    U256 rhs = add_mod(sub_mod(mul_mod(mul_mod(x, x, P), x, P), mul_mod(three, x, P), P), B, P);
    return cmp(mul_mod(y, y, P), rhs) == 0;
}

static U256 random_scalar() {
    for (;;) {
        uint8_t b[32];
        BCryptGenRandom(nullptr, b, 32, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        U256 k = from_be(b);
        // Draws again instead of reducing modulo N, so that each value from 1 to N - 1 is equally
        // likely. N is close to 2^256, so a second draw is rare.
        if (!is_zero(k) && cmp(k, N) < 0) return k;
    }
}

// --- providers, keys and secrets -------------------------------------------
enum ObjKind { OBJ_PROVIDER, OBJ_KEY, OBJ_SECRET };

// One struct stands behind each kind of handle, which is simply its address as a number. A
// provider uses only provider and a secret only secret; new Obj() zeroes the plain fields, so a
// fresh key has no private part.
struct Obj {
    ObjKind kind;
    int provider;       // 0 platform, 1 software
    std::wstring name;  // empty for an imported public key
    int alg;            // 1 ECDSA, 2 ECDH
    bool has_private;
    // d is the private scalar and (qx, qy) the public point, d times the base point. An imported
    // key has only the point.
    U256 d, qx, qy;
    uint8_t secret[32];
};

// Each character of the name becomes four hex digits, "ab" giving 00610062, so a name with
// backslashes still makes one valid file name and different names never share a file.
static std::string key_path(int provider, const std::wstring& name) {
    char dir[1024];
    DWORD n = GetEnvironmentVariableA("ZIRK_NCRYPT_DIR", dir, sizeof(dir));
    // The call returns 0 for an unset variable and the size needed when the buffer is too small;
    // both fall back to the current directory.
    std::string p = n && n < sizeof(dir) ? std::string(dir, n) : std::string(".");
    p += provider == 0 ? "\\platform-" : "\\software-";
    for (wchar_t c : name) {
        char hex[8];
        snprintf(hex, sizeof(hex), "%04x", (unsigned)c);
        p += hex;
    }
    return p;
}

#define API extern "C" __declspec(dllexport) SECURITY_STATUS WINAPI

API NCryptOpenStorageProvider(ULONG_PTR* out, const wchar_t* name, DWORD) {
    int provider;
    // The platform provider is offered only if ZIRK_NCRYPT_TPM is set, so a test can choose
    // between a machine with it and one without.
    if (!wcscmp(name, L"Microsoft Software Key Storage Provider")) provider = 1;
    else if (!wcscmp(name, L"Microsoft Platform Crypto Provider") && getenv("ZIRK_NCRYPT_TPM")) provider = 0;
    else return k_no_provider;
    Obj* o = new Obj();
    o->kind = OBJ_PROVIDER;
    o->provider = provider;
    *out = (ULONG_PTR)o;
    return 0;
}

API NCryptOpenKey(ULONG_PTR prov, ULONG_PTR* out, const wchar_t* name, DWORD, DWORD) {
    Obj* p = (Obj*)prov;
    FILE* f = fopen(key_path(p->provider, name).c_str(), "rb");
    if (!f) return k_bad_keyset;
    // A key file is the algorithm byte, 1 or 2, followed by the 32 bytes of the private scalar.
    // The public point is not stored but computed again below.
    uint8_t b[33];
    size_t got = fread(b, 1, 33, f);
    fclose(f);
    if (got != 33) return k_bad_data;
    curve_init();
    Obj* k = new Obj();
    k->kind = OBJ_KEY;
    k->provider = p->provider;
    k->name = name;
    k->alg = b[0];
    k->has_private = true;
    k->d = from_be(b + 1);
    scalar_mul(k->d, GX, GY, &k->qx, &k->qy);
    *out = (ULONG_PTR)k;
    return 0;
}

// Makes only the handle. There is no scalar and no file until NCryptFinalizeKey, and until then
// signing and agreement refuse the key.
API NCryptCreatePersistedKey(ULONG_PTR prov, ULONG_PTR* out, const wchar_t* alg, const wchar_t* name, DWORD, DWORD) {
    Obj* p = (Obj*)prov;
    int a = !wcscmp(alg, L"ECDSA_P256") ? 1 : !wcscmp(alg, L"ECDH_P256") ? 2 : 0;
    if (!a) return k_not_supported;
    Obj* k = new Obj();
    k->kind = OBJ_KEY;
    k->provider = p->provider;
    k->name = name;
    k->alg = a;
    *out = (ULONG_PTR)k;
    return 0;
}

API NCryptFinalizeKey(ULONG_PTR key, DWORD) {
    Obj* k = (Obj*)key;
    curve_init();
    k->d = random_scalar();
    scalar_mul(k->d, GX, GY, &k->qx, &k->qy);
    k->has_private = true;
    uint8_t b[33];
    b[0] = (uint8_t)k->alg;
    to_be(k->d, b + 1);
    FILE* f = fopen(key_path(k->provider, k->name).c_str(), "wb");
    if (!f) return k_bad_keyset;
    fwrite(b, 1, 33, f);
    fclose(f);
    return 0;
}

API NCryptGetProperty(ULONG_PTR h, const wchar_t* prop, BYTE* out, DWORD cb, DWORD* got, DWORD) {
    Obj* k = (Obj*)h;
    if (k->kind != OBJ_KEY || wcscmp(prop, L"Algorithm Name")) return k_not_supported;
    const wchar_t* name = k->alg == 1 ? L"ECDSA_P256" : L"ECDH_P256";
    // In bytes with the terminator: 22 for ECDSA_P256, 20 for ECDH_P256. It is reported before the
    // size check, so a caller can learn it from a refusal.
    DWORD need = (DWORD)(wcslen(name) + 1) * 2;
    *got = need;
    if (cb < need) return k_buffer_too_small;
    memcpy(out, name, need);
    return 0;
}

API NCryptExportKey(ULONG_PTR key, ULONG_PTR, const wchar_t* type, void*, BYTE* out, DWORD cb, DWORD* got, DWORD) {
    Obj* k = (Obj*)key;
    if (wcscmp(type, L"ECCPUBLICBLOB")) return k_not_supported;
    *got = 72;
    if (cb < 72) return k_buffer_too_small;
    // The 72 bytes are this magic, the coordinate size, then x and y of 32 bytes each.
    uint32_t magic = k->alg == 1 ? 0x31534345 : 0x314B4345;  // "ECS1" / "ECK1"
    memcpy(out, &magic, 4);
    uint32_t size = 32;
    memcpy(out + 4, &size, 4);
    to_be(k->qx, out + 8);
    to_be(k->qy, out + 40);
    return 0;
}

API NCryptSignHash(ULONG_PTR key, void*, BYTE* hash, DWORD cbhash, BYTE* sig, DWORD cbsig, DWORD* got, DWORD) {
    Obj* k = (Obj*)key;
    if (k->alg != 1 || !k->has_private || cbhash != 32) return k_not_supported;
    *got = 64;
    if (cbsig < 64) return k_buffer_too_small;
    U256 h = from_be(hash);
    // A 32-byte hash is below 2N, so one subtraction reduces it fully. The same holds for the x
    // coordinate below.
    if (cmp(h, N) >= 0) sub_raw(h, h, N);
    for (;;) {
        // Each signature needs a fresh random kk: two signatures sharing one would give away the
        // private key. As kk lies between 1 and N - 1, the product is never infinity.
        U256 kk = random_scalar(), rx, ry;
        scalar_mul(kk, GX, GY, &rx, &ry);
        U256 r = rx;
        if (cmp(r, N) >= 0) sub_raw(r, r, N);
        if (is_zero(r)) continue;
        // s = (h + r * d) / kk modulo N. The signature is r and s as two plain 32-byte numbers.
        U256 s = mul_mod(inv_mod(kk, N), add_mod(h, mul_mod(r, k->d, N), N), N);
        if (is_zero(s)) continue;
        to_be(r, sig);
        to_be(s, sig + 32);
        return 0;
    }
}

API NCryptImportKey(ULONG_PTR prov, ULONG_PTR, const wchar_t* type, void*, ULONG_PTR* out, BYTE* data, DWORD cb, DWORD) {
    if (wcscmp(type, L"ECCPUBLICBLOB") || cb != 72) return k_bad_data;
    curve_init();
    Obj* k = new Obj();
    k->kind = OBJ_KEY;
    k->provider = ((Obj*)prov)->provider;
    // Imported points serve only as the other side of an agreement, so the key is always ECDH and
    // has_private stays false.
    k->alg = 2;
    k->qx = from_be(data + 8);
    k->qy = from_be(data + 40);
    // A point off the curve is no public key.
    if (!on_curve(k->qx, k->qy)) {
        delete k;
        return k_bad_data;
    }
    *out = (ULONG_PTR)k;
    return 0;
}

API NCryptSecretAgreement(ULONG_PTR priv, ULONG_PTR pub, ULONG_PTR* out, DWORD) {
    Obj* a = (Obj*)priv;
    Obj* b = (Obj*)pub;
    if (a->alg != 2 || !a->has_private) return k_not_supported;
    U256 sx, sy;
    // Both sides reach the same point, since a * (b * G) equals b * (a * G); only its x coordinate
    // becomes the secret.
    if (!scalar_mul(a->d, b->qx, b->qy, &sx, &sy)) return k_bad_data;
    Obj* s = new Obj();
    s->kind = OBJ_SECRET;
    to_be(sx, s->secret);
    *out = (ULONG_PTR)s;
    return 0;
}

API NCryptDeriveKey(ULONG_PTR secret, const wchar_t* kdf, void*, BYTE* out, DWORD cb, DWORD* got, DWORD) {
    Obj* s = (Obj*)secret;
    if (wcscmp(kdf, L"TRUNCATE")) return k_not_supported;
    *got = 32;
    if (cb < 32) return k_buffer_too_small;
    // The raw secret comes least significant byte first.
    for (int i = 0; i < 32; i++) out[i] = s->secret[31 - i];
    return 0;
}

// The handle is freed even when the file could not be deleted, so it must not be used or passed to
// NCryptFreeObject afterwards.
API NCryptDeleteKey(ULONG_PTR key, DWORD) {
    Obj* k = (Obj*)key;
    int rc = DeleteFileA(key_path(k->provider, k->name).c_str()) ? 0 : 1;
    delete k;
    return rc ? k_bad_keyset : 0;
}

// Frees the handle only; a key's file stays, and NCryptOpenKey finds it again.
API NCryptFreeObject(ULONG_PTR h) {
    delete (Obj*)h;
    return 0;
}
