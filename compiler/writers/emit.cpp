// The emit entry points: dead-function elimination, the stack guard, code
// generation and the writer of the target, and the symbol map of the file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../codegen/pool.h"
#include "../front/timing.h"
#include "../tac/tac_dce.h"
#include "../tac/tac_stack_guard.h"
#include "../tac/tac_util.h"
#include "writers.h"

static thread_local const char *t_emit_error = "";

const char *zirk_emit_error(void) { return t_emit_error; }

// The compiler's out-of-memory diagnostic, as a report of this stage.
static const char *oom_error(void) {
    static thread_local char text[160];
    if (!text[0]) snprintf(text, sizeof text, "error: %s", zirk_arena_oom_message());
    return text;
}

// Why generation gave no module: the arena ran out, or the generator
// refused (and said why).
static const char *generation_error(const ZirkArena *arena) {
    return zirk_arena_out_of_memory(arena) ? oom_error() : "error: code generation failed";
}

static void symbol_map(TacModule *m, const CodegenResult *r, TargetId target, const char *name, u64 code_addr) {
    u64 cap = 96ull * r->fn_count + 256, len = 0;
    char *text = static_cast<char *>(malloc(cap));
    if (!text) return;
    len = static_cast<u64>(snprintf(text, cap, "# zirk symbol map: %s, %s\n# address          size      function\n",
                                    name ? name : "", zirk_target_name(target)));
    for (u32 i = 0; i < r->fn_count && len < cap; i++) {
        const CodegenFunction *f = &r->fns[i];
        if (!f->code_size) continue;
        const char *nm = f->name;
        u32 nl = f->name_len;
        char buf[512];
        if (i < m->fn_count && zirk_same_bytes(m->fns[i].name, m->fns[i].name_len, f->name, f->name_len))
            nl = tac_fn_display_name(m, i, buf, sizeof buf, &nm);
        if (len + nl + 64 > cap) {
            u64 nc = 2 * cap + nl + 64;
            char *p = static_cast<char *>(realloc(text, nc));
            if (!p) {
                free(text);
                return;
            }
            text = p;
            cap = nc;
        }
        len += static_cast<u64>(snprintf(text + len, cap - len, "%016llx %8u  %.*s\n",
                                         static_cast<unsigned long long>(code_addr + f->code_offset), f->code_size,
                                         static_cast<int>(nl), nm));
    }
    free(m->symbol_map);
    m->symbol_map = text;
    m->symbol_map_len = len;
}

// Hands the written file over (or the writer's reason), with the symbol map
// when the module asks for one; frees the generator's code bytes.
static bool finish(ImageBuffer *img, TacModule *m, CodegenResult *r, TargetId target, const char *name, bool map,
                   u8 **out, u32 *out_size) {
    if (map && img->bytes && img->size && m->want_symbol_map) symbol_map(m, r, target, name, img->code_addr);
    codegen_result_free_code(r);
    if (!img->bytes || !img->size) {
        free(img->bytes);
        // A writer that ran out of memory says so as every stage does.
        bool oom = img->error ? strcmp(img->error, "error: out of memory") == 0 : zirk_arena_out_of_memory(m->arena);
        t_emit_error = oom ? oom_error() : img->error ? img->error : "error: the file could not be written";
        return false;
    }
    *out = img->bytes;
    *out_size = img->size;
    return true;
}

static bool is_arm64(TargetId t) { return t == ZIRK_TARGET_LINUX_ARM64 || t == ZIRK_TARGET_MACOS_ARM64; }

// A body left unlowered must be one nothing reaches: true (with the report)
// when a function kept for the file has none.
static bool keeps_unlowered(const TacModule *m) {
    for (u32 i = 0; i < m->fn_count; i++)
        if (m->fns[i].unlowered && !m->fns[i].dead) {
            t_emit_error = "internal error: a function whose body was not lowered is reachable";
            return true;
        }
    return false;
}

// The code generator of the target's instruction set.
static CodegenResult *generate(ZirkArena *arena, TacModule *m, TargetId target) {
    return is_arm64(target) ? aarch64_codegen(arena, m, target) : x64_codegen(arena, m, target);
}

// Dead-function elimination, the stack guard, code generation and the
// writer of the target into *img (the Linux writer in parts when asked);
// null when no result was generated. *tm_out is the clock of the write stage.
static CodegenResult *executable_image(ZirkArena *arena, TacModule *m, TargetId target, const char *output_name,
                                       const EmitResources *res, bool parts, ImageBuffer *img, double *tm_out) {
    memset(img, 0, sizeof *img);
    t_emit_error = "";
    if (!m) return nullptr;
    if (target >= ZIRK_TARGET_COUNT) {
        t_emit_error = "error: executables for this target are not built yet";
        return nullptr;
    }
    double tm = zirk_tm_start();
    TacDceOptions opts;
    memset(&opts, 0, sizeof opts);
    bool pruned = tac_dce_on_threads(m, &opts, codegen_threads());
    if (pruned && keeps_unlowered(m)) return nullptr;
    // A guard left half made for lack of memory fails the build here, as
    // out of memory, before any code is generated.
    if (!tac_add_stack_guard(m, target)) {
        t_emit_error = oom_error();
        return nullptr;
    }
    zirk_tm_add("dce", &tm);
    CodegenResult *r = generate(arena, m, target);
    tm = zirk_tm_start();
    *tm_out = tm;
    if (!r) {
        t_emit_error = generation_error(arena);
        return nullptr;
    }
    if (target == ZIRK_TARGET_WIN64) {
        if (res) pe64_emit_with_resources(img, arena, r, res);
        else pe64_emit(img, arena, r);
    } else if (target == ZIRK_TARGET_UEFI) {
        pe64_emit_efi(img, arena, r);
    } else if (target == ZIRK_TARGET_VEXO) {
        elf64_emit(img, arena, r);
    } else if (target == ZIRK_TARGET_MACOS || target == ZIRK_TARGET_MACOS_ARM64) {
        macho64_emit(img, arena, r, output_name);
    } else if (parts) {
        elf64_emit_linux_parts(img, arena, r);
    } else {
        elf64_emit_linux(img, arena, r);
    }
    // Without elimination (no entry point) the writer's own report comes first.
    if (!pruned && img->bytes && keeps_unlowered(m)) {
        free(img->bytes);
        free(img->code);
        free(img->tail);
        memset(img, 0, sizeof *img);
        img->error = t_emit_error;
    }
    return r;
}

