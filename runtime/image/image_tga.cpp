// TGA reader (colour-mapped, true-colour and grey, raw or run-length, TGA 2.0
// footer and extension area) and 32-bit writer.
#include "image_tga.h"

// Decodes TGA files into 32-bit pixels with alpha in the top byte, and encodes such pixels as TGA.
// tga_parse_header does the checks shared by tga_sniff and tga_decode: once it succeeds, the
// colour map lies inside the file with at least one byte after it. tga_decode then settles the
// alpha rule from the footer, checks run-length packets, builds the palette and fills the pixels
// in file order. tga_encode builds the file in a worst-case buffer and copies it into a block of
// exact length.
static u32 rd16(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8; }
static u32 rd32(const u8 *p) { return rd16(p) | rd16(p + 2) << 16; }

struct TgaHeader {
    u32 image_type;
    u32 cmap_first;
    u32 cmap_length;
    u32 cmap_entry_size;
    u32 width;
    u32 height;
    u32 depth;
    u32 descriptor;
    u64 cmap_offset;
    u64 data_offset;
};

static bool tga_parse_header(const u8 *bytes, i64 length, TgaHeader *h) {
    if (!bytes || length < 18) return false;
    u32 id_length = bytes[0];
    u32 cmap_type = bytes[1];
    h->image_type = bytes[2];
    h->cmap_first = rd16(bytes + 3);
    h->cmap_length = rd16(bytes + 5);
    h->cmap_entry_size = bytes[7];
    h->width = rd16(bytes + 12);
    h->height = rd16(bytes + 14);
    h->depth = bytes[16];
    h->descriptor = bytes[17];
    if (cmap_type > 1) return false;
    u32 base = h->image_type & 7;
    // Accepts 1 to 3 (raw) and 9 to 11 (run-length). Type 10 has base 2 and equals 2 + 8; type 18
    // also has base 2 but matches neither form.
    if ((h->image_type != base && h->image_type != base + 8) || base < 1 || base > 3) return false;
    if (base == 1 && cmap_type != 1) return false;
    if (cmap_type == 1) {
        u32 e = h->cmap_entry_size;
        if (e != 15 && e != 16 && e != 24 && e != 32) return false;
        if (h->cmap_length == 0 || h->cmap_first + h->cmap_length > 65536) return false;
    } else if (h->cmap_length != 0 || h->cmap_entry_size != 0) {
        return false;
    }
    u32 d = h->depth;
    if (base == 1 && d != 8 && d != 16) return false;
    if (base == 2 && d != 15 && d != 16 && d != 24 && d != 32) return false;
    if (base == 3 && d != 8 && d != 16) return false;
    if (h->descriptor & 0xC0) return false;
    if (h->width == 0 || h->height == 0) return false;
    h->cmap_offset = 18 + id_length;
    // Entry bits round up to whole bytes, so 15-bit entries take 2. With no id field, 256 entries
    // of 24 bits put the pixels at 18 + 768 = 786.
    h->data_offset = h->cmap_offset + (u64)h->cmap_length * ((h->cmap_entry_size + 7) / 8);
    if (h->data_offset >= (u64)length) return false;
    u64 b = (d + 7) / 8;
    u64 r = (u64)length - h->data_offset;
    u64 count = (u64)h->width * h->height;
    // A packet takes at least b + 1 bytes and yields at most 128 pixels: 50 bytes left at 32 bits
    // allow 10 packets, so at most 1,280 pixels.
    if (h->image_type & 8) return count <= r / (b + 1) * 128;
    return count * b <= r;
}

bool tga_sniff(const u8 *bytes, u32 length) {
    TgaHeader h;
    return tga_parse_header(bytes, length, &h);
}

static bool tga_has_footer(const u8 *bytes, i64 length) {
    // 44 is the 18-byte header plus the 26-byte footer, which also keeps length - 26 from going
    // below the header.
    return length >= 44 && memcmp(bytes + length - 18, "TRUEVISION-XFILE", 16) == 0 &&
           bytes[length - 2] == '.' && bytes[length - 1] == 0;
}

