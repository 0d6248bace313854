// The executable and object writers: a CodegenResult laid out as a file (PE
// executables and UEFI applications, Linux ELF executables), and the two
// emit entry points that run dead-function elimination, code generation and
// the writer of the target, with an optional symbol map.
#pragma once

#include "../codegen/codegen.h"

// What a writer produces: the file's heap bytes (the caller frees them) and
// the run-time address of code offset 0. On failure the bytes are null and
// `error`, when set, says why (a static text or one in the arena). A writer
// asked for the file in parts (elf64_emit_linux_parts) may leave the code
// out of `bytes`: the file is then bytes, code and tail in that order, each
// heap bytes of its own, and `size` counts all three.
struct ImageBuffer {
    u8 *bytes;
    u32 size;
    u64 code_addr;
    const char *error;
    u8 *code;
    u32 code_size;
    u8 *tail;
    u32 tail_size;
};

struct EmitIcon {
    const u8 *bytes;  // an ICO file
    u32 size;
};

// Optional Windows resources of an executable.
struct EmitResources {
    const EmitIcon *icons;  // only the first is read
    u32 icon_count;
    u8 windowed;  // GUI subsystem
};

// The Linux executable writer and the PE writers resolve the code's
// references in r->code itself and free the code bytes once they are in
// the file (codegen_result_free_code); the other writers leave r as it is.
ImageBuffer *elf64_emit(ImageBuffer *out, ZirkArena *arena, CodegenResult *r);  // vexo
ImageBuffer *elf64_emit_vxo(ImageBuffer *out, ZirkArena *arena, CodegenResult *r, const char *lib_name);
ImageBuffer *elf64_emit_linux(ImageBuffer *out, ZirkArena *arena, CodegenResult *r);
// The same file in three parts: the code bytes are taken from r as they are
// (no copy of them is made) and the bytes after them are a buffer of their own.
ImageBuffer *elf64_emit_linux_parts(ImageBuffer *out, ZirkArena *arena, CodegenResult *r);
ImageBuffer *elf64_emit_linux_shared(ImageBuffer *out, ZirkArena *arena, CodegenResult *r, const char *lib_name);
ImageBuffer *elf64_emit_obj(ImageBuffer *out, ZirkArena *arena, CodegenResult *r);
// Mach-O for macos and macos-arm64: a signed executable, a signed dynamic
// library (`lib_name` gives its install name and identifier), a relocatable object.
ImageBuffer *macho64_emit(ImageBuffer *out, ZirkArena *arena, CodegenResult *r, const char *output_name);
ImageBuffer *macho64_emit_dylib(ImageBuffer *out, ZirkArena *arena, CodegenResult *r, const char *lib_name);
ImageBuffer *macho64_emit_obj(ImageBuffer *out, ZirkArena *arena, CodegenResult *r);
ImageBuffer *pe64_emit(ImageBuffer *out, ZirkArena *arena, CodegenResult *r);
ImageBuffer *pe64_emit_with_resources(ImageBuffer *out, ZirkArena *arena, CodegenResult *r, const EmitResources *res);
ImageBuffer *pe64_emit_efi(ImageBuffer *out, ZirkArena *arena, CodegenResult *r);
ImageBuffer *pe64_emit_dll(ImageBuffer *out, ZirkArena *arena, CodegenResult *r, const char *lib_name);

// An ARM64 adrp at code offset `at` (run-time address pc) and the add after
// it set to give `target`; false when they are not such a pair or the page
// is beyond +-4 GiB (elf.cpp).
bool elf_patch_adrp_add(u8 *code, u32 code_len, u32 at, u64 pc, u64 target);

