// GPU stage checks and the shader-stage JSON.

#include "stage_json.h"

#include "front/walk.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The receiver of the finished JSON and the pointer handed back to it. While the function is null,
// check_gpu_stage_fns still runs its checks but builds no documents.
StageJsonFn g_stage_fn;
void *g_stage_user;

}  // namespace

// Replaces the registered pair; passing a null function turns the JSON off.
void zirk_typecheck_stage_json(StageJsonFn fn, void *user) {
    g_stage_fn = fn;
    g_stage_user = user;
}

namespace tc {

namespace {

// ---------------------------------------------------------------------------
// The text buffer (arena blocks doubling from 4096 bytes)

struct Jb {
    ZirkArena *arena;
    char *text;
    // len leaves out the closing zero that jb_put keeps after the text, while cap counts it. text
    // stays null until a first allocation succeeds, so code that reads a buffer tests it first.
    u32 len, cap;
};

void jb_put(Jb *b, const char *p, u32 n) {
    // The extra byte is for the closing zero, and the sum is made in 64 bits so it cannot wrap. A
    // first piece of 5000 bytes starts from 4096 and doubles once to 8192.
    if ((u64)b->len + n + 1 > b->cap) {
        u64 cap = b->cap ? b->cap : 4096;
        while ((u64)b->len + n + 1 > cap) cap *= 2;
        if (cap > 0x7fffffff) return;
        char *nt = static_cast<char *>(zirk_arena_alloc(b->arena, (size_t)cap, 1));
        if (!nt) return;  // the piece is dropped; the arena reports its exhaustion
        // A grown buffer is a new arena block, so the old text has to be carried over; the old
        // block is not freed on its own.
        if (b->len) memcpy(nt, b->text, b->len);
        b->text = nt;
        b->cap = (u32)cap;
    }
    memcpy(b->text + b->len, p, n);
    b->len += n;
    b->text[b->len] = 0;
}
void jb_puts(Jb *b, const char *z) { jb_put(b, z, (u32)strlen(z)); }
void jb_int(Jb *b, i64 v) {
    char t[32];
    int n = snprintf(t, sizeof t, "%lld", (long long)v);
    jb_put(b, t, (u32)n);
}
void jb_str(Jb *b, const char *p, u32 n) {
    jb_put(b, "\"", 1);
    for (u32 i = 0; i < n; i++) {
        // Read as unsigned, or on a platform with signed char a UTF-8 byte such as 0xC3 would be
        // negative and be escaped as a control character. Bytes from 0x80 up are copied unchanged.
        unsigned char c = (unsigned char)p[i];
        if (c < 0x20) {
            char t[8];
            snprintf(t, sizeof t, "\\u%04x", c);
            jb_put(b, t, 6);
        } else if (c == '"' || c == '\\') {
            jb_put(b, "\\", 1);
            jb_put(b, p + i, 1);
        } else {
            jb_put(b, p + i, 1);
        }
    }
    jb_put(b, "\"", 1);
}
void jb_strz(Jb *b, const char *z) { jb_str(b, z, (u32)strlen(z)); }
// Writes the comma as well as the key, so it can't begin an object: the first member is always
// written by hand, as tree_open does with "kind".
void jb_key(Jb *b, const char *k) {
    jb_put(b, ",", 1);
    jb_strz(b, k);
    jb_put(b, ":", 1);
}

// The state of one stage function's document. Writing bodies and types fills the two lists, which
// are then written out as "helpers" and "types"; both have a fixed capacity, and entries beyond it
// are not recorded.
struct Writer {
    CheckState *s;
    Jb b;
    // The function being written now, either the stage or one of its helpers. is_param looks names
    // up in its parameters, so tree_fn_head must switch it for each function.
    AstFn *fn;
    AstFn *helpers[64];
    u32 helper_count;
    u32 structs[128];
    u32 struct_count;
};

// ---------------------------------------------------------------------------
// Types

// The standard library's GPU types: a struct of an import of "gpu" or
// "math3d", spelled "gpu." and its name.
bool gpu_lib_struct(CheckState *s, u32 idx, const char **name, u32 *len) {
    if (idx >= s->struct_count) return false;
    TcStruct *st = &s->structs[idx];
    // With `import` alias g for "gpu", a struct named `g.Vec4` splits at 1 and yields `Vec4` with
    // length 6 - 1 - 1 = 4. The result points into the struct's own name and isn't
    // zero-terminated. A name without a dot belongs to this module and is never a library type.
    const char *dot = static_cast<const char *>(memchr(st->name, '.', st->name_len));
    if (!dot) return false;
    u32 al = (u32)(dot - st->name);
    for (AstImport *im = s->module->imports; im; im = im->next)
        if (same_name(im->alias, im->alias_len, st->name, al) &&
            (name_is(im->path, im->path_len, "gpu") || name_is(im->path, im->path_len, "math3d"))) {
            *name = dot + 1;
            *len = st->name_len - al - 1;
            return true;
        }
    return false;
}

// Declared ahead because note_type and note_struct call each other to reach structs nested in
// fields, pointers, slices, arrays and optionals.
void note_struct(Writer *w, u32 idx, u32 depth);

void note_type(Writer *w, const Rtype &t, u32 depth) {
    if (depth > 32) return;
    if ((t.kind == RK_PTR || t.kind == RK_SLICE || t.kind == RK_ARRAY || t.kind == RK_OPTIONAL) && t.inner)
        note_type(w, *t.inner, depth + 1);
    else if (t.kind == RK_STRUCT)
        note_struct(w, t.index, depth + 1);
}

void note_struct(Writer *w, u32 idx, u32 depth) {
    CheckState *s = w->s;
    if (idx >= s->struct_count) return;
    for (u32 i = 0; i < w->struct_count; i++)
        if (w->structs[i] == idx) return;
    if (w->struct_count >= 128) return;
    // Recorded before its fields are visited, so a struct that points to itself is found in the
    // list on the second visit and the walk ends. It also puts an outer struct ahead of those
    // first met through its fields.
    w->structs[w->struct_count++] = idx;
    TcStruct *st = &s->structs[idx];
    for (u32 i = 0; i < st->field_count; i++) note_type(w, st->field_types[i], depth + 1);
}

// Spells a type for the JSON. Library structs are written with "gpu." whatever alias the module
// imported them under, so a slice of constant `g.Vec4` comes out as "[]const gpu.Vec4". Nesting
// beyond 32 levels is written as "?".
void type_name(Writer *w, Jb *b, const Rtype &t, u32 depth) {
    CheckState *s = w->s;
    if (depth > 32) {
        jb_puts(b, "?");
        return;
    }
    Rtype u = t;
    // An enum is written as its backing integer type, so its own name does not appear as a type in
    // the JSON.
    if (u.kind == RK_ENUM && u.index < s->enum_count) u = s->enums[u.index].backing;
    switch (u.kind) {
    case RK_STRUCT: {
        const char *n;
        u32 l;
        if (gpu_lib_struct(s, u.index, &n, &l)) {
            jb_puts(b, "gpu.");
            jb_put(b, n, l);
        } else {
            jb_puts(b, rtype_name(s, u));
        }
        break;
    }
    case RK_PTR:
        jb_puts(b, u.nullable ? "?" : u.non_null ? "*!" : "*");
        if (u.is_const) jb_puts(b, "const ");
        if (u.is_volatile) jb_puts(b, "volatile ");
        if (u.inner) type_name(w, b, *u.inner, depth + 1);
        break;
    case RK_SLICE:
        jb_puts(b, u.is_const ? "[]const " : "[]");
        if (u.inner) type_name(w, b, *u.inner, depth + 1);
        break;
    case RK_ARRAY: {
        char t2[24];
        snprintf(t2, sizeof t2, "[%u]", u.length);
        jb_puts(b, t2);
        if (u.inner) type_name(w, b, *u.inner, depth + 1);
        break;
    }
    case RK_OPTIONAL:
        jb_puts(b, "?");
        if (u.inner) type_name(w, b, *u.inner, depth + 1);
        break;
    default: jb_puts(b, rtype_name(s, u)); break;
    }
}

// A type name as a JSON string; the structs it mentions are noted.
void tree_type_str(Writer *w, const Rtype &t) {
    // The name is composed in a buffer of its own because type_name writes raw text in pieces,
    // while the document needs one quoted and escaped string.
    Jb tmp{w->s->arena, nullptr, 0, 0};
    type_name(w, &tmp, t, 0);
    jb_str(&w->b, tmp.text ? tmp.text : "", tmp.len);
    note_type(w, t, 0);
}

// Computes size and alignment by C-like rules: each field starts at a multiple of its alignment
// and the total is rounded up to the largest one. A struct of u8, f32 and u16 has offsets 0, 4 and
// 8, ends at 10 and has size 12. Alignment is at least 1 on every path, so the divisions are
// sound.
void tree_layout(CheckState *s, const Rtype &t, u64 *size, u64 *align, u32 depth) {
    Rtype u = t;
    // An enum has the layout of its backing type.
    if (u.kind == RK_ENUM && u.index < s->enum_count) u = s->enums[u.index].backing;
    switch (u.kind) {
    case RK_BOOL: case RK_I8: case RK_U8: *size = *align = 1; return;
    case RK_I16: case RK_U16: *size = *align = 2; return;
    case RK_I32: case RK_U32: case RK_F32: *size = *align = 4; return;
    case RK_ARRAY:
        if (u.inner && depth < 32) {
            // An array takes its element's alignment, and its size is the element size times the
            // length with no padding added.
            u64 es, ea;
            tree_layout(s, *u.inner, &es, &ea, depth + 1);
            *size = es * u.length;
            *align = ea;
            return;
        }
        break;
    case RK_STRUCT:
        if (u.index < s->struct_count && depth < 32) {
            TcStruct *st = &s->structs[u.index];
            bool packed = st->decl && st->decl->is_packed;
            u64 off = 0, al = 1, end = 0;
            for (u32 i = 0; i < st->field_count; i++) {
                u64 fs, fa;
                tree_layout(s, st->field_types[i], &fs, &fa, depth + 1);
                // In a packed struct each field counts as aligned to 1, which removes the padding
                // and leaves the struct's own alignment at 1 unless its declaration asks for more.
                if (packed) fa = 1;
                if (st->is_union) {
                    // A union's fields all start at 0, so its end is the largest field's size.
                    end = fs > end ? fs : end;
                } else {
                    off = (off + fa - 1) / fa * fa;
                    off += fs;
                    end = off;
                }
                if (fa > al) al = fa;
            }
            // A declared alignment can only raise the computed one. It is applied before the size
            // is rounded, so the size stays a multiple of it.
            if (st->decl && st->decl->align > al) al = st->decl->align;
            *size = (end + al - 1) / al * al;
            *align = al;
            return;
        }
        break;
    // Kinds without a case, such as pointers and 64-bit integers, and nesting too deep to follow
    // fall through to 8 bytes aligned to 8.
    default: break;
    }
    *size = *align = 8;
}

// ---------------------------------------------------------------------------
// Bodies

void tree_open(Writer *w, const char *kind, SrcLoc loc) {
    // Leaves the object open: the caller adds members with jb_key and writes the closing brace
    // itself.
    jb_puts(&w->b, "{\"kind\":");
    jb_strz(&w->b, kind);
    jb_key(&w->b, "line");
    jb_int(&w->b, loc.line);
    jb_key(&w->b, "col");
    jb_int(&w->b, loc.col);
}
// Stands for an absent part, such as a missing `else` or the value of a bare `return`, so the key
// is still present and holds an object.
void tree_none(Writer *w) { jb_puts(&w->b, "{\"kind\":\"none\"}"); }
// Unlike tree_open this writes a complete object, so callers return straight after it. The
// construct is named in the JSON and no diagnostic is raised here.
void tree_unsupported(Writer *w, const char *what, SrcLoc loc) {
    tree_open(w, "unsupported", loc);
    jb_key(&w->b, "what");
    jb_strz(&w->b, what);
    jb_puts(&w->b, "}");
}

const char *op_text(u32 tok) {
    const char *t = tok >= TOK_BANG ? zirk_token_text(tok) : nullptr;  // punctuation only
    return t ? t : "?";
}

void tree_expr(Writer *w, AstExpr *e, u32 depth);

// Asks the checker for the expression's type. The answer depends on the locals in scope at this
// point, which is why tree_stmt and tree_fn_head push them while they write.
void tree_type_of(Writer *w, AstExpr *e) {
    Rtype t;
    probe_type(&t, w->s, e);
    jb_key(&w->b, "type");
    tree_type_str(w, t);
}

// Only plain functions without a receiver count as helpers. check_stage's recursion search uses
// the same lookup, so the two agree on what a helper is.
AstFn *find_helper(CheckState *s, const char *name, u32 len) {
    for (AstFn *f : module_fns(s))
        if (f->stage == AST_STAGE_PLAIN && !f->receiver && same_name(f->name, f->name_len, name, len)) return f;
    return nullptr;
}

// Keeps the helpers unique and in the order they were first called. The list may grow while
// check_gpu_stage_fns is writing it out.
void add_helper(Writer *w, AstFn *f) {
    for (u32 i = 0; i < w->helper_count; i++)
        if (w->helpers[i] == f) return;
    if (w->helper_count < 64) w->helpers[w->helper_count++] = f;
}

bool is_param(Writer *w, const char *name, u32 len) {
    for (u32 i = 0; i < w->fn->param_count; i++)
        if (same_name(w->fn->params[i].name, w->fn->params[i].name_len, name, len)) return true;
    return false;
}

// Writes the callee as a module and name pair, then the arguments. Three shapes are told apart: a
// plain name, a name in an imported module, and a method call on a value. It adds its own type and
// closing brace, so tree_expr returns right after it.
void tree_call(Writer *w, AstExpr *e, u32 depth) {
    CheckState *s = w->s;
    tree_open(w, "call", e->loc);
    jb_key(&w->b, "fn");
    AstExpr *c = e->callee;
    AstExpr *recv = nullptr;
    if (c && c->kind == EXPR_IDENT) {
        jb_puts(&w->b, "{\"module\":\"\"");
        jb_key(&w->b, "name");
        jb_str(&w->b, c->name, c->name_len);
        jb_puts(&w->b, "}");
        // Being called by name is what brings a helper into the document; a name that matches no
        // helper is written but not followed.
        if (AstFn *h = find_helper(s, c->name, c->name_len)) add_helper(w, h);
    } else if (c && c->kind == EXPR_FIELD && c->base && c->base->kind == EXPR_IDENT &&
               find_import_alias(s, c->base->name, c->base->name_len)) {
        AstImport *im = find_import_alias(s, c->base->name, c->base->name_len);
        jb_puts(&w->b, "{\"module\":");
        // Both library imports are written as module "gpu" whatever their alias, matching how
        // type_name spells their types. Another import keeps the alias used in the source.
        if (name_is(im->path, im->path_len, "gpu") || name_is(im->path, im->path_len, "math3d")) jb_strz(&w->b, "gpu");
        else jb_str(&w->b, c->base->name, c->base->name_len);
        jb_key(&w->b, "name");
        jb_str(&w->b, c->name, c->name_len);
        jb_puts(&w->b, "}");
    } else if (c && c->kind == EXPR_FIELD && c->base) {
        recv = c->base;
        Rtype rt0;
        probe_type(&rt0, s, recv);
        // A method called through a pointer is named after the struct it points to, so one pointer
        // level is removed.
        if (rt0.kind == RK_PTR && rt0.inner) rt0 = *rt0.inner;
        Jb tmp{s->arena, nullptr, 0, 0};
        type_name(w, &tmp, rt0, 0);
        const char *tn = tmp.text ? tmp.text : "";
        // The receiver's type splits at its last dot. `dot` called on a `gpu.Vec4` gives module
        // "gpu" and name "Vec4.dot"; on a local struct `Ray`, a method `at` gives module "" and
        // name "Ray.at".
        const char *last = strrchr(tn, '.');
        jb_puts(&w->b, "{\"module\":");
        if (last) jb_str(&w->b, tn, (u32)(last - tn));
        else jb_strz(&w->b, "");
        jb_key(&w->b, "name");
        Jb nm{s->arena, nullptr, 0, 0};
        jb_puts(&nm, last ? last + 1 : tn);
        jb_puts(&nm, ".");
        jb_put(&nm, c->name, c->name_len);
        jb_str(&w->b, nm.text ? nm.text : "", nm.len);
        jb_puts(&w->b, "}");
    } else {
        jb_puts(&w->b, "{\"module\":\"\",\"name\":\"?\"}");
    }
    jb_key(&w->b, "args");
    jb_puts(&w->b, "[");
    bool first = true;
    // The receiver of a method call is written as the first argument, so `first` must be cleared
    // for the next argument to get its comma.
    if (recv) {
        tree_expr(w, recv, depth + 1);
        first = false;
    }
    for (u32 i = 0; i < e->arg_count; i++) {
        if (!first) jb_puts(&w->b, ",");
        first = false;
        tree_expr(w, e->args[i], depth + 1);
    }
    jb_puts(&w->b, "]");
    tree_type_of(w, e);
    jb_puts(&w->b, "}");
}

// Prefers the literal's spelling in the source. Without one, it tries more digits until the text
// reads back as the same f32: 0.75 fails with one digit as "0.8" and succeeds with two. Nine
// significant digits are enough for any f32.
void float_text(Writer *w, AstExpr *e) {
    if (e->text && e->text_len) {
        jb_str(&w->b, e->text, e->text_len);
        return;
    }
    char t[40];
    for (int digits = 1; digits <= 9; digits++) {
        snprintf(t, sizeof t, "%.*g", digits, e->float_value);
        if ((float)strtod(t, nullptr) == (float)e->float_value) break;
    }
    jb_strz(&w->b, t);
}

void tree_expr(Writer *w, AstExpr *e, u32 depth) {
    CheckState *s = w->s;
    if (!e) {
        tree_none(w);
        return;
    }
    // Bounds the recursion on deeply nested input. The depth is passed down through statements and
    // expressions alike, so the two share the limit of 200.
    if (depth > 200) {
        tree_unsupported(w, "this expression", e->loc);
        return;
    }
    Jb *b = &w->b;
    switch (e->kind) {
    case EXPR_INT:
        tree_open(w, "int", e->loc);
        jb_key(b, "value");
        jb_int(b, e->int_value);
        break;
    case EXPR_FLOAT: {
        tree_open(w, "float", e->loc);
        jb_key(b, "value");
        char t[40];
        // Seventeen significant digits are enough to carry any double exactly, so "value" keeps
        // the full precision while "text" keeps the spelling.
        snprintf(t, sizeof t, "%.17g", e->float_value);
        jb_puts(b, t);
        jb_key(b, "text");
        float_text(w, e);
        // The type is written as f32 without asking the checker, so this case closes its own
        // object and returns early.
        jb_key(b, "type");
        jb_strz(b, "f32");
        jb_puts(b, "}");
        return;
    }
    case EXPR_BOOL:
        tree_open(w, "bool", e->loc);
        jb_key(b, "value");
        jb_puts(b, e->bool_value ? "true" : "false");
        break;
    case EXPR_IDENT: {
        tree_open(w, "ident", e->loc);
        jb_key(b, "name");
        jb_str(b, e->name, e->name_len);
        jb_key(b, "ref");
        // Parameters are tried first, then locals, then module constants, so a local hides a
        // constant of the same name. A constant's initializer is written in place as "value",
        // sparing the reader of the JSON a lookup; a name found nowhere is labelled "local".
        AstConst *c = nullptr;
        if (is_param(w, e->name, e->name_len)) jb_strz(b, "param");
        else if (!find_local(s, e->name, e->name_len) && (c = module_const_named(s, e->name, e->name_len)) != nullptr) {
            jb_strz(b, "const");
            jb_key(b, "value");
            tree_expr(w, c->value, depth + 1);
        } else jb_strz(b, "local");
        break;
    }
    case EXPR_BINARY:
        tree_open(w, "binary", e->loc);
        jb_key(b, "op");
        jb_strz(b, op_text(e->op));
        jb_key(b, "lhs");
        tree_expr(w, e->lhs, depth + 1);
        jb_key(b, "rhs");
        tree_expr(w, e->rhs, depth + 1);
        break;
    case EXPR_UNARY:
        // Taking an address becomes a node kind of its own with no "op"; every other unary
        // operator shares "unary".
        if (e->op == TOK_AMP) {
            tree_open(w, "addr", e->loc);
        } else {
            tree_open(w, "unary", e->loc);
            jb_key(b, "op");
            jb_strz(b, e->op == TOK_STAR ? "*" : op_text(e->op));
        }
        jb_key(b, "operand");
        tree_expr(w, e->operand, depth + 1);
        break;
    case EXPR_CALL: tree_call(w, e, depth); return;
    case EXPR_INDEX:
        tree_open(w, "index", e->loc);
        jb_key(b, "object");
        tree_expr(w, e->base, depth + 1);
        jb_key(b, "index");
        tree_expr(w, e->index, depth + 1);
        break;
    case EXPR_FIELD: {
        AstExpr *x = e->base;
        // A negative index means the base does not name an enum. When it does, the variant becomes
        // an "int" node holding its number, with the variant's name kept beside it.
        i32 ei = x ? enum_named_by(s, x) : -1;
        if (ei >= 0 && (u32)ei < s->enum_count) {
            TcEnum *en = &s->enums[ei];
            tree_open(w, "int", e->loc);
            i64 v = 0;
            for (u32 i = 0; i < en->variant_count; i++)
                if (same_name(en->variants[i].name, en->variants[i].name_len, e->name, e->name_len)) v = en->variants[i].value;
            jb_key(b, "value");
            jb_int(b, v);
            jb_key(b, "variant");
            jb_str(b, e->name, e->name_len);
            // Built by hand because the base is a type name and not a value. tree_type_str then
            // writes the enum's backing type.
            Rtype et = rt(RK_ENUM);
            et.index = (u32)ei;
            jb_key(b, "type");
            tree_type_str(w, et);
            jb_puts(b, "}");
            return;
        }
        if (x && x->kind == EXPR_IDENT && find_import_alias(s, x->name, x->name_len)) {
            tree_open(w, "ident", e->loc);
            jb_key(b, "module");
            jb_str(b, x->name, x->name_len);
            jb_key(b, "name");
            jb_str(b, e->name, e->name_len);
            jb_key(b, "ref");
            jb_strz(b, "const");
            // An imported constant is looked up under its dotted name, as in `gfx.LIMIT`. The
            // buffer takes 255 characters and a closing zero; a longer name, or one that is not
            // found, leaves the node without a "value".
            if ((u64)x->name_len + 1 + e->name_len <= 255) {
                char buf[256];
                int n = snprintf(buf, sizeof buf, "%.*s.%.*s", (int)x->name_len, x->name, (int)e->name_len, e->name);
                if (AstConst *c = module_const_named(s, buf, (u32)n)) {
                    jb_key(b, "value");
                    tree_expr(w, c->value, depth + 1);
                }
            }
            break;
        }
        tree_open(w, "field", e->loc);
        jb_key(b, "object");
        tree_expr(w, x, depth + 1);
        jb_key(b, "name");
        jb_str(b, e->name, e->name_len);
        break;
    }
    case EXPR_AS: {
        tree_open(w, "cast", e->loc);
        Rtype to;
        ProbeSave save;
        probe_begin(s, &save);
        resolve_type_ref_lenient(&to, s, e->type);
        probe_end(s, &save);
        jb_key(b, "to");
        tree_type_str(w, to);
        jb_key(b, "value");
        tree_expr(w, e->expr, depth + 1);
        break;
    }
    case EXPR_STRUCT_LIT:
        tree_open(w, "struct_lit", e->loc);
        jb_key(b, "fields");
        jb_puts(b, "[");
        // The fields keep the literal's own order and carry their names, so the reader has to
        // match them to the declaration by name.
        for (u32 i = 0; i < e->field_count; i++) {
            if (i) jb_puts(b, ",");
            jb_puts(b, "{\"name\":");
            jb_str(b, e->fields[i].name, e->fields[i].name_len);
            jb_key(b, "value");
            tree_expr(w, e->fields[i].value, depth + 1);
            jb_puts(b, "}");
        }
        jb_puts(b, "]");
        break;
    case EXPR_ARRAY_LIT:
        tree_open(w, "array_lit", e->loc);
        jb_key(b, "elems");
        jb_puts(b, "[");
        for (u32 i = 0; i < e->elem_count; i++) {
            if (i) jb_puts(b, ",");
            tree_expr(w, e->elems[i], depth + 1);
        }
        jb_puts(b, "]");
        break;
    default: tree_unsupported(w, "this expression", e->loc); return;
    }
    tree_type_of(w, e);
    jb_puts(b, "}");
}

// Declared ahead because tree_block and tree_stmt call each other.
void tree_stmt(Writer *w, AstStmt *st, u32 depth);

// Accepts any body: an absent one becomes "none", a single statement is written bare, and only a
// real block gets a "stmts" list.
void tree_block(Writer *w, AstStmt *body, u32 depth) {
    if (!body) {
        tree_none(w);
        return;
    }
    if (body->kind != STMT_BLOCK) {
        tree_stmt(w, body, depth);
        return;
    }
    // Locals declared in the block are dropped again at its end by restoring the count, or a name
    // from an inner block would still resolve after it.
    u32 saved = w->s->local_count;
    tree_open(w, "block", body->loc);
    jb_key(&w->b, "stmts");
    jb_puts(&w->b, "[");
    for (AstStmt *x = body->stmts; x; x = x->next) {
        if (x != body->stmts) jb_puts(&w->b, ",");
        tree_stmt(w, x, depth + 1);
    }
    jb_puts(&w->b, "]}");
    w->s->local_count = saved;
}

void tree_stmt(Writer *w, AstStmt *st, u32 depth) {
    CheckState *s = w->s;
    Jb *b = &w->b;
    if (depth > 200) {
        tree_unsupported(w, "this statement", st->loc);
        return;
    }
    switch (st->kind) {
    case STMT_EXPR:
        tree_open(w, "expr", st->loc);
        jb_key(b, "expr");
        tree_expr(w, st->expr, depth + 1);
        break;
    case STMT_LET: case STMT_VAR: {
        tree_open(w, "let", st->loc);
        jb_key(b, "name");
        jb_str(b, st->var_name, st->var_name_len);
        jb_key(b, "mutable");
        jb_puts(b, st->kind == STMT_VAR ? "true" : "false");
        if (st->shared) {
            jb_key(b, "shared");
            jb_puts(b, "true");
        }
        // A written type wins over the initializer's. With neither, the type stays RK_ERROR.
        Rtype t = rt(RK_ERROR);
        if (st->type) {
            ProbeSave save;
            probe_begin(s, &save);
            resolve_type_ref_lenient(&t, s, st->type);
            probe_end(s, &save);
        } else if (st->init) {
            probe_type(&t, s, st->init);
        }
        jb_key(b, "type");
        tree_type_str(w, t);
        jb_key(b, "init");
        tree_expr(w, st->init, depth + 1);
        // The variable enters the scope only after its initializer has been written, so a name
        // inside the initializer is resolved against what came before. From here on, probes of
        // later statements can find its type.
        CheckLocal l;
        memset(&l, 0, sizeof l);
        l.name = st->var_name;
        l.name_len = st->var_name_len;
        l.type = t;
        l.is_mutable = st->kind == STMT_VAR;
        l.declared = 1;
        push_local(s, &l);
        break;
    }
    case STMT_RETURN:
        tree_open(w, "return", st->loc);
        jb_key(b, "value");
        tree_expr(w, st->expr, depth + 1);
        break;
    case STMT_IF:
        tree_open(w, "if", st->loc);
        jb_key(b, "cond");
        tree_expr(w, st->cond, depth + 1);
        jb_key(b, "then");
        tree_block(w, st->then, depth + 1);
        jb_key(b, "els");
        tree_block(w, st->else_, depth + 1);
        break;
    case STMT_WHILE:
        tree_open(w, "while", st->loc);
        jb_key(b, "cond");
        tree_expr(w, st->cond, depth + 1);
        jb_key(b, "body");
        tree_block(w, st->body, depth + 1);
        break;
    case STMT_FOR: {
        AstExpr *it = st->iter;
        // Only a loop over a `..` range with no index name is supported. This is tested before the
        // node is opened, so a refusal replaces the whole loop.
        if (!it || it->kind != EXPR_BINARY || it->op != TOK_DOTDOT || (st->index_name && st->index_name_len)) {
            tree_unsupported(w, "for over other than a range", st->loc);
            return;
        }
        tree_open(w, "for_range", st->loc);
        jb_key(b, "name");
        jb_str(b, st->var_name, st->var_name_len);
        jb_key(b, "from");
        tree_expr(w, it->lhs, depth + 1);
        jb_key(b, "to");
        tree_expr(w, it->rhs, depth + 1);
        // Both bounds are written before the loop variable is pushed, so they can't refer to it.
        // It has type i64 and leaves the scope after the body.
        u32 saved = s->local_count;
        CheckLocal l;
        memset(&l, 0, sizeof l);
        l.name = st->var_name;
        l.name_len = st->var_name_len;
        l.type = rt(RK_I64);
        l.kind = LK_LOOP;
        l.declared = 1;
        push_local(s, &l);
        jb_key(b, "body");
        tree_block(w, st->body, depth + 1);
        s->local_count = saved;
        break;
    }
    case STMT_BLOCK: tree_block(w, st, depth); return;
    case STMT_BREAK: tree_open(w, "break", st->loc); break;
    case STMT_CONTINUE: tree_open(w, "continue", st->loc); break;
    case STMT_ASSIGN:
        tree_open(w, "assign", st->loc);
        jb_key(b, "op");
        jb_strz(b, op_text(st->op));
        jb_key(b, "target");
        tree_expr(w, st->target, depth + 1);
        jb_key(b, "value");
        tree_expr(w, st->value, depth + 1);
        break;
    case STMT_MATCH: tree_unsupported(w, "match", st->loc); return;
    case STMT_DEFER: case STMT_ERRDEFER: tree_unsupported(w, "defer", st->loc); return;
    default: tree_unsupported(w, "this statement", st->loc); return;
    }
    // Closes the node for the cases that break out of the switch. Those that return have already
    // written a complete object.
    jb_puts(b, "}");
}

// ---------------------------------------------------------------------------
// Functions and the document

const char *last_component(const char *name, u32 len, u32 *out) {
    // For `gpu.Vec4` the last dot puts start at 4, giving `Vec4` with length 4. A name without a
    // dot is returned whole.
    u32 start = 0;
    for (u32 i = 0; i < len; i++)
        if (name[i] == '.') start = i + 1;
    *out = len - start;
    return name + start;
}

// Names how a stage parameter is bound. A qualifier decides first, then the type, and only then
// the stage, so a texture in a vertex stage is a "texture" and not a "vertex". tree_fn_head
// compares these strings to number the slots, so a renamed kind must be changed there too.
const char *param_kind(CheckState *s, AstFn *fn, u32 i, const Rtype &t) {
    switch (fn->params[i].qualifier) {
    case 1: return "uniform";
    case 2: return "instance";
    case 3: return "payload";
    case 4: return "mesh_vertices";
    case 5: return "mesh_primitives";
    default: break;
    }
    if (t.kind == RK_PTR) return "storage_one";
    if (t.kind == RK_SLICE) return t.is_const ? "storage_ro" : "storage";
    if (t.kind == RK_STRUCT && t.index < s->struct_count) {
        u32 l;
        // Only the part after the last dot is compared, so the import's alias does not matter.
        const char *n = last_component(s->structs[t.index].name, s->structs[t.index].name_len, &l);
        if (name_is(n, l, "Texture2D")) return "texture";
        if (name_is(n, l, "UTexture2D")) return "utexture";
        if (name_is(n, l, "DepthTexture2D")) return "depth_texture";
        if (name_is(n, l, "Texture2DArray")) return "texture_array";
        if (name_is(n, l, "Texture3D")) return "texture_3d";
        if (name_is(n, l, "Texture2DTable")) return "texture_table";
        // The name must start with "Image3d", or with "Image" followed by a capital: `ImageRgba`
        // matches and `Images` does not. The length tests come first because the name isn't
        // compared as a zero-terminated string.
        if ((l >= 7 && memcmp(n, "Image3d", 7) == 0) || (l >= 6 && memcmp(n, "Image", 5) == 0 && n[5] >= 'A' && n[5] <= 'Z'))
            return "image";
        if (name_is(n, l, "Tlas")) return "tlas";
    }
    if (fn->stage == AST_STAGE_PIXEL && i == 0) return "varying";
    return fn->stage == AST_STAGE_VERTEX ? "vertex" : "value";
}

// Writes one function from its name to its body and leaves the object open, so the caller can add
// "helpers" and "types" to a stage or just close a helper. Stage, workgroup and parameter slots
// are written only for a stage.
void tree_fn_head(Writer *w, AstFn *fn, bool is_stage) {
    CheckState *s = w->s;
    Jb *b = &w->b;
    AstFn *saved_fn = w->fn;
    w->fn = fn;
    jb_puts(b, "{\"name\":");
    if (is_stage && fn->stage_name) jb_str(b, fn->stage_name, fn->stage_name_len);
    else jb_str(b, fn->name, fn->name_len);
    jb_key(b, "line");
    jb_int(b, fn->loc.line);
    jb_key(b, "col");
    jb_int(b, fn->loc.col);
    if (is_stage) {
        // Indexed by the stage number, so its order must follow the stage constants; a number past
        // the end is written as "helper".
        static const char *const words[] = {"helper", "helper", "vertex", "pixel", "compute", "task", "mesh"};
        jb_key(b, "stage");
        jb_strz(b, fn->stage <= 6 ? words[fn->stage] : "helper");
        jb_key(b, "workgroup");
        jb_puts(b, "[");
        for (u32 k = 0; k < 3; k++) {
            if (k) jb_puts(b, ",");
            jb_int(b, fn->workgroup[k]);
        }
        jb_puts(b, "]");
        if (fn->early_depth) {
            jb_key(b, "early_depth");
            jb_puts(b, "true");
        }
    }
    // The parameters enter the scope so the body's types can be asked.
    s->local_count = 0;
    s->cur_fn = fn;
    u32 storage = 0, texture = 0, vertex = 0;
    jb_key(b, "params");
    jb_puts(b, "[");
    for (u32 i = 0; i < fn->param_count; i++) {
        AstParam *p = &fn->params[i];
        Rtype t;
        ProbeSave save;
        probe_begin(s, &save);
        resolve_type_ref_lenient(&t, s, p->type);
        probe_end(s, &save);
        if (i) jb_puts(b, ",");
        jb_puts(b, "{\"name\":");
        jb_str(b, p->name, p->name_len);
        jb_key(b, "type");
        tree_type_str(w, t);
        if (is_stage) {
            const char *k = param_kind(s, fn, i, t);
            // Three independent counters number the slots: storage buffers, then textures together
            // with images and tlas, then vertex and instance streams. Parameters of kinds
            // storage_ro, texture, storage and image get 0, 0, 1 and 1. Every other kind is
            // written with slot 0.
            u32 slot = 0;
            if (strncmp(k, "storage", 7) == 0) slot = storage++;
            else if (strstr(k, "texture") || strcmp(k, "image") == 0 || strcmp(k, "tlas") == 0) slot = texture++;
            else if (strcmp(k, "vertex") == 0 || strcmp(k, "instance") == 0) slot = vertex++;
            jb_key(b, "kind");
            jb_strz(b, k);
            jb_key(b, "slot");
            jb_int(b, slot);
        }
        jb_key(b, "line");
        jb_int(b, fn->loc.line);
        jb_key(b, "col");
        jb_int(b, fn->loc.col);
        jb_puts(b, "}");
        // Pushed one at a time after each parameter is written, so by the time the body is reached
        // all of them can be probed for their types.
        CheckLocal l;
        memset(&l, 0, sizeof l);
        l.name = p->name;
        l.name_len = p->name_len;
        l.type = t;
        l.kind = LK_PARAM;
        l.declared = 1;
        push_local(s, &l);
    }
    jb_puts(b, "]");
    Rtype r = rt(RK_VOID);
    if (fn->result) {
        ProbeSave save;
        probe_begin(s, &save);
        resolve_type_ref_lenient(&r, s, fn->result);
        probe_end(s, &save);
    }
    jb_key(b, "ret");
    tree_type_str(w, r);
    s->cur_result = r;
    jb_key(b, "body");
    tree_block(w, fn->body, 0);
    s->local_count = 0;
    w->fn = saved_fn;
}

// Writes the layout of every struct noted so far, so it must run after the stage and all its
// helpers. note_struct has already added the structs nested in fields, and nothing here adds more
// while the loop runs.
void write_types(Writer *w) {
    CheckState *s = w->s;
    Jb *b = &w->b;
    jb_key(b, "types");
    jb_puts(b, "[");
    for (u32 i = 0; i < w->struct_count; i++) {
        u32 idx = w->structs[i];
        TcStruct *st = &s->structs[idx];
        Rtype t = rt(RK_STRUCT);
        t.index = idx;
        u64 size, align;
        tree_layout(s, t, &size, &align, 0);
        if (i) jb_puts(b, ",");
        jb_puts(b, "{\"name\":");
        // Uses type_name directly instead of tree_type_str, since the struct is already in the
        // list.
        Jb tmp{s->arena, nullptr, 0, 0};
        type_name(w, &tmp, t, 0);
        jb_str(b, tmp.text ? tmp.text : "", tmp.len);
        // An imported struct's stub carries the importer's name for it
        // (`gpu.Vec4`); the origin is the declaration it was copied from.
        AstStruct *od = st->decl;
        // An import may itself be a copy of an import, so the chain is followed to the first
        // declaration, for at most 64 steps.
        for (u32 k = 0; od && od->stub_origin && k < 64; k++) od = od->stub_origin;
        if (od && zirk_loc_file(od->loc) && od->name) {
            const char *f = zirk_loc_file(od->loc);
            const char *base = f;
            for (const char *p = f; *p; p++)
                if (*p == '/' || *p == '\\') base = p + 1;
            u32 bl = (u32)strlen(base);
            // The origin is the file's base name without its extension and then the declared name:
            // `lib/math3d.zirk` and `Vec4` give "math3d.Vec4". Requiring 6 characters keeps a file
            // called just `.zirk` from ending up with an empty name.
            if (bl >= 6 && strcmp(base + bl - 5, ".zirk") == 0) bl -= 5;
            Jb o{s->arena, nullptr, 0, 0};
            jb_put(&o, base, bl);
            jb_puts(&o, ".");
            jb_put(&o, od->name, od->name_len);
            jb_key(b, "origin");
            jb_str(b, o.text ? o.text : "", o.len);
        }
        jb_key(b, "size");
        jb_int(b, (i64)size);
        jb_key(b, "align");
        jb_int(b, (i64)align);
        jb_key(b, "fields");
        jb_puts(b, "[");
        bool packed = st->decl && st->decl->is_packed;
        // The offsets are worked out again by the same rules as in tree_layout; the two must
        // change together, or the fields would no longer fit the size written above.
        u64 off = 0;
        for (u32 k = 0; k < st->field_count; k++) {
            u64 fs, fa;
            tree_layout(s, st->field_types[k], &fs, &fa, 1);
            if (packed) fa = 1;
            if (!st->is_union) off = (off + fa - 1) / fa * fa;
            if (k) jb_puts(b, ",");
            jb_puts(b, "{\"name\":");
            jb_str(b, st->field_names[k], st->field_name_lens[k]);
            jb_key(b, "type");
            Jb tn{s->arena, nullptr, 0, 0};
            type_name(w, &tn, st->field_types[k], 0);
            jb_str(b, tn.text ? tn.text : "", tn.len);
            jb_key(b, "offset");
            jb_int(b, st->is_union ? 0 : (i64)off);
            jb_key(b, "size");
            jb_int(b, (i64)fs);
            if (st->decl && k < st->decl->field_count) {
                AstField *fd = &st->decl->fields[k];
                for (u32 a = 0; a < fd->attr_count; a++)
                    if (!fd->attrs[a].ns && name_is(fd->attrs[a].name, fd->attrs[a].name_len, "centroid")) {
                        // An attribute without a line of its own is placed at the struct's
                        // declaration.
                        SrcLoc at = fd->attrs[a].loc.line ? fd->attrs[a].loc : st->decl->loc;
                        jb_key(b, "centroid");
                        jb_puts(b, "true");
                        jb_key(b, "line");
                        jb_int(b, at.line);
                        jb_key(b, "col");
                        jb_int(b, at.col);
                        break;
                    }
            }
            jb_puts(b, "}");
            if (!st->is_union) off += fs;
        }
        jb_puts(b, "]}");
    }
    jb_puts(b, "]");
}

// ---------------------------------------------------------------------------
// Stage checks

const char *qualifier_word(u8 q) {
    // The qualifier as it is spelled in source, for messages. param_kind maps the same numbers to
    // the JSON's words, which differ for 4 and 5.
    switch (q) {
    case 1: return "uniform";
    case 2: return "instance";
    case 3: return "payload";
    case 4: return "vertices";
    case 5: return "primitives";
    default: return "";
    }
}

// Compares against a name spelled with "gpu.", whatever alias the module uses. For "gpu.Vec4" the
// struct's own part must be 4 long, since 4 + 4 is the full length, and then match byte for byte.
// A local struct of the same name is not accepted.
bool lib_type_is(CheckState *s, const Rtype &t, const char *name) {
    if (t.kind != RK_STRUCT) return false;
    const char *n;
    u32 l;
    return gpu_lib_struct(s, t.index, &n, &l) && l + 4 == strlen(name) && memcmp(name, "gpu.", 4) == 0 &&
           memcmp(n, name + 4, l) == 0;
}

// A precision for `%.*s` that keeps a very long name from filling the message.
int cutn(u32 n) { return (int)(n > 120 ? 120 : n); }

// A helper reaches itself through the helpers it calls: each call of a named
// helper not seen before is followed into that helper's body (at most 256
// helpers, so the search ends).
struct Reach {
    CheckState *s;
    AstFn *target;
    // The helpers already entered, in an array owned by check_stage. The nested walks share it and
    // its count, so a helper is searched once however many paths lead to it.
    AstFn **seen;
    u32 *seen_count;
    bool found;
};

bool calls_reach(CheckState *s, AstStmt *st, AstFn *target, AstFn **seen, u32 *seen_count, u32 depth);

// Called for each node of a walk; WALK_ENTER goes on and WALK_STOP ends the walk. Only calls by
// plain name are examined, since only those can reach a helper.
u32 reach_visit(void *user, u32 event, void *node) {
    Reach *r = static_cast<Reach *>(user);
    if (event != WALK_EXPR) return WALK_ENTER;
    AstExpr *e = static_cast<AstExpr *>(node);
    if (e->kind != EXPR_CALL || !e->callee || e->callee->kind != EXPR_IDENT) return WALK_ENTER;
    AstFn *h = find_helper(r->s, e->callee->name, e->callee->name_len);
    // Tested before the seen list. The target is never null, so a name that matches no helper
    // cannot count as a hit.
    if (h == r->target) {
        r->found = true;
        return WALK_STOP;
    }
    bool known = false;
    for (u32 i = 0; i < *r->seen_count; i++) known = known || r->seen[i] == h;
    if (h && !known && *r->seen_count < 256) {
        // Recorded before its body is searched. If B and C call each other, the second meeting
        // with B finds it known and the search ends.
        r->seen[(*r->seen_count)++] = h;
        if (h->body && calls_reach(r->s, h->body, r->target, r->seen, r->seen_count, 0)) {
            r->found = true;
            return WALK_STOP;
        }
    }
    return WALK_ENTER;
}

bool calls_reach(CheckState *s, AstStmt *st, AstFn *target, AstFn **seen, u32 *seen_count, u32 depth) {
    (void)depth;
    Reach r{s, target, seen, seen_count, false};
    AstWalker w{};
    w.fn = reach_visit;
    w.user = &r;
    zirk_walk_stmts(&w, st);
    return r.found;
}

// Checks one function's parameters and result against what its stage allows, reporting each
// problem where it stands and carrying on. For a plain helper it only refuses stage qualifiers and
// looks for recursion.
void check_stage(CheckState *s, AstFn *fn) {
    const char *dn = fn->stage_name ? fn->stage_name : fn->name;
    int dl = cutn(fn->stage_name ? fn->stage_name_len : fn->name_len);
    bool helper = fn->stage == AST_STAGE_PLAIN;
    bool mesh = fn->stage == AST_STAGE_MESH, task = fn->stage == AST_STAGE_TASK;
    u32 uniforms = 0, verts = 0, prims = 0;
    for (u32 i = 0; i < fn->param_count; i++) {
        AstParam *p = &fn->params[i];
        Rtype t;
        ProbeSave save;
        probe_begin(s, &save);
        resolve_type_ref(&t, s, p->type);
        probe_end(s, &save);
        // A type that didn't resolve has nothing to judge, so the parameter is skipped.
        if (t.kind == RK_ERROR) continue;
        SrcLoc at = p->type ? p->type->loc : fn->loc;
        int nl = cutn(p->name_len);
        if (helper) {
            if (p->qualifier)
                tc_errorf(s, at, "'%.*s': `%s` is a stage's parameter (a helper takes values)", nl, p->name, qualifier_word(p->qualifier));
            // None of the stage rules below apply to a helper's parameters.
            continue;
        }
        switch (p->qualifier) {
        case 1:
            // Reports at exactly the second uniform, so a stage with four of them gets one message
            // and not three.
            if (++uniforms == 2)
                tc_errorf(s, at, "'%.*s': a stage has one uniform struct; put its values in the first one's fields", nl, p->name);
            if (t.kind != RK_STRUCT)
                tc_errorf(s, at, "'%.*s': a uniform is a struct (`%.*s: uniform Params`): a %s is one of its fields", nl, p->name, nl,
                          p->name, rtype_name(s, t));
            break;
        case 2:
            if (fn->stage != AST_STAGE_VERTEX)
                tc_errorf(s, at, "'%.*s': `instance` is a vertex stage's: a stream advancing once per instance", nl, p->name);
            break;
        case 4: case 5: {
            bool v = p->qualifier == 4;
            if (v) verts++;
            else prims++;
            if (!mesh) {
                tc_errorf(s, at, "'%.*s': `%s` is a mesh stage's output", nl, p->name, v ? "vertices" : "primitives");
                break;
            }
            // Both outputs must point to an array of nonzero length, whose elements are a struct
            // for vertices and gpu.UVec3 for primitives. Each link is tested before the next one
            // is followed.
            bool ok = t.kind == RK_PTR && t.inner && t.inner->kind == RK_ARRAY && t.inner->length && t.inner->inner &&
                      (v ? t.inner->inner->kind == RK_STRUCT : lib_type_is(s, *t.inner->inner, "gpu.UVec3"));
            if (!ok && v)
                tc_errorf(s, at,
                          "'%.*s': a mesh stage's vertices are a pointer to an array of its vertex struct, as many as it writes "
                          "at most: `%.*s: vertices *[64]MeshV`",
                          nl, p->name, nl, p->name);
            else if (!ok)
                tc_errorf(s, at,
                          "'%.*s': a mesh stage's triangles are a pointer to an array of gpu.UVec3, as many as it writes at "
                          "most: `%.*s: primitives *[126]gpu.UVec3`",
                          nl, p->name, nl, p->name);
            break;
        }
        case 3:
            if (task || mesh) {
                if (!(t.kind == RK_PTR && t.inner && t.inner->kind == RK_STRUCT))
                    tc_errorf(s, at, "'%.*s': a payload is a struct the task stage writes: `%.*s: payload *Visible`", nl, p->name, nl,
                              p->name);
            } else {
                tc_errorf(s, at, "'%.*s': `payload` is a task stage's (written) or a mesh stage's (read)", nl, p->name);
            }
            break;
        default: break;
        }
        // Payloads and mesh outputs were judged in their own cases and have pointer rules of their
        // own; this part covers only unqualified, uniform and instance parameters.
        if (p->qualifier <= 2) {
            if ((task || mesh) && p->qualifier == 0 && t.kind != RK_PTR && t.kind != RK_STRUCT && t.kind != RK_SLICE)
                tc_errorf(s, at, "'%.*s': a %s stage takes resources, a uniform and its payload%s, not a %s value", nl, p->name,
                          task ? "task" : "mesh", mesh ? ", vertices and primitives" : "", rtype_name(s, t));
            // A pointer binds a storage buffer holding one struct. For a pointer to f32 the
            // message suggests `[]f32` instead.
            if (t.kind == RK_PTR && (!t.inner || t.inner->kind != RK_STRUCT)) {
                const char *pn = t.inner ? rtype_name(s, *t.inner) : "?";
                tc_errorf(s, at,
                          "'%.*s': a pointer parameter is one struct in a storage buffer; a %s has no binding of its own "
                          "(`[]%s`, or a field of a struct)",
                          nl, p->name, rtype_name(s, t), pn);
            }
        }
    }
    if (fn->stage == AST_STAGE_PIXEL) {
        bool ok = fn->param_count > 0 && !fn->params[0].qualifier;
        if (ok) {
            Rtype t;
            ProbeSave save;
            probe_begin(s, &save);
            resolve_type_ref(&t, s, fn->params[0].type);
            probe_end(s, &save);
            // An unresolved type is let through, so this message isn't added for a parameter whose
            // type couldn't be judged.
            ok = t.kind == RK_STRUCT || t.kind == RK_ERROR;
        }
        if (!ok)
            tc_errorf(s, fn->loc,
                      "pixel fn %.*s: a pixel fn's first parameter is the vertex shader's output struct, interpolated: `pixel "
                      "fn %.*s(v: Out, ...)`",
                      dl, dn, dl, dn);
    }
    Rtype r = rt(RK_VOID);
    if (fn->result) {
        ProbeSave save;
        probe_begin(s, &save);
        resolve_type_ref(&r, s, fn->result);
        probe_end(s, &save);
    }
    // A result written as void counts the same as none.
    bool has_result = fn->result != nullptr && r.kind != RK_VOID;
    switch (fn->stage) {
    case AST_STAGE_PIXEL:
        if (has_result && r.kind != RK_ERROR) {
            bool ok = lib_type_is(s, r, "gpu.Vec4") || lib_type_is(s, r, "gpu.UVec4");
            // Several render targets are returned as a struct of one to eight fields, each a
            // gpu.Vec4 or gpu.UVec4. A union is refused because its fields share storage.
            if (!ok && r.kind == RK_STRUCT && r.index < s->struct_count && !s->structs[r.index].is_union) {
                TcStruct *st = &s->structs[r.index];
                ok = st->field_count >= 1 && st->field_count <= 8;
                for (u32 i = 0; ok && i < st->field_count; i++)
                    ok = lib_type_is(s, st->field_types[i], "gpu.Vec4") || lib_type_is(s, st->field_types[i], "gpu.UVec4");
            }
            if (!ok)
                tc_errorf(s, fn->loc,
                          "pixel fn %.*s: a pixel stage returns its colour, a gpu.Vec4 (not %s; a gpu.UVec4 for an integer "
                          "target, a struct of them for several targets, nothing for a depth-only pass)",
                          dl, dn, rtype_name(s, r));
        }
        break;
    case AST_STAGE_COMPUTE:
        if (has_result && r.kind != RK_ERROR)
            tc_errorf(s, fn->loc, "compute fn %.*s: a compute stage returns nothing: it writes its results to storage buffers", dl, dn);
        break;
    case AST_STAGE_TASK:
        // The one stage where a missing result is an error: it must return a gpu.UVec3, and the
        // message says "void" when nothing is declared.
        if (r.kind != RK_ERROR && !(has_result && lib_type_is(s, r, "gpu.UVec3")))
            tc_errorf(s, fn->loc,
                      "task fn %.*s: a task stage returns the mesh workgroups it launches, a gpu.UVec3 (the same in every "
                      "invocation), not %s",
                      dl, dn, has_result ? rtype_name(s, r) : "void");
        break;
    case AST_STAGE_MESH:
        if (has_result && r.kind != RK_ERROR)
            tc_errorf(s, fn->loc, "mesh fn %.*s: a mesh stage returns nothing: it writes its vertices and primitives", dl, dn);
        // Counted while the parameters were checked, so a missing output and a repeated one are
        // both caught here.
        if (verts != 1 || prims != 1)
            tc_errorf(s, fn->loc,
                      "mesh fn %.*s: a mesh stage has one `vertices` and one `primitives` parameter (`v: vertices *[64]MeshV, "
                      "t: primitives *[126]gpu.UVec3`)",
                      dl, dn);
        break;
    case AST_STAGE_PLAIN: {
        // Its size must match the limit of 256 in reach_visit, which appends without any other
        // bound.
        AstFn *seen[256];
        u32 n = 0;
        if (fn->body && calls_reach(s, fn->body, fn, seen, &n, 0))
            tc_errorf(s, fn->loc,
                      "fn %.*s calls itself (through the functions it calls): a GPU has no call stack, so a shader can't "
                      "recurse; use a loop",
                      cutn(fn->name_len), fn->name);
        break;
    }
    default: break;
    }
}

}  // namespace

// First checks every stage and helper of the module, then builds one JSON document for each stage
// and hands it to the registered function. All checks come first, so no document is delivered when
// any function failed.
void check_gpu_stage_fns(CheckState *s) {
    if (!s->stages_seen) return;
    for (AstFn *f : module_fns(s))
        if (f->stage && !f->is_stub) check_stage(s, f);
    // An error from an earlier part of the check also stops here, so the writer only walks modules
    // that passed.
    if (s->had_error || !g_stage_fn) return;
    AstFn *saved_fn = s->cur_fn;
    for (AstFn *f : module_fns(s)) {
        // Stages from vertex up each get a document. Plain helpers appear only inside the
        // documents of the stages that reach them.
        if (f->stage < AST_STAGE_VERTEX || f->is_stub) continue;
        Writer *w = zirk_arena_array<Writer>(s->arena, 1);
        if (!w) {
            check_oom(s, f->loc);
            break;
        }
        // Each stage starts with empty lists, so helpers and structs noted for one stage do not
        // show up in the next one's document.
        memset(w, 0, sizeof *w);
        w->s = s;
        w->b.arena = s->arena;
        tree_fn_head(w, f, true);
        jb_key(&w->b, "helpers");
        jb_puts(&w->b, "[");
        // The count is read again on each pass because writing a helper's body can add more. If
        // the stage calls only A and A calls B, writing A appends B and the loop then writes B as
        // well.
        for (u32 i = 0; i < w->helper_count; i++) {
            if (i) jb_puts(&w->b, ",");
            tree_fn_head(w, w->helpers[i], false);
            jb_puts(&w->b, "}");
        }
        jb_puts(&w->b, "]");
        // Must follow the helpers, whose bodies and parameters may have noted further structs.
        write_types(w);
        jb_puts(&w->b, "}");
        const char *name = f->stage_name ? f->stage_name : f->name;
        u32 nl = f->stage_name ? f->stage_name_len : f->name_len;
        // The text is null only if no block could be allocated. It lives in the check's arena, so
        // a receiver that needs it for longer than the arena must copy it.
        if (w->b.text) g_stage_fn(g_stage_user, f, name, nl, w->b.text, w->b.len);
    }
    // The writer borrowed the checker's current function and local list, so the function is put
    // back and the scope is left empty.
    s->cur_fn = saved_fn;
    s->local_count = 0;
}

}  // namespace tc