static u32 tga_read_pixel(const u8 *p, u32 depth, bool grey, bool alpha) {
    if (grey) return 0xFF000000u | (u32)p[0] * 0x010101u;
    if (depth == 15 || depth == 16) {
        u32 w = rd16(p);
        // Scales 5 bits to 8, rounding down: 31 gives 255 and 16 gives 131.
        u32 r = ((w >> 10) & 31) * 255 / 31, g = ((w >> 5) & 31) * 255 / 31, b = (w & 31) * 255 / 31;
        u32 a = (alpha && depth == 16 && !(w & 0x8000)) ? 0 : 255;
        return a << 24 | r << 16 | g << 8 | b;
    }
    u32 a = (depth == 32 && alpha) ? p[3] : 255;
    return a << 24 | (u32)p[2] << 16 | (u32)p[1] << 8 | p[0];
}

// Divides each colour channel by alpha, rounding to nearest: 64 at alpha 128 gives (16320 + 64) /
// 128 = 128. A channel above its alpha would pass 255 and is clamped. Alpha 0 returns early,
// before the division.
static u32 tga_unpremultiply(u32 px) {
    u32 a = px >> 24;
    if (a == 255) return px;
    if (a == 0) return 0;
    u32 out = a << 24;
    for (int s = 0; s < 24; s += 8) {
        u32 c = ((px >> s) & 255) * 255 + a / 2;
        c /= a;
        out |= (c > 255 ? 255 : c) << s;
    }
    return out;
}

PixelBuffer tga_decode(const u8 *bytes, u32 length, i32 *out_width, i32 *out_height) {
    TgaHeader h;
    if (!tga_parse_header(bytes, length, &h)) return nullptr;
    u32 base = h.image_type & 7;
    // The header check lets 16-bit grey through, so tga_sniff accepts it, but tga_read_pixel takes
    // one byte per grey pixel.
    if (base == 3 && h.depth != 8) return nullptr;
    if (!image_dims_ok(h.width, h.height)) return nullptr;
    u64 end = length;
    // The low four descriptor bits count alpha bits; with none, pixels come out opaque unless an
    // extension area overrides this below.
    bool alpha = (h.descriptor & 15) != 0;
    bool premultiplied = false;
    if (tga_has_footer(bytes, length)) {
        end = length - 26;
        u64 ext = rd32(bytes + length - 26);
        if (ext != 0) {
            // The area must start at or after the pixel data and fit its 495 bytes before the
            // footer, which keeps the read at ext + 494 in range.
            if (ext < h.data_offset || ext + 495 > end || rd16(bytes + ext) < 495) return nullptr;
            u32 attr = bytes[ext + 494];
            alpha = attr == 3 || attr == 4;
            premultiplied = attr == 4;
        }
    }
    // Checked again because a footer moves end back by 26 bytes from the length the header was
    // tested against.
    if (h.data_offset >= end) return nullptr;
    u64 b = (h.depth + 7) / 8;
    u64 total = (u64)h.width * h.height;
    bool rle = (h.image_type & 8) != 0;
    // Run-length data is walked once before anything is allocated: a header
    // claiming a huge image over a few packets costs no memory.
    if (rle) {
        u64 pos = h.data_offset;
        for (u64 left = total; left > 0;) {
            if (pos >= end) return nullptr;
            u32 hdr = bytes[pos++];
            u64 count = (hdr & 127) + 1;
            if (count > left) return nullptr;
            // A run stores one pixel, a literal packet all of them: at b = 4, header 0x83 skips 4
            // bytes and 0x03 skips 16, both for 4 pixels.
            pos += (hdr & 128) ? b : count * b;
            if (pos > end) return nullptr;
            left -= count;
        }
    }
    u32 *palette = nullptr;
    if (base == 1) {
        palette = (u32 *)rt_try_alloc((i64)h.cmap_length * 4, nullptr);
        if (!palette) return nullptr;
        u64 esize = (h.cmap_entry_size + 7) / 8;
        // The validation put the pixel data after the whole map, inside the file.
        for (u32 i = 0; i < h.cmap_length; i++)
            palette[i] = tga_read_pixel(bytes + h.cmap_offset + i * esize, h.cmap_entry_size, false, alpha);
    }
    PixelBuffer pixels = image_alloc_pixels(h.width, h.height);
    if (!pixels) {
        rt_free(palette, 0);
        return nullptr;
    }
    u64 pos = h.data_offset;
    u64 packet_left = 0;
    bool packet_run = false;
    u32 run_value = 0;
    bool ok = true;
    for (u64 i = 0; i < total && ok; i++) {
        bool read = true;
        if (rle) {
            if (packet_left == 0) {
                if (pos >= end) {
                    ok = false;
                    break;
                }
                u32 hdr = bytes[pos++];
                packet_left = (hdr & 127) + 1;
                packet_run = (hdr & 128) != 0;
                if (packet_left > total - i) {
                    ok = false;
                    break;
                }
            } else if (packet_run) {
                // Inside a run no input is consumed; run_value is repeated.
                read = false;
            }
            packet_left--;
        }
        u32 value = run_value;
        if (read) {
            // Still needed for raw data, whose size was checked against the whole file, footer
            // included.
            if (pos + b > end) {
                ok = false;
                break;
            }
            if (base == 1) {
                u32 index = b == 1 ? bytes[pos] : rd16(bytes + pos);
                // The palette starts at cmap_first: with first 16, index 20 reads entry 4. The
                // lower bound is tested first because the unsigned subtraction would wrap.
                if (index < h.cmap_first || index - h.cmap_first >= h.cmap_length) {
                    ok = false;
                    break;
                }
                value = palette[index - h.cmap_first];
            } else {
                value = tga_read_pixel(bytes + pos, h.depth, base == 3, alpha);
            }
            // Converted before it is kept in run_value, so repeated pixels are not converted
            // twice.
            if (premultiplied) value = tga_unpremultiply(value);
            pos += b;
            run_value = value;
        }
        u64 x = i % h.width, y = i / h.width;
        // Rows are stored bottom-up unless bit 0x20 is set: at height 4 the first stored row is
        // row 3. Bit 0x10 mirrors columns likewise.
        u64 row = (h.descriptor & 0x20) ? y : h.height - 1 - y;
        u64 col = (h.descriptor & 0x10) ? h.width - 1 - x : x;
        pixels[row * h.width + col] = value;
    }
    rt_free(palette, 0);
    if (!ok) {
        rt_free(pixels, 0);
        return nullptr;
    }
    *out_width = (i32)h.width;
    *out_height = (i32)h.height;
    return pixels;
}

