// The image library's exports: the choice of codec by content, by file-name
// extension or by encoder number, and whole-file reading and writing.
#include "image.h"

#include "image_bmp.h"
#include "image_jpeg.h"
#include "image_kelo.h"
#include "image_png.h"
#include "image_sys.h"
#include "image_tga.h"
#include "image_webp.h"

// Picks a codec for a block of bytes, a path or an encoder number, and runs it. Loading reads the
// file whole, tries the content tests in table order, and turns to the path's suffix only when
// that gave no pixels; decoding from memory has the content alone to go by. Saving runs the other
// way: suffix to encoder number, then the encoder switch, then the write. The tables are constant
// and no state is kept between calls, so there is no set-up step. Blocks handed out belong to the
// caller, who gives them back through the free functions.
typedef bool (*SniffFn)(const u8 *bytes, u32 length);
typedef PixelBuffer (*DecodeFn)(const u8 *bytes, u32 length, i32 *out_width, i32 *out_height);

// Fits jpeg_decode to the DecodeFn shape, so that an error shows up as a null buffer like a
// failure of the other codecs.
static PixelBuffer jpeg_decode_or_null(const u8 *bytes, u32 length, i32 *out_width, i32 *out_height) {
    JpegResult r = jpeg_decode(bytes, length, out_width, out_height);
    return r.error ? nullptr : r.pixels;
}

// Content tests in the order they are tried; the first that passes decides.
struct Format {
    SniffFn sniff;
    DecodeFn decode;
};
static const Format k_formats[] = {
    {bmp_sniff, bmp_decode},   {png_sniff, png_decode},   {jpeg_sniff, jpeg_decode_or_null},
    {kelo_sniff, kelo_decode}, {webp_sniff, webp_decode}, {tga_sniff, tga_decode},
};

// The result points into the constant table, so there is nothing to free; null means that no test
// passed.
static const Format *format_of(const u8 *bytes, u32 length) {
    for (const Format &f : k_formats)
        if (f.sniff(bytes, length)) return &f;
    return nullptr;
}

// Extension rules: byte-for-byte suffixes, only the listed lower and upper forms.
struct ExtDecoder {
    const char *suffix;
    DecodeFn decode;
};
// Each suffix starts with its only dot, so no entry is the tail of another and the order here does
// not affect the match. ".jpg" does not cover ".jpeg", and a mixed form such as ".Png" matches
// nothing.
static const ExtDecoder k_ext_decoders[] = {
    {".bmp", bmp_decode},   {".BMP", bmp_decode},   {".png", png_decode},
    {".PNG", png_decode},   {".jpg", jpeg_decode_or_null},  {".JPG", jpeg_decode_or_null},
    {".jpeg", jpeg_decode_or_null}, {".JPEG", jpeg_decode_or_null}, {".kl3", kelo_decode},
    {".KL3", kelo_decode},  {".kl4", kelo_decode},  {".KL4", kelo_decode},
    {".webp", webp_decode}, {".WEBP", webp_decode}, {".tga", tga_decode},
    {".TGA", tga_decode},
};

struct ExtEncoder {
    const char *suffix;
    ImageEncodeType type;
};
// There is no JPEG or WebP row, so such paths can be loaded but not saved. IMAGE_ENCODE_KELO4CM
// has no suffix either and is reached only by its number.
static const ExtEncoder k_ext_encoders[] = {
    {".bmp", IMAGE_ENCODE_BMP},   {".BMP", IMAGE_ENCODE_BMP},   {".png", IMAGE_ENCODE_PNG},
    {".PNG", IMAGE_ENCODE_PNG},   {".kl3", IMAGE_ENCODE_KELO3}, {".KL3", IMAGE_ENCODE_KELO3},
    {".kl4", IMAGE_ENCODE_KELO4}, {".KL4", IMAGE_ENCODE_KELO4}, {".tga", IMAGE_ENCODE_TGA},
    {".TGA", IMAGE_ENCODE_TGA},
};

static bool path_ends_with(const char *path, const char *suffix) {
    return bytes_ends_with(cstr_view(path), cstr_view(suffix));
}

static u8 *read_file(const char *path, u32 *out_length) {
    u32 size = 0;
    SysFile *f = sys_open_read(path, &size);
    if (!f) return nullptr;
    // An empty file gives null, just as one that cannot be opened does, so callers never see a
    // block of zero length.
    u8 *bytes = size ? (u8 *)rt_try_alloc(size, nullptr) : nullptr;
    // The length is the count sys_read returns, not the size reported on opening, so decoders are
    // told only of bytes that were read.
    if (bytes) *out_length = sys_read(f, bytes, size);
    sys_close(f);
    return bytes;
}

static bool write_file(const char *path, const u8 *bytes, u32 length) {
    SysFile *f = sys_open_write(path);
    if (!f) return false;
    u32 done = sys_write(f, bytes, length);
    sys_close(f);
    return done == length;
}

