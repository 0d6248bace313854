// Host exchange: how a value of one type crosses between a host program and a
// script as a row of 64-bit slots and a row of string slots (the plan), and
// the Zirk source text of the functions and statements that move a value
// into and out of those slots. The compile-time engine's glue generators and
// the embedding API's host-module wrappers call these; each passes its own
// name lookup, function-name prefix and slot texts.
#pragma once

#include "../front/ast.h"

enum HxKind : u32 {
    HX_VOID = 0,
    HX_BOOL = 1,
    HX_INT = 2,  // i8 .. u64 and color
    HX_ENUM = 3,
    HX_F32 = 4,
    HX_F64 = 5,
    HX_STRING = 6,
    HX_STRUCT = 7,  // also each variant of a tagged union
    HX_TAGGED = 8,
    HX_ARRAY = 9,
    HX_OPTIONAL = 10,
    HX_FALLIBLE = 11,  // T or E
};

struct HxPlan {
    u32 kind;               // HxKind
    const char *type_text;  // how generated source names the type; NUL-terminated
    u32 i64_count;
    u32 str_count;
    u32 member_count;       // fields of a struct or variant, variants of a tagged union
    const char **member_names;  // into the declaration; not NUL-terminated
    u32 *member_name_lens;
    HxPlan **members;
    u32 array_len;          // kind 9
    HxPlan *inner;          // element, payload or value part
    HxPlan *error;          // error part of kind 11
    u32 number;             // set by zirk_hx_emit; 0 while not written
};

// Resolves a (possibly dotted) type name as the caller's scope sees it: sets
// exactly one declaration and the module it stands in, writes the type's text
// for generated source into `text`; false with a refusal in `err`.
typedef bool (*HxLookupFn)(void *user, AstModule *module, const char *name, u32 len, AstStruct **out_struct,
                           AstEnum **out_enum, AstTagged **out_tagged, AstModule **out_module, char *text, u32 text_cap,
                           char *err, u32 err_cap);

// The plan of a type, or null with one refusal sentence in `err` ("out of
// memory" when nothing else was written).
HxPlan *zirk_hx_plan(ZirkArena *arena, HxLookupFn lookup, void *user, AstModule *module, AstTypeRef *type, char *err,
                     u32 err_cap);
u32 zirk_hx_param_flat(const HxPlan *p);
u32 zirk_hx_result_flat(const HxPlan *p);

// A growable text on the heap, NUL-terminated after every append; `oom` is
// sticky and stops further appends. The caller starts it zeroed and frees text.
struct HxBuffer {
    char *text;
    u64 len;
    u64 cap;
    u8 oom;
};

// Appends n bytes (the text stays NUL-terminated); sets oom when memory runs out.
void zirk_hx_append(HxBuffer *b, const char *s, u64 n);
void zirk_hx_printf(HxBuffer *b, const char *fmt, ...);
// Readers and writers of a plan and of every sub-plan not yet written; the
// counter starts at 1 and is shared by all plans of one text.
void zirk_hx_emit(HxBuffer *b, HxPlan *p, i32 mode, const char *prefix, const char *host, u32 *counter);
void zirk_hx_read(HxBuffer *b, const HxPlan *p, i32 mode, const char *prefix, const char *host, const char *slot,
                  const char *spos);
void zirk_hx_write(HxBuffer *b, const HxPlan *p, i32 mode, const char *prefix, const char *host, const char *value,
                   const char *slot, const char *spos);
void zirk_hx_write_result(HxBuffer *b, const HxPlan *p, i32 mode, const char *prefix, const char *host, const char *call,
                          const char *slot_base, const char *str_base);
void zirk_hx_float_helpers(HxBuffer *b, const char *prefix);
