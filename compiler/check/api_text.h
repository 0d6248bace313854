// The module API text: the public surface of one parsed module as plain
// lines (pub types with their fields and defaults, the types of other
// modules they reach, generator functions with their source, components a
// host can drive, pub functions), and the type and value writers and the
// growable text the library manifest shares.
#pragma once

#include "../front/ast.h"

// A growable heap text; `oom` is sticky and makes every later append a no-op.
struct ApiText {
    char *text;
    u64 length;
    u64 capacity;
    bool oom;
};

void ab_put(ApiText *b, const char *p, u64 n);
void ab_puts(ApiText *b, const char *z);
void ab_printf(ApiText *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The text standing for a module in qualified names, or null.
typedef const char *(*ApiQualifyFn)(void *user, AstModule *m, u32 *out_len);
// Whether a host can drive the component; when not, the reason goes into
// the buffer (256 bytes).
typedef bool (*ApiComponentFn)(void *user, AstComponent *c, char *reason, u32 size);

struct ApiScope {
    AstModule *module;
    ApiQualifyFn qualify;
    void *qualify_user;
};

void type_out(ApiText *b, const AstTypeRef *t);
void value_out(ApiText *b, const AstExpr *e);
void type_out_q(ApiText *b, const AstTypeRef *t, const ApiScope *scope);
void value_out_q(ApiText *b, const AstExpr *e, const ApiScope *scope, u32 depth);
void fields_full_out(ApiText *b, const AstField *fields, u32 count, const ApiScope *scope);
void enum_out(ApiText *b, const AstEnum *e);
void tagged_out(ApiText *b, const AstTagged *t, const ApiScope *scope);

// The API text of module m named `name`; a malloc'd text the caller frees
// (empty, not null, when nothing is public), null when memory ran out.
// names/lens/count limit the fn lines (count 0 = all).
char *zirk_module_api(AstModule *m, const char *name, u32 name_len, const char *const *names, const u32 *lens,
                      u32 count, ApiQualifyFn qualify, void *qualify_user, ApiComponentFn component,
                      void *component_user, u64 *out_len);
bool zirk_module_api_value_ok(AstModule *m, const AstExpr *e);
bool zirk_module_api_generator(const AstFn *f);
