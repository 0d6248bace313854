// zirk-dev image decode|encode, deflate and inflate: the image library and its
// compression through the command line, for tests and by hand.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dev.h"
#include "front/sys.h"
#include "image.h"
#include "image_deflate.h"
#include "image_inflate.h"

// Runs the image library and its compressor over whole files, with exit code 2 for bad usage or
// files that cannot be read or written, 1 when the codec refuses the data, and 0 on success. Each
// subcommand checks its arguments, reads the input into memory, makes one library call, frees the
// input and hands the result to write_bytes. Raw pixels, as decode writes them and encode reads
// them, take four bytes each with no header. The size therefore travels apart from them: decode
// prints it and encode takes it as arguments.
static int usage_of(const char *usage) {
    fprintf(stderr, "usage: zirk-dev %s\n", usage);
    return 2;
}

static bool write_bytes(const char *path, const void *bytes, u64 len) {
    FILE *f = zirk_fopen(path, "wb");
    if (!f) {
        fprintf(stderr, "zirk-dev: cannot write '%s'\n", path);
        return false;
    }
    // An empty result skips fwrite, so bytes may be null when len is 0.
    bool ok = (len == 0 || fwrite(bytes, 1, len, f) == len);
    // fclose stands first so that the file is closed even after a short write; its own result
    // matters because buffered bytes may fail only at that point.
    ok = (fclose(f) == 0) && ok;
    if (!ok) fprintf(stderr, "zirk-dev: cannot write '%s'\n", path);
    return ok;
}

// Accepts plain decimal digits: no sign, space or empty string. The bound on v is tested before
// the multiplication, so v * 10 + 9 cannot wrap. *out is written only on success.
static bool parse_u64(const char *s, u64 *out) {
    if (!*s) return false;
    u64 v = 0;
    for (; *s; s++) {
        if (*s < '0' || *s > '9' || v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + (u64)(*s - '0');
    }
    *out = v;
    return true;
}

static bool parse_i64(const char *s, i64 *out) {
    bool neg = *s == '-';
    u64 v = 0;
    // The magnitude is parsed without its sign and capped at INT64_MAX, so the negation cannot
    // overflow. "-5" gives v = 5, then -5.
    if (!parse_u64(neg ? s + 1 : s, &v) || v > (u64)INT64_MAX) return false;
    *out = neg ? -(i64)v : (i64)v;
    return true;
}

// The position of a name is the type number given to the encoder, so "tga" means 5. Reordering the
// list changes what the names select.
static const char *const k_type_names[] = {"bmp", "png", "kelo3", "kelo4", "kelo4cm", "tga"};

static bool parse_type(const char *s, ImageEncodeType *out) {
    for (i64 i = 0; i < (i64)ZIRK_COUNTOF(k_type_names); i++) {
        if (strcmp(s, k_type_names[i]) == 0) {
            *out = i;
            return true;
        }
    }
    // Any other integer goes through as it is, which lets a test try type numbers that have no
    // name here.
    return parse_i64(s, out);
}

static int image_decode_cmd(int argc, char **argv) {
    const char *usage = "image decode FILE OUT";
    if (argc != 3) return usage_of(usage);
    u64 len = 0;
    char *bytes = dev_read_file(argv[1], &len);
    if (!bytes) return 2;
    i32 w = 0, h = 0;
    PixelBuffer px = image_decode((const u8 *)bytes, len, &w, &h);
    free(bytes);
    // With no pixels returned, w tells the two failures apart: 1 means that the format was
    // recognised.
    if (!px) {
        fprintf(stderr, "zirk-dev: %s: %s\n", argv[1],
                w == 1 ? "recognised but could not be decoded" : "not a recognised image");
        return 1;
    }
    // The product is formed in 64 bits: 40000 x 40000 x 4 is 6400000000, which 32 bits cannot
    // hold.
    bool ok = write_bytes(argv[2], px, (u64)(u32)w * (u32)h * 4);
    image_free_pixels(px, (u32)w, (u32)h);
    if (!ok) return 2;
    printf("%d %d\n", w, h);
    return 0;
}

static int image_encode_cmd(int argc, char **argv) {
    const char *usage = "image encode TYPE IN WIDTH HEIGHT OUT [--quality Q]";
    // The count includes the word "encode": 6 without the quality, 8 with it. --quality is
    // accepted only after OUT, and quality stays 0 when it is absent.
    if (argc != 6 && argc != 8) return usage_of(usage);
    ImageEncodeType type = 0;
    u64 w = 0, h = 0;
    i64 quality = 0;
    if (!parse_type(argv[1], &type) || !parse_u64(argv[3], &w) || !parse_u64(argv[4], &h) ||
        w > UINT32_MAX || h > UINT32_MAX)
        return usage_of(usage);
    if (argc == 8 && (strcmp(argv[6], "--quality") != 0 || !parse_i64(argv[7], &quality)))
        return usage_of(usage);
    u64 len = 0;
    char *bytes = dev_read_file(argv[2], &len);
    if (!bytes) return 2;
    // The input has no header to check against, so its length must match the stated size exactly:
    // 2 x 3 pixels need 24 bytes.
    if (len != w * h * 4) {
        fprintf(stderr, "zirk-dev: %s holds %llu bytes, not %llu x %llu x 4\n", argv[2],
                (unsigned long long)len, (unsigned long long)w, (unsigned long long)h);
        free(bytes);
        return 2;
    }
    u64 out_len = 0;
    u8 *out = image_encode_quality(type, quality, (const u32 *)bytes, (u32)w, (u32)h, &out_len);
    free(bytes);
    if (!out) {
        fprintf(stderr, "zirk-dev: the encoder gave no file\n");
        return 1;
    }
    bool ok = write_bytes(argv[5], out, out_len);
    image_free_buf(out, out_len);
    return ok ? 0 : 2;
}

int dev_image(int argc, char **argv) {
    // The shifted argv puts the subcommand's own name at index 0, so its operands start at 1.
    if (argc >= 2 && strcmp(argv[1], "decode") == 0) return image_decode_cmd(argc - 1, argv + 1);
    if (argc >= 2 && strcmp(argv[1], "encode") == 0) return image_encode_cmd(argc - 1, argv + 1);
    return usage_of("image decode FILE OUT | image encode TYPE IN WIDTH HEIGHT OUT [--quality Q]");
}

// Options shared by deflate and inflate: [--level N] (deflate only), [--zlib|--gzip].
struct StreamArgs {
    i64 level;
    u8 format;
    const char *in;
    const char *out;
};

// Options come before IN and OUT. The first argument without "--" ends them, and exactly two must
// then remain. A repeated --level keeps the last value; its range is not checked here but left to
// deflate, which has an error for it.
static bool parse_stream_args(int argc, char **argv, bool level_ok, StreamArgs *a) {
    a->level = 6;
    a->format = COMPRESS_RAW;
    int i = 1;
    bool framed = false;  // --zlib and --gzip exclude each other
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        bool zlib = strcmp(argv[i], "--zlib") == 0, gzip = strcmp(argv[i], "--gzip") == 0;
        if ((zlib || gzip) && framed) return false;
        if (zlib || gzip) {
            a->format = zlib ? COMPRESS_ZLIB : COMPRESS_GZIP;
            framed = true;
        } else if (level_ok && strcmp(argv[i], "--level") == 0 && i + 1 < argc && parse_i64(argv[i + 1], &a->level)) i++;
        else return false;
    }
    if (argc - i != 2) return false;
    a->in = argv[i];
    a->out = argv[i + 1];
    return true;
}