// Writer helpers shared by the formats (writers_util.cpp).
struct WBuf {
    u8 *bytes;
    u64 len;
    u64 cap;
    bool failed;  // a growth failed; nothing more is written
    u64 origin;   // file offset of bytes[0] (0 but for a file's later part)
};
// The file offset the next byte is written at.
inline u64 wb_pos(const WBuf *b) { return b->origin + b->len; }
bool wb_init(WBuf *b, u64 cap);
void wb_put(WBuf *b, const void *p, u64 n);
void wb_u8(WBuf *b, u32 v);
void wb_u16(WBuf *b, u32 v);
void wb_u32(WBuf *b, u32 v);
void wb_u64(WBuf *b, u64 v);
// Pads or fills up to file offset `len`.
void wb_pad_to(WBuf *b, u64 len);
void wb_fill_to(WBuf *b, u64 len, u8 byte);
inline u64 w_align(u64 v, u64 a) { return a ? (v + a - 1) / a * a : v; }
// Little-endian fields written in place.
inline void w_le16(u8 *p, u32 v) { p[0] = static_cast<u8>(v), p[1] = static_cast<u8>(v >> 8); }
inline void w_le32(u8 *p, u32 v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<u8>(v >> (8 * i));
}
inline void w_le64(u8 *p, u64 v) {
    for (int i = 0; i < 8; i++) p[i] = static_cast<u8>(v >> (8 * i));
}
// Places the globals: words first, then zero-filled blocks, each aligned to
// max(alignment, 8); writes each offset back. *init = end of the words,
// *total = end of all, *max_align = largest alignment (at least 8).
void w_layout_globals(CodegenResult *r, u64 *init, u64 *total, u64 *max_align);
// Offsets of the strings in list order from 0, each followed by a NUL and
// aligned to its alignment; returns the area's size. `offs` has one entry per string.
u64 w_layout_strings(const CodegenResult *r, u64 *offs);
// Writes the strings at file offset `at` (each at its offset, with a NUL)
// and then stores into each holder slot of a string relocation `base` plus
// the target's offset (the target's address, or its offset for a writer
// whose loader relocates it).
void w_write_strings(WBuf *b, const CodegenResult *r, const u64 *offs, u64 at, u64 base);
// Writes the initial value of every word global at file offset `at` plus its
// offset, then zeros up to `at` + `end`.
void w_write_globals(WBuf *b, const CodegenResult *r, u64 at, u64 end);
// A string relocation whose holder and target exist and whose slot lies in the holder.
bool w_str_reloc_ok(const CodegenResult *r, const StrReloc *sr);
// The function has code and exactly this name.
bool w_fn_named(const CodegenFunction *f, const char *name);
// Empties the image (freeing its bytes) and records why; returns it.
ImageBuffer *w_fail(ImageBuffer *out, const char *why);
// "error: ..." naming function `fn` of the result, in the arena.
const char *w_error_fn(ZirkArena *arena, const CodegenResult *r, const char *what, u32 fn);

// zirk_emit_executable: dead-function elimination, the stack guard, code
// generation and the writer of `target`; true when a file was produced (its
// heap bytes in *out, the caller frees them). With the module's symbol-map
// flag set, the module keeps the map text of the file.
bool zirk_emit_executable(ZirkArena *arena, TacModule *m, TargetId target, const char *output_name,
                          const EmitResources *res, u8 **out, u32 *out_size);
// The same file in up to three parts written one after the other (the Linux
// executable leaves its code unjoined; the other formats fill part 0 only).
// Every part is heap bytes the caller frees; unused parts are null and 0.
struct EmitFile {
    u8 *part[3];
    u32 size[3];
};
bool zirk_emit_executable_parts(ZirkArena *arena, TacModule *m, TargetId target, const char *output_name,
                                const EmitResources *res, EmitFile *out);
// A shared library (linux: a shared object; win64: a DLL; vexo: a .vxo,
// which has no other caller among the entry points): library-mode
// dead-function elimination, no stack guard,
// code generation and the library writer of `target` (linux: a shared
// object); the library name is the file part of `output_path`.
bool zirk_emit_library(ZirkArena *arena, TacModule *m, TargetId target, const char *output_path, u8 **out, u32 *out_size);
// A relocatable object (linux): library-mode dead-function elimination
// (public and exported functions are the roots), code generation and the
// object writer; exported functions become global symbols.
bool zirk_emit_object(ZirkArena *arena, TacModule *m, TargetId target, u8 **out, u32 *out_size);
// The reason the last emit call of this thread failed ("" when none was given).
const char *zirk_emit_error(void);