bool zirk_emit_executable(ZirkArena *arena, TacModule *m, TargetId target, const char *output_name,
                          const EmitResources *res, u8 **out, u32 *out_size) {
    *out = nullptr;
    *out_size = 0;
    ImageBuffer img;
    double tm = 0;
    CodegenResult *r = executable_image(arena, m, target, output_name, res, false, &img, &tm);
    if (!r) return false;
    bool ok = finish(&img, m, r, target, output_name, true, out, out_size);
    zirk_tm_add("write", &tm);
    return ok;
}

bool zirk_emit_executable_parts(ZirkArena *arena, TacModule *m, TargetId target, const char *output_name,
                                const EmitResources *res, EmitFile *out) {
    memset(out, 0, sizeof *out);
    ImageBuffer img;
    double tm = 0;
    CodegenResult *r = executable_image(arena, m, target, output_name, res, true, &img, &tm);
    if (!r) return false;
    u8 *code = img.code, *tail = img.tail;
    u32 code_size = img.code_size, tail_size = img.tail_size;
    u8 *bytes = nullptr;
    u32 size = 0;
    bool ok = finish(&img, m, r, target, output_name, true, &bytes, &size);
    if (ok) {
        out->part[0] = bytes, out->size[0] = size - code_size - tail_size;
        out->part[1] = code, out->size[1] = code_size;
        out->part[2] = tail, out->size[2] = tail_size;
    } else {
        free(code);
        free(tail);
    }
    zirk_tm_add("write", &tm);
    return ok;
}

// Library-mode dead-function elimination (public and exported functions are
// the roots) and code generation.
static CodegenResult *generate_library(ZirkArena *arena, TacModule *m, TargetId target) {
    TacDceOptions opts;
    memset(&opts, 0, sizeof opts);
    opts.library = 1;
    tac_dce_on_threads(m, &opts, codegen_threads());
    if (keeps_unlowered(m)) return nullptr;
    CodegenResult *r = generate(arena, m, target);
    if (!r) t_emit_error = generation_error(arena);
    return r;
}

bool zirk_emit_object(ZirkArena *arena, TacModule *m, TargetId target, u8 **out, u32 *out_size) {
    *out = nullptr;
    *out_size = 0;
    t_emit_error = "";
    if (!m) return false;
    if (target != ZIRK_TARGET_LINUX && target != ZIRK_TARGET_LINUX_ARM64 && target != ZIRK_TARGET_MACOS &&
        target != ZIRK_TARGET_MACOS_ARM64) {
        t_emit_error = "error: relocatable objects are built for linux and macos only";
        return false;
    }
    CodegenResult *r = generate_library(arena, m, target);
    if (!r) return false;
    ImageBuffer img;
    memset(&img, 0, sizeof img);
    if (target == ZIRK_TARGET_MACOS || target == ZIRK_TARGET_MACOS_ARM64) macho64_emit_obj(&img, arena, r);
    else elf64_emit_obj(&img, arena, r);
    return finish(&img, m, r, target, nullptr, false, out, out_size);
}

bool zirk_emit_library(ZirkArena *arena, TacModule *m, TargetId target, const char *output_path, u8 **out, u32 *out_size) {
    *out = nullptr;
    *out_size = 0;
    t_emit_error = "";
    if (target == ZIRK_TARGET_UEFI) {
        t_emit_error = "error: libraries are not built for this target";
        return false;
    }
    if (!m) return false;
    if (target >= ZIRK_TARGET_COUNT) {
        t_emit_error = "error: libraries for this target are not built yet";
        return false;
    }
    CodegenResult *r = generate_library(arena, m, target);
    if (!r) return false;
    const char *name = output_path ? output_path : "";
    for (const char *p = name; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    ImageBuffer img;
    memset(&img, 0, sizeof img);
    if (target == ZIRK_TARGET_WIN64) pe64_emit_dll(&img, arena, r, name);
    else if (target == ZIRK_TARGET_VEXO) elf64_emit_vxo(&img, arena, r, name);
    else if (target == ZIRK_TARGET_MACOS || target == ZIRK_TARGET_MACOS_ARM64) macho64_emit_dylib(&img, arena, r, name);
    else elf64_emit_linux_shared(&img, arena, r, name);
    return finish(&img, m, r, target, name, true, out, out_size);
}