u8 *tga_encode(const u32 *pixels, u32 width, u32 height, u32 rle, u32 *out_length) {
    if (!pixels || width == 0 || height == 0 || width > 65535 || height > 65535) return nullptr;
    u64 count = (u64)width * height;
    // Worst case: 4 bytes a pixel, 44 for header and footer, and with run-length one header byte
    // per pixel, as a packet covers at least one. A 10 x 10 image gets 400 + 44 + 100 = 544.
    u64 work = count * 4 + 44 + (rle ? count : 0);
    if (work > 0xFFFFFFFFu) return nullptr;
    u8 *buf = (u8 *)rt_try_alloc((i64)work, nullptr);
    if (!buf) return nullptr;
    // The block arrives zero-filled, so header fields not set here stay 0.
    buf[2] = rle ? 10 : 2;
    buf[12] = (u8)width;
    buf[13] = (u8)(width >> 8);
    buf[14] = (u8)height;
    buf[15] = (u8)(height >> 8);
    buf[16] = 32;
    // Eight alpha bits with bit 0x20 clear, which is why the loop below starts from the last row.
    buf[17] = 8;
    u64 n = 18;
    for (u64 y = height; y-- > 0;) {
        const u32 *row = pixels + y * width;
        if (!rle) {
            memcpy(buf + n, row, (size_t)width * 4);
            n += (u64)width * 4;
            continue;
        }
        for (u64 x = 0; x < width;) {
            u64 run = 1;
            while (x + run < width && run < 128 && row[x + run] == row[x]) run++;
            if (run >= 2) {
                buf[n++] = (u8)((run - 1) | 128);
                memcpy(buf + n, row + x, 4);
                n += 4;
                x += run;
                continue;
            }
            // A literal packet stops before a pair of equal pixels: A B C C becomes the literal A
            // B, then a run of two C. No packet crosses a row end.
            u64 m = 1;
            while (x + m < width && m < 128 && !(x + m + 1 < width && row[x + m + 1] == row[x + m])) m++;
            buf[n++] = (u8)(m - 1);
            memcpy(buf + n, row + x, m * 4);
            n += m * 4;
            x += m;
        }
    }
    // A zero extension offset makes tga_decode keep the alpha rule from the descriptor.
    memset(buf + n, 0, 8);
    memcpy(buf + n + 8, "TRUEVISION-XFILE.", 18);  // with its terminating zero byte
    n += 26;
    // If this fails, the null falls through to the return after buf is freed, and *out_length
    // stays unwritten.
    u8 *file = (u8 *)rt_try_alloc((i64)n, nullptr);
    if (file) {
        memcpy(file, buf, n);
        *out_length = (u32)n;
    }
    rt_free(buf, (i64)work);
    return file;
}
