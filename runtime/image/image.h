// picture100: the image library's exported interface.
//
// Programs hand the library the bytes of an image file (or its UTF-8 path) and
// get back a pixel buffer, or hand it a pixel buffer and get back the bytes of
// an image file. Every buffer the library returns is a block of its own
// allocator (image_rt.h) and goes back through one of the three free exports.
// Failures come back only as null or 0; there are no error codes.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#define PICTURE_EXPORT __declspec(dllexport)
#else
#define PICTURE_EXPORT __attribute__((visibility("default")))
#endif

// A pixel buffer: width x height pixels of 32 bits, rows top to bottom, each
// row left to right, no padding. A pixel is (A << 24) | (R << 16) | (G << 8) | B,
// so its bytes in memory are B, G, R, A; colours are not premultiplied.
typedef uint32_t *PixelBuffer;

// Encoder numbers of image_encode / image_encode_quality; any other value
// selects no encoder.
typedef int64_t ImageEncodeType;
enum {
    IMAGE_ENCODE_BMP = 0,      // 24-bit BMP; quality ignored
    IMAGE_ENCODE_PNG = 1,      // quality 0: stored PNG, 1..100: compressed
    IMAGE_ENCODE_KELO3 = 2,    // kelo version 3; quality ignored
    IMAGE_ENCODE_KELO4 = 3,    // kelo version 4; quality 0 means 50
    IMAGE_ENCODE_KELO4CM = 4,  // kelo version 4, context-mixing mode; 0 means 90
    IMAGE_ENCODE_TGA = 5,      // 32-bit TGA; quality above 0 turns run-length on
};

#ifdef __cplusplus
extern "C" {
#endif

// Reads the file at the NUL-terminated UTF-8 path whole and decodes it by
// content, then by the path's extension. Width and height are written only on
// success.
PICTURE_EXPORT PixelBuffer image_load(const char *path, int32_t *out_width, int32_t *out_height);
// A plain forward to image_load: reads every supported format.
PICTURE_EXPORT PixelBuffer image_load_bmp(const char *path, int32_t *out_width, int32_t *out_height);
// Encodes by the path's extension with the type's default quality and writes
// the file in one write: 1 when it was written in full, else 0.
PICTURE_EXPORT int64_t image_save(const char *path, const uint32_t *pixels, uint32_t width,
                                  uint32_t height);
// Decodes file bytes by content. Width and height are set to 0 first; a null
// result with width 1 means the bytes were recognised but could not be decoded.
PICTURE_EXPORT PixelBuffer image_decode(const uint8_t *bytes, uint64_t length, int32_t *out_width,
                                        int32_t *out_height);
// The encoded file's bytes (length through out_length, set to 0 first) or null.
PICTURE_EXPORT uint8_t *image_encode(ImageEncodeType type, const uint32_t *pixels, uint32_t width,
                                     uint32_t height, uint64_t *out_length);
PICTURE_EXPORT uint8_t *image_encode_quality(ImageEncodeType type, int64_t quality,
                                             const uint32_t *pixels, uint32_t width,
                                             uint32_t height, uint64_t *out_length);
// Each returns a buffer of the library (or null, ignored) to its allocator and
// returns 0; the sizes take no part in freeing.
PICTURE_EXPORT int64_t image_free(void *buffer);
PICTURE_EXPORT int64_t image_free_pixels(PixelBuffer pixels, uint32_t width, uint32_t height);
PICTURE_EXPORT int64_t image_free_buf(uint8_t *buffer, uint64_t length);

#ifdef __cplusplus
}  // extern "C"
#endif