extern "C" {

PixelBuffer image_load(const char *path, int32_t *out_width, int32_t *out_height) {
    u32 length = 0;
    u8 *bytes = read_file(path, &length);
    if (!bytes) return nullptr;
    PixelBuffer pixels = nullptr;
    if (const Format *f = format_of(bytes, length)) pixels = f->decode(bytes, length, out_width, out_height);
    // Reached both when no content test passed and when the chosen decoder failed. In the second
    // case the suffix may name the same decoder, which then runs again on the same bytes.
    if (!pixels) {
        for (const ExtDecoder &e : k_ext_decoders) {
            if (path_ends_with(path, e.suffix)) {
                pixels = e.decode(bytes, length, out_width, out_height);
                // One suffix match ends the search even if its decoder fails too.
                break;
            }
        }
    }
    // The file bytes go on success and failure alike, so a decoder must return a block of its own
    // and never a pointer into its input.
    rt_free(bytes, length);
    return pixels;
}

PixelBuffer image_load_bmp(const char *path, int32_t *out_width, int32_t *out_height) {
    return image_load(path, out_width, out_height);
}

PixelBuffer image_decode(const uint8_t *bytes, uint64_t length, int32_t *out_width, int32_t *out_height) {
    *out_width = 0;
    *out_height = 0;
    // Codecs take a 32-bit length. Without the upper bound a length of 2^32 + 10 would be cut to
    // 10 by the casts below.
    if (!bytes || length == 0 || length >= (u64(1) << 32)) return nullptr;
    const Format *f = format_of(bytes, (u32)length);
    if (!f) return nullptr;
    PixelBuffer pixels = f->decode(bytes, (u32)length, out_width, out_height);
    if (!pixels) *out_width = 1;
    return pixels;
}

uint8_t *image_encode_quality(ImageEncodeType type, int64_t quality, const uint32_t *pixels,
                              uint32_t width, uint32_t height, uint64_t *out_length) {
    *out_length = 0;
    if (!pixels || width == 0 || height == 0) return nullptr;
    // Clamped while still 64-bit and signed: 250 becomes 100 and -5 becomes 0, whereas casting
    // first would turn -5 into a huge number.
    u32 q = quality > 100 ? 100 : quality < 0 ? 0 : (u32)quality;
    u32 length = 0;
    u8 *out = nullptr;
    switch (type) {
    case IMAGE_ENCODE_BMP: out = bmp_encode(pixels, width, height, &length); break;
    case IMAGE_ENCODE_PNG:
        out = q == 0 ? png_encode_stored(pixels, width, height, &length)
                     : png_encode(pixels, width, height, q, &length);
        break;
    case IMAGE_ENCODE_KELO3: out = kelo_encode_v3(pixels, width, height, &length); break;
    case IMAGE_ENCODE_KELO4: out = kelo_encode_v4(pixels, width, height, q ? q : 50, 0, &length); break;
    case IMAGE_ENCODE_KELO4CM: out = kelo_encode_v4(pixels, width, height, q ? q : 90, 4, &length); break;
    case IMAGE_ENCODE_TGA: out = tga_encode(pixels, width, height, q > 0 ? 1 : 0, &length); break;
    default: return nullptr;
    }
    if (out) *out_length = length;
    return out;
}

uint8_t *image_encode(ImageEncodeType type, const uint32_t *pixels, uint32_t width, uint32_t height,
                      uint64_t *out_length) {
    // Quality 0 picks each type's default: stored PNG, TGA without run-length, 50 for kelo version
    // 4.
    return image_encode_quality(type, 0, pixels, width, height, out_length);
}

int64_t image_save(const char *path, const uint32_t *pixels, uint32_t width, uint32_t height) {
    if (!pixels || width == 0 || height == 0) return 0;
    // Matches no encoder number, so an unlisted suffix falls to the switch's default and the save
    // returns 0.
    ImageEncodeType type = -1;
    for (const ExtEncoder &e : k_ext_encoders) {
        if (path_ends_with(path, e.suffix)) {
            type = e.type;
            break;
        }
    }
    u64 length = 0;
    // Encoding comes before the file is opened, so a failed encode leaves whatever is at the path
    // untouched.
    u8 *bytes = image_encode(type, pixels, width, height, &length);
    if (!bytes) return 0;
    bool ok = write_file(path, bytes, (u32)length);
    rt_free(bytes, (i64)length);
    return ok ? 1 : 0;
}

int64_t image_free(void *buffer) {
    rt_free(buffer, 0);
    return 0;
}

int64_t image_free_pixels(PixelBuffer pixels, uint32_t width, uint32_t height) {
    // Widened before multiplying: 65536 x 65536 pixels would wrap to 0 in 32 bits.
    rt_free(pixels, (i64)((u64)width * height * 4));
    return 0;
}

int64_t image_free_buf(uint8_t *buffer, uint64_t length) {
    rt_free(buffer, (i64)length);
    return 0;
}

}  // extern "C"