// Indexed directly by CompressError, so the order must follow that enum.
static const char *const k_errors[] = {
    "", "corrupt input", "checksum mismatch", "truncated input", "output too large", "level outside 1..9",
};

int dev_deflate(int argc, char **argv) {
    StreamArgs a;
    if (!parse_stream_args(argc, argv, true, &a)) return usage_of("deflate [--level N] [--zlib|--gzip] IN OUT");
    u64 len = 0;
    char *bytes = dev_read_file(a.in, &len);
    if (!bytes) return 2;
    ByteVec out;
    CompressError e = deflate((const u8 *)bytes, len, a.level, a.format, &out);
    free(bytes);
    if (e != COMPRESS_OK) {
        fprintf(stderr, "zirk-dev: deflate: %s\n", k_errors[e]);
        return 1;
    }
    bool ok = write_bytes(a.out, out.data, (u64)out.length);
    bytevec_release(&out);
    return ok ? 0 : 2;
}

int dev_inflate(int argc, char **argv) {
    StreamArgs a;
    if (!parse_stream_args(argc, argv, false, &a)) return usage_of("inflate [--zlib|--gzip] IN OUT");
    u64 len = 0;
    char *bytes = dev_read_file(a.in, &len);
    if (!bytes) return 2;
    ByteVec out;
    CompressError e = inflate((const u8 *)bytes, len, a.format, INT64_MAX / 2, &out);
    free(bytes);
    if (e != COMPRESS_OK) {
        fprintf(stderr, "zirk-dev: inflate: %s: %s\n", a.in, k_errors[e]);
        return 1;
    }
    bool ok = write_bytes(a.out, out.data, (u64)out.length);
    bytevec_release(&out);
    return ok ? 0 : 2;
}
