// libFuzzer target: any byte string through the inflater in each framing,
// whole and in pieces of a size the input picks. Neither may crash, hang or
// produce more than max_out; both must agree; and whatever the compressor
// makes of the bytes must inflate back to them.
#include <cstdlib>
#include <cstring>

#include "image_deflate.h"
#include "image_inflate.h"

static const i64 k_max_out = 1 << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    u8 format = data[0] % 3;
    size_t piece = 1 + (data[0] >> 2) * 37;
    const u8 *in = data + 1;
    size_t n = size - 1;

    ByteVec whole = bytevec_new();
    CompressError e = inflate(in, n, format, k_max_out, &whole);
    if (e == COMPRESS_OK && whole.length > k_max_out) abort();

    // The same bytes in pieces through one Inflater.
    Inflater f;
    inflater_new(&f, format);
    static u8 buf[1 << 16];
    i64 produced = 0;
    bool same = true;
    for (size_t at = 0; at < n;) {
        size_t k = n - at < piece ? n - at : piece;
        u64 taken = 0;
        if (inflater_write(&f, in + at, k, &taken) != COMPRESS_OK) break;
        at += taken;
        u64 got;
        while ((got = inflater_read(&f, buf, sizeof buf)) > 0) {
            if (e == COMPRESS_OK && (produced + (i64)got > whole.length || memcmp(whole.data + produced, buf, got) != 0))
                same = false;
            produced += (i64)got;
            if (produced > k_max_out) break;
        }
        if (produced > k_max_out || (taken == 0 && f.failed)) break;
    }
    if (e == COMPRESS_OK && (!same || produced != whole.length || !inflater_is_done(&f))) abort();
    inflater_free(&f);
    bytevec_release(&whole);

    // Round trip through the compressor.
    ByteVec z, back;
    i64 level = 1 + (n % 9);
    if (deflate(in, n, level, format, &z) != COMPRESS_OK) abort();
    if (inflate(z.data, (u64)z.length, format, (i64)n, &back) != COMPRESS_OK) abort();
    if ((size_t)back.length != n || (n && memcmp(back.data, in, n) != 0)) abort();
    bytevec_release(&z);
    bytevec_release(&back);
    return 0;
}
