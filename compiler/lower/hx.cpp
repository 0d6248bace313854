// Host-exchange plans and the glue text that moves values through their
// slots. Texts of any length are built on the heap: no slot, value or type
// text is cut, and a type name that does not fit the lookup's buffer is
// refused rather than shortened.
#include "hx.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- text

void zirk_hx_append(HxBuffer *b, const char *s, u64 n) {
    if (b->oom) return;
    // The extra byte is for the terminator written after the copy. With len 1000 and n 100 the
    // need is 1101, so a capacity of 1024 doubles to 2048.
    if (b->cap < b->len + n + 1) {
        u64 cap = b->cap ? b->cap : 1024;
        while (cap < b->len + n + 1) cap *= 2;
        // The result goes to a temporary because realloc leaves the old block alive on failure;
        // b->text still owns it and can still be freed.
        char *t = static_cast<char *>(realloc(b->text, cap));
        if (!t) {
            b->oom = 1;
            return;
        }
        b->text = t;
        b->cap = cap;
    }
    // The guard lets s be null when n is 0. An empty append still allocates and terminates, so
    // b->text is a valid empty string afterwards.
    if (n) memcpy(b->text + b->len, s, n);
    b->len += n;
    b->text[b->len] = 0;
}

static void vappend(HxBuffer *b, const char *fmt, va_list ap) {
    if (b->oom) return;
    char local[512];
    va_list ap2;
    // The first vsnprintf uses up ap, so the second pass for long texts needs its own copy, and
    // each way out after this point must end that copy.
    va_copy(ap2, ap);
    int n = vsnprintf(local, sizeof local, fmt, ap);
    if (n < 0) {
        b->oom = 1;
        va_end(ap2);
        return;
    }
    // vsnprintf returns the length without the terminator, so 511 characters still fit in local,
    // while 512 take the heap path and are formatted again in full.
    if (static_cast<u32>(n) < sizeof local) {
        zirk_hx_append(b, local, static_cast<u64>(n));
    } else {
        char *big = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
        if (!big) b->oom = 1;
        else {
            vsnprintf(big, static_cast<size_t>(n) + 1, fmt, ap2);
            zirk_hx_append(b, big, static_cast<u64>(n));
            free(big);
        }
    }
    va_end(ap2);
}

void zirk_hx_printf(HxBuffer *b, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vappend(b, fmt, ap);
    va_end(ap);
}

// A text of its own on the heap ("" when memory runs out); the caller frees it.
static char *tx(const char *fmt, ...) {
    // The buffer's text is handed to the caller as it is, with no final copy. The result can still
    // be null if even the one-byte fallback fails, which is why the plan code tests it.
    HxBuffer b;
    memset(&b, 0, sizeof b);
    va_list ap;
    va_start(ap, fmt);
    vappend(&b, fmt, ap);
    va_end(ap);
    if (!b.text || b.oom) {
        free(b.text);
        char *e = static_cast<char *>(malloc(1));
        if (e) e[0] = 0;
        return e;
    }
    return b.text;
}

// The offset text of base `base` by n.
static char *off(const char *base, u64 n) { return n ? tx("%s + %llu", base, static_cast<unsigned long long>(n)) : tx("%s", base); }

// Positions per string. Mode 1 keeps strings in an array of their own, one entry each; the other
// modes look them up through the i64 array, where each string advances the position by two. String
// counts in a plan are unscaled and must be multiplied by this when turned into offsets.
static u32 str_mult(i32 mode) { return mode == 1 ? 1 : 2; }

// ---- plans

namespace {
// State shared by one planning run. depth counts the nested plan_of calls, and failed marks a
// refusal, as opposed to running out of memory, which just returns null.
struct PlanCtx {
    ZirkArena *arena;
    HxLookupFn lookup;
    void *user;
    char *err;
    u32 err_cap;
    u32 depth;
    bool failed;
};
}  // namespace

// The first refusal wins: callers further out may fail as a result, but the message naming the
// real cause stays. With err_cap 0 the err pointer is not touched.
static void refuse(PlanCtx *p, const char *msg) {
    if (p->failed) return;
    p->failed = true;
    if (p->err_cap) snprintf(p->err, p->err_cap, "%s", msg);
}

// Returns null when the arena is full, without setting failed. The zeroed node starts with no
// slots, no children and number 0, which zirk_hx_emit takes to mean that no functions were written
// yet. The type text is copied, so the caller may free its own at once.
static HxPlan *node(PlanCtx *p, u32 kind, const char *text) {
    HxPlan *n = static_cast<HxPlan *>(zirk_arena_alloc(p->arena, sizeof(HxPlan), 8));
    if (!n) return nullptr;
    memset(n, 0, sizeof *n);
    n->kind = kind;
    n->type_text = zirk_arena_strndup(p->arena, text, strlen(text));
    if (!n->type_text) return nullptr;
    return n;
}

static bool members(PlanCtx *p, HxPlan *n, u32 count) {
    // A type without fields still gets room for one entry, so a null array means failed allocation
    // and not an empty type; member_count keeps the true 0.
    u32 c = count ? count : 1;
    n->member_names = static_cast<const char **>(zirk_arena_alloc(p->arena, sizeof(char *) * c, 8));
    n->member_name_lens = static_cast<u32 *>(zirk_arena_alloc(p->arena, 4ull * c, 4));
    n->members = static_cast<HxPlan **>(zirk_arena_alloc(p->arena, sizeof(HxPlan *) * c, 8));
    if (!n->member_names || !n->member_name_lens || !n->members) return false;
    memset(n->member_names, 0, sizeof(char *) * c);
    memset(n->member_name_lens, 0, 4ull * c);
    memset(n->members, 0, sizeof(HxPlan *) * c);
    n->member_count = count;
    return true;
}

static HxPlan *plan_of(PlanCtx *p, AstModule *m, AstTypeRef *t);

// A struct or a variant: its fields in order, the counts summed.
static HxPlan *field_rule(PlanCtx *p, AstModule *m, const char *text, AstField *fields, u32 n) {
    HxPlan *s = node(p, HX_STRUCT, text);
    if (!s || !members(p, s, n)) return nullptr;
    for (u32 i = 0; i < n; i++) {
        HxPlan *f = plan_of(p, m, fields[i].type);
        if (!f) return nullptr;
        // A void field would have no slot and no value to put in the struct literal, so the whole
        // type is refused.
        if (f->kind == HX_VOID) {
            refuse(p, "a void field does not cross");
            return nullptr;
        }
        // Member names point into the AST and are not copied, unlike type texts, so the AST must
        // stay alive as long as the plan is used.
        s->member_names[i] = fields[i].name;
        s->member_name_lens[i] = fields[i].name_len;
        s->members[i] = f;
        s->i64_count += f->i64_count;
        s->str_count += f->str_count;
    }
    return s;
}

static HxPlan *plan_inner(PlanCtx *p, AstModule *m, AstTypeRef *t) {
    // A missing type reference counts as void, which gives the plan of a function with no declared
    // result.
    if (!t) return node(p, HX_VOID, "void");
    switch (t->kind) {
    case TREF_PRIMITIVE: {
        const char *kw = zirk_token_text(t->prim);
        HxPlan *n;
        switch (t->prim) {
        case TOK_I8: case TOK_I16: case TOK_I32: case TOK_I64: case TOK_U8: case TOK_U16: case TOK_U32: case TOK_U64:
        case TOK_COLOR: n = node(p, HX_INT, kw); break;
        case TOK_F32: n = node(p, HX_F32, kw); break;
        case TOK_F64: n = node(p, HX_F64, kw); break;
        case TOK_BOOL: n = node(p, HX_BOOL, kw); break;
        case TOK_VOID: return node(p, HX_VOID, "void");
        case TOK_STRING:
            n = node(p, HX_STRING, "string");
            // A string takes no i64 slot in the plan; it is counted apart in str_count and returns
            // before the shared i64_count below is set.
            if (n) n->str_count = 1;
            return n;
        default: refuse(p, "this primitive type does not cross"); return nullptr;
        }
        if (n) n->i64_count = 1;
        return n;
    }
    case TREF_POINTER: refuse(p, "a pointer stays in the game"); return nullptr;
    case TREF_SLICE: refuse(p, "a slice stays in the game"); return nullptr;
    case TREF_FN: refuse(p, "a function pointer stays in the game"); return nullptr;
    case TREF_COMPONENT: refuse(p, "a component stays in the game"); return nullptr;
    case TREF_EVENT: refuse(p, "an event stays in the game"); return nullptr;
    case TREF_ARRAY: {
        if (!t->size || t->size->kind != EXPR_INT || t->size->int_value < 1) {
            refuse(p, "a fixed array crosses only with a literal length");
            return nullptr;
        }
        HxPlan *e = plan_of(p, m, t->elem);
        if (!e) return nullptr;
        if (e->kind == HX_VOID) {
            refuse(p, "an array of void does not cross");
            return nullptr;
        }
        u32 n = static_cast<u32>(t->size->int_value);
        // The products are formed in 64 bits so they cannot wrap before the range check. For
        // [3]?string the element has one i64 and one string, giving 3 and 3.
        u64 i64s = static_cast<u64>(n) * e->i64_count, strs = static_cast<u64>(n) * e->str_count;
        if (i64s > 0xFFFFFFFFull || strs > 0xFFFFFFFFull) {
            refuse(p, "the array has more slots than cross");
            return nullptr;
        }
        char *text = tx("[%lld]%s", static_cast<long long>(t->size->int_value), e->type_text);
        HxPlan *a = text ? node(p, HX_ARRAY, text) : nullptr;
        free(text);
        if (!a) return nullptr;
        a->array_len = n;
        a->inner = e;
        a->i64_count = static_cast<u32>(i64s);
        a->str_count = static_cast<u32>(strs);
        return a;
    }
    case TREF_OPTIONAL: {
        HxPlan *v = plan_of(p, m, t->elem);
        if (!v) return nullptr;
        if (v->kind == HX_VOID) {
            refuse(p, "?void does not cross");
            return nullptr;
        }
        char *text = tx("?%s", v->type_text);
        HxPlan *o = text ? node(p, HX_OPTIONAL, text) : nullptr;
        free(text);
        if (!o) return nullptr;
        o->inner = v;
        // The extra slot comes first and tells whether a value is present, so ?i32 takes two
        // slots: the flag, then the value.
        o->i64_count = v->i64_count + 1;
        o->str_count = v->str_count;
        return o;
    }
    case TREF_ERROR_UNION: {
        // plan_of has already raised depth, so 1 means the outermost type. The value and error
        // types are planned at depth 2, which also rules out one error union inside another.
        if (p->depth != 1) {
            refuse(p, "T or E is only a function's result");
            return nullptr;
        }
        HxPlan *v = plan_of(p, m, t->value);
        if (!v) return nullptr;
        HxPlan *e = plan_of(p, m, t->err_type);
        if (!e) return nullptr;
        if (e->kind == HX_VOID) {
            refuse(p, "an error type must not be void");
            return nullptr;
        }
        char *text = tx("%s or %s", v->type_text, e->type_text);
        HxPlan *r = text ? node(p, HX_FALLIBLE, text) : nullptr;
        free(text);
        if (!r) return nullptr;
        r->inner = v;
        r->error = e;
        // The layout is flag, value, error, with separate room for both outcomes. An i32 value
        // with an enum error takes three slots: 0 for the flag, 1 for the value, 2 for the error.
        // The readers and zirk_hx_write_result rely on this order.
        r->i64_count = v->i64_count + e->i64_count + 1;
        r->str_count = v->str_count + e->str_count;
        return r;
    }
    case TREF_NAMED: {
        AstStruct *sd = nullptr;
        AstEnum *ed = nullptr;
        AstTagged *gd = nullptr;
        AstModule *dm = m;
        char text[512];
        text[0] = 0;
        char *err = p->err_cap ? p->err : nullptr;
        if (!p->lookup || !p->lookup(p->user, m, t->name, t->name_len, &sd, &ed, &gd, &dm, text, sizeof text, err, p->err_cap)) {
            // A message the lookup wrote itself is kept, and the general one fills in when there
            // is none. failed is set by hand after this because refuse is skipped in the first
            // case.
            if (!p->err_cap || !p->err[0]) refuse(p, "the type is not known here");
            p->failed = true;
            return nullptr;
        }
        // The terminator is forced before strlen so that the length test stays inside the buffer.
        // Names of up to 510 characters pass.
        text[sizeof text - 1] = 0;
        if (strlen(text) >= sizeof text - 1) {
            // A name that filled the buffer may have been cut: refused, never shortened.
            refuse(p, "the type's name is too long to cross");
            return nullptr;
        }
        // Field types are planned in the module the lookup reports for the type, since their names
        // are looked up relative to it; the asking module is the fallback.
        if (!dm) dm = m;
        if (ed) {
            HxPlan *n = node(p, HX_ENUM, text);
            if (n) n->i64_count = 1;
            return n;
        }
        if (sd) return field_rule(p, dm, text, sd->fields, sd->field_count);
        // Slot 0 holds the variant's index, and the variants then follow one after another without
        // sharing slots. Variants with one and two i64 fields make 1 + 1 + 2 = 4 slots, whichever
        // of them is live.
        if (gd) {
            HxPlan *u = node(p, HX_TAGGED, text);
            if (!u || !members(p, u, gd->variant_count)) return nullptr;
            u->i64_count = 1;
            for (u32 v = 0; v < gd->variant_count; v++) {
                AstTaggedVariant *tv = &gd->variants[v];
                // The variant's plan is named like "Type.Variant", and the readers and writers
                // paste that text straight into literals and match arms.
                char *vt = tx("%s.%.*s", text, static_cast<int>(tv->name_len), tv->name);
                HxPlan *vp = vt ? field_rule(p, dm, vt, tv->fields, tv->field_count) : nullptr;
                free(vt);
                if (!vp) return nullptr;
                u->member_names[v] = tv->name;
                u->member_name_lens[v] = tv->name_len;
                u->members[v] = vp;
                u->i64_count += vp->i64_count;
                u->str_count += vp->str_count;
            }
            return u;
        }
        return nullptr;
    }
    default: refuse(p, "this type does not cross"); return nullptr;
    }
}

static HxPlan *plan_of(PlanCtx *p, AstModule *m, AstTypeRef *t) {
    if (p->failed) return nullptr;
    // This limit is what ends the planning of a type that contains itself: 32 levels pass and the
    // next is refused. Each return lowers depth again, so sibling fields do not add up.
    if (++p->depth > 32) {
        refuse(p, "the type nests too deeply");
        p->depth--;
        return nullptr;
    }
    HxPlan *r = plan_inner(p, m, t);
    p->depth--;
    return r;
}

HxPlan *zirk_hx_plan(ZirkArena *arena, HxLookupFn lookup, void *user, AstModule *module, AstTypeRef *type, char *err,
                     u32 err_cap) {
    // Clearing the text first matters: a null result with err still empty is reported as out of
    // memory below.
    if (err_cap) err[0] = 0;
    PlanCtx p = {arena, lookup, user, err, err_cap, 0, false};
    HxPlan *r = plan_of(&p, module, type);
    if (!r && err_cap && !err[0]) snprintf(err, err_cap, "out of memory");
    return p.failed ? nullptr : r;
}

// Relies on the order of the kinds: those from HX_STRUCT up are the compound ones that need
// generated functions, and zirk_hx_emit makes the same split from the other side with HX_STRING.
u32 zirk_hx_param_flat(const HxPlan *p) { return p && p->kind >= HX_STRUCT ? 1 : 0; }

u32 zirk_hx_result_flat(const HxPlan *p) {
    if (!p) return 0;
    switch (p->kind) {
    case HX_STRUCT: case HX_TAGGED: case HX_ARRAY: return 1;
    case HX_OPTIONAL: return p->inner && (p->inner->kind == HX_VOID || p->inner->kind >= HX_STRUCT) ? 1 : 0;
    // A fallible result stays out of the flat form when its value is simple or void and its error
    // is an enum. So i32 with an enum error gives 0, while i32 with a string error gives 1.
    case HX_FALLIBLE:
        if (p->inner && p->inner->kind >= HX_STRUCT) return 1;
        return p->error && p->error->kind != HX_ENUM ? 1 : 0;
    default: return 0;
    }
}

// ---- reads and writes of one value

static const char *slots_in(i32 mode) { return mode == 1 ? "r" : "a"; }
static const char *slots_out(i32 mode) { return mode == 1 ? "s" : "o"; }

static void store(HxBuffer *b, i32 mode, const char *slot, const char *value) {
    zirk_hx_printf(b, "%s[%s] = %s;", slots_out(mode), slot, value);
}

// Keeps the strings the host receives at their positions: one empty string
// per string slot of a part that is not written (also when dispatching).
static void fillers(HxBuffer *b, i32 mode, const char *host, u32 n) {
    if (mode == 1) return;
    const char *method = mode == 2 ? "dispatch_arg_string" : "host_return_string";
    for (u32 i = 0; i < n; i++) zirk_hx_printf(b, " %s.%s(\"\");", host, method);
}

// Appends a single expression with no semicolon, so callers can place it in a return, a field or
// an array literal. slot and spos are texts of index expressions, with spos already scaled by
// str_mult.
void zirk_hx_read(HxBuffer *b, const HxPlan *p, i32 mode, const char *prefix, const char *host, const char *slot,
                  const char *spos) {
    if (!p) return;
    const char *in = slots_in(mode);
    switch (p->kind) {
    case HX_VOID: return;
    case HX_BOOL: zirk_hx_printf(b, "(%s[%s] != 0)", in, slot); return;
    case HX_INT:
        // An i64 is the slot's own type and needs no cast; narrower integers and colors are cast
        // to the type's text.
        if (strcmp(p->type_text, "i64") == 0) zirk_hx_printf(b, "%s[%s]", in, slot);
        else zirk_hx_printf(b, "(%s[%s] as %s)", in, slot, p->type_text);
        return;
    case HX_ENUM: zirk_hx_printf(b, "(%s[%s] as %s)", in, slot, p->type_text); return;
    case HX_F32:
    case HX_F64: {
        const char *w = p->kind == HX_F32 ? "f32" : "f64";
        // In mode 1 host is not an object but the name prefix of the helpers from
        // zirk_hx_float_helpers, so both must be given the same prefix. In the other modes it is
        // the object whose methods are called.
        if (mode == 1) zirk_hx_printf(b, "%s%s_from(r[%s])", host, w, slot);
        else zirk_hx_printf(b, "%s.host_%s_arg(a[%s])", host, w, slot);
        return;
    }
    case HX_STRING:
        if (mode == 1) zirk_hx_printf(b, "rs[%s]", spos);
        else zirk_hx_printf(b, "%s.host_string_arg(a, %s)", host, spos);
        return;
    default:
        // Compound values call a numbered function, so zirk_hx_emit must have run on this plan
        // before, with the same prefix and mode.
        if (mode == 1) zirk_hx_printf(b, "%sr%u(r, rs, %s, %s)", prefix, p->number, slot, spos);
        else zirk_hx_printf(b, "%sr%u(a, %s, %s)", prefix, p->number, slot, spos);
        return;
    }
}

// Appends whole statements, the counterpart of zirk_hx_read. For strings outside mode 1 spos is
// unused, and the order of the calls alone decides the position.
void zirk_hx_write(HxBuffer *b, const HxPlan *p, i32 mode, const char *prefix, const char *host, const char *value,
                   const char *slot, const char *spos) {
    if (!p) return;
    switch (p->kind) {
    case HX_VOID: return;
    case HX_BOOL:
        zirk_hx_printf(b, "if (%s) { ", value);
        store(b, mode, slot, "1");
        zirk_hx_printf(b, " } else { ");
        store(b, mode, slot, "0");
        zirk_hx_printf(b, " }");
        return;
    case HX_INT:
    case HX_ENUM: {
        // The parentheses make the cast cover the whole value text, whatever expression the caller
        // passed in.
        char *v = tx("(%s) as i64", value);
        store(b, mode, slot, v);
        free(v);
        return;
    }
    case HX_F32:
    case HX_F64: {
        const char *w = p->kind == HX_F32 ? "f32" : "f64";
        char *v = mode == 1 ? tx("%s%s_bits(%s)", host, w, value) : tx("%s.host_%s_bits(%s)", host, w, value);
        store(b, mode, slot, v);
        free(v);
        return;
    }
    case HX_STRING:
        if (mode == 1) zirk_hx_printf(b, "ss[%s] = %s;", spos, value);
        else zirk_hx_printf(b, "%s.%s(%s);", host, mode == 2 ? "dispatch_arg_string" : "host_return_string", value);
        return;
    default:
        if (mode == 1) zirk_hx_printf(b, "%sw%u(%s, s, ss, %s, %s);", prefix, p->number, value, slot, spos);
        else zirk_hx_printf(b, "%sw%u(%s, o, %s, %s);", prefix, p->number, value, slot, spos);
        return;
    }
}

// ---- readers and writers

static void struct_lit(HxBuffer *b, const HxPlan *p, i32 mode, const char *prefix, const char *host, const char *base,
                       const char *sbase) {
    zirk_hx_printf(b, "%s {", p->type_text);
    // io and so are running offsets for i64 slots and strings. For fields i32, string, f64, string
    // at base b and z in mode 0, the integers and floats land at b and b + 1, the strings at z and
    // z + 2.
    u64 io = 0, so = 0;
    for (u32 i = 0; i < p->member_count; i++) {
        const HxPlan *f = p->members[i];
        zirk_hx_printf(b, " %.*s: ", static_cast<int>(p->member_name_lens[i]), p->member_names[i]);
        char *s = off(base, io), *z = off(sbase, so * str_mult(mode));
        zirk_hx_read(b, f, mode, prefix, host, s, z);
        free(s);
        free(z);
        zirk_hx_printf(b, ";");
        io += f->i64_count;
        so += f->str_count;
    }
    zirk_hx_printf(b, " }");
}

// Writes the fields of a struct or variant whose value texts are made by
// `name_of` (field k -> text), at the offset texts of base and sbase.
static void struct_fields_write(HxBuffer *b, const HxPlan *p, i32 mode, const char *prefix, const char *host, bool binding,
                                const char *base, const char *sbase) {
    u64 io = 0, so = 0;
    for (u32 i = 0; i < p->member_count; i++) {
        const HxPlan *f = p->members[i];
        // With binding set, the value is the name x0, x1 and so on that the writer's match arm
        // gave the field; otherwise it is read from v by field name.
        char *v = binding ? tx("x%u", i) : tx("v.%.*s", static_cast<int>(p->member_name_lens[i]), p->member_names[i]);
        char *s = off(base, io), *z = off(sbase, so * str_mult(mode));
        zirk_hx_printf(b, "    ");
        zirk_hx_write(b, f, mode, prefix, host, v, s, z);
        zirk_hx_printf(b, "\n");
        free(v);
        free(s);
        free(z);
        io += f->i64_count;
        so += f->str_count;
    }
}

// Element kinds whose arrays are read in a generated loop. The others, enums included, are read as
// a literal that lists each element.
static bool simple_elem(u32 k) { return k == HX_BOOL || k == HX_INT || k == HX_F32 || k == HX_F64 || k == HX_STRING; }

static void reader(HxBuffer *b, const HxPlan *p, i32 mode, const char *prefix, const char *host) {
    if (mode == 1)
        zirk_hx_printf(b, "fn %sr%u(r: *const i64, rs: *const string, b: i64, z: i64) -> %s {\n", prefix, p->number, p->type_text);
    else
        zirk_hx_printf(b, "fn %sr%u(a: *const i64, b: i64, z: i64) -> %s {\n", prefix, p->number, p->type_text);
    const u32 m = str_mult(mode);
    switch (p->kind) {
    case HX_STRUCT:
        zirk_hx_printf(b, "    return ");
        struct_lit(b, p, mode, prefix, host, "b", "z");
        zirk_hx_printf(b, ";\n}\n");
        return;
    case HX_TAGGED: {
        zirk_hx_printf(b, "    let t: i64 = %s[b];\n", slots_in(mode));
        u64 io = 1, so = 0;
        for (u32 v = 0; v < p->member_count; v++) {
            const HxPlan *vp = p->members[v];
            // The last variant is returned without a test, so the generated function returns on
            // each path; an index outside the range therefore reads as the last variant.
            bool last = v + 1 == p->member_count;
            char *s = off("b", io), *z = off("z", so * m);
            if (!last) zirk_hx_printf(b, "    if (t == %u) { return ", v);
            else zirk_hx_printf(b, "    return ");
            // A variant without fields is written as its bare name, with no braces.
            if (vp->member_count) struct_lit(b, vp, mode, prefix, host, s, z);
            else zirk_hx_printf(b, "%s", vp->type_text);
            zirk_hx_printf(b, last ? ";\n" : "; }\n");
            free(s);
            free(z);
            // The offsets move past each variant, matching the plan's summed layout. If the first
            // variant has one i64 field, the second starts at b + 2.
            io += vp->i64_count;
            so += vp->str_count;
        }
        zirk_hx_printf(b, "}\n");
        return;
    }
    case HX_ARRAY: {
        const HxPlan *e = p->inner;
        if (simple_elem(e->kind)) {
            // i here is the loop variable of the generated code, so the offset is worked out when
            // that code runs. An element with no strings gives "z + i * 0", which is harmless
            // because no string is read.
            char *s = tx("b + i * %u", e->i64_count), *z = tx("z + i * %u", e->str_count * m);
            zirk_hx_printf(b, "    var v: %s;\n    var i: i64 = 0;\n    while (i < %u) {\n        v[i] = ", p->type_text, p->array_len);
            zirk_hx_read(b, e, mode, prefix, host, s, z);
            zirk_hx_printf(b, ";\n        i = i + 1;\n    }\n    return v;\n}\n");
            free(s);
            free(z);
        } else {
            zirk_hx_printf(b, "    return [");
            for (u32 i = 0; i < p->array_len; i++) {
                // Here i is this function's own counter, so each element gets a fixed offset: with
                // two slots per element the third reads from b + 4.
                char *s = off("b", static_cast<u64>(i) * e->i64_count), *z = off("z", static_cast<u64>(i) * e->str_count * m);
                if (i) zirk_hx_printf(b, ", ");
                zirk_hx_read(b, e, mode, prefix, host, s, z);
                free(s);
                free(z);
            }
            zirk_hx_printf(b, "];\n}\n");
        }
        return;
    }
    case HX_OPTIONAL:
        // The flag is tested before the payload is read, because the writer leaves the payload's
        // i64 slots untouched for null.
        zirk_hx_printf(b, "    if (%s[b] == 0) { return null; }\n    return ", slots_in(mode));
        zirk_hx_read(b, p->inner, mode, prefix, host, "b + 1", "z");
        zirk_hx_printf(b, ";\n}\n");
        return;
    case HX_FALLIBLE: {
        // The error lies behind the flag and the value's slots. The flag's sense is the reverse of
        // an optional's: nonzero means the error, zero the value.
        char *s = tx("b + %u", p->inner->i64_count + 1), *z = off("z", static_cast<u64>(p->inner->str_count) * m);
        zirk_hx_printf(b, "    if (%s[b] != 0) { return ", slots_in(mode));
        zirk_hx_read(b, p->error, mode, prefix, host, s, z);
        zirk_hx_printf(b, "; }\n");
        free(s);
        free(z);
        if (p->inner->kind != HX_VOID) {
            zirk_hx_printf(b, "    return ");
            zirk_hx_read(b, p->inner, mode, prefix, host, "b + 1", "z");
            zirk_hx_printf(b, ";\n}\n");
        } else {
            zirk_hx_printf(b, "    return;\n}\n");
        }
        return;
    }
    default: zirk_hx_printf(b, "}\n"); return;
    }
}

static void writer(HxBuffer *b, const HxPlan *p, i32 mode, const char *prefix, const char *host) {
    if (mode == 1) zirk_hx_printf(b, "fn %sw%u(v: %s, s: *i64, ss: *string, b: i64, z: i64) {\n", prefix, p->number, p->type_text);
    else zirk_hx_printf(b, "fn %sw%u(v: %s, o: *i64, b: i64, z: i64) {\n", prefix, p->number, p->type_text);
    const u32 m = str_mult(mode);
    switch (p->kind) {
    case HX_STRUCT:
        struct_fields_write(b, p, mode, prefix, host, false, "b", "z");
        zirk_hx_printf(b, "}\n");
        return;
    case HX_TAGGED: {
        zirk_hx_printf(b, "    match (v) {\n");
        u64 io = 1, so = 0;
        for (u32 v = 0; v < p->member_count; v++) {
            const HxPlan *vp = p->members[v];
            zirk_hx_printf(b, "        %s", vp->type_text);
            if (vp->member_count) {
                zirk_hx_printf(b, " {");
                // The pattern binds the fields as x0, x1 and so on, the names struct_fields_write
                // uses when binding is true.
                for (u32 k = 0; k < vp->member_count; k++)
                    zirk_hx_printf(b, "%s %.*s: x%u", k ? ";" : "", static_cast<int>(vp->member_name_lens[k]), vp->member_names[k], k);
                zirk_hx_printf(b, " }");
            }
            zirk_hx_printf(b, " => {\n    ");
            char *idx = tx("%u", v);
            store(b, mode, "b", idx);
            free(idx);
            zirk_hx_printf(b, "\n");
            u32 before = 0, after = 0;
            // Counts the strings of the variants before and after this one, so that the live
            // strings sit between the right number of empty ones. With 1, 2 and 3 strings per
            // variant, the second arm sends 1 empty, its own 2, then 3 empty.
            for (u32 w = 0; w < p->member_count; w++) (w < v ? before : after) += w == v ? 0 : p->members[w]->str_count;
            fillers(b, mode, host, before);
            char *s = off("b", io), *z = off("z", so * m);
            struct_fields_write(b, vp, mode, prefix, host, true, s, z);
            free(s);
            free(z);
            fillers(b, mode, host, after);
            zirk_hx_printf(b, "        }\n");
            io += vp->i64_count;
            so += vp->str_count;
        }
        zirk_hx_printf(b, "    }\n}\n");
        return;
    }
    case HX_ARRAY: {
        const HxPlan *e = p->inner;
        // Writing can loop for each element kind, unlike reading, because v already exists and is
        // just indexed.
        char *s = tx("b + i * %u", e->i64_count), *z = tx("z + i * %u", e->str_count * m);
        zirk_hx_printf(b, "    var i: i64 = 0;\n    while (i < %u) {\n        ", p->array_len);
        zirk_hx_write(b, e, mode, prefix, host, "v[i]", s, z);
        zirk_hx_printf(b, "\n        i = i + 1;\n    }\n}\n");
        free(s);
        free(z);
        return;
    }
    case HX_OPTIONAL:
        zirk_hx_printf(b, "    if (v == null) {\n    ");
        store(b, mode, "b", "0");
        // The null path sends as many strings as the value would have, then returns before the
        // flag is set to 1.
        fillers(b, mode, host, p->inner->str_count);
        zirk_hx_printf(b, "\n        return;\n    }\n    ");
        store(b, mode, "b", "1");
        zirk_hx_printf(b, "\n    ");
        zirk_hx_write(b, p->inner, mode, prefix, host, "v!", "b + 1", "z");
        zirk_hx_printf(b, "\n}\n");
        return;
    default: zirk_hx_printf(b, "}\n"); return;
    }
}

void zirk_hx_emit(HxBuffer *b, HxPlan *p, i32 mode, const char *prefix, const char *host, u32 *counter) {
    // Simple kinds are written inline and need no functions. A nonzero number means the plan was
    // already emitted, so *counter must start above 0, and a plan serves one mode and prefix: a
    // second call on it adds nothing.
    if (!p || p->kind <= HX_STRING || p->number) return;
    // The number is taken before the children are visited, but the children's functions come out
    // first in the text. An outer type numbered 1 thus follows its field type numbered 2.
    p->number = (*counter)++;
    if (p->kind == HX_STRUCT)
        for (u32 i = 0; i < p->member_count; i++) zirk_hx_emit(b, p->members[i], mode, prefix, host, counter);
    if (p->kind == HX_TAGGED)
        for (u32 v = 0; v < p->member_count; v++)
            for (u32 i = 0; i < p->members[v]->member_count; i++) zirk_hx_emit(b, p->members[v]->members[i], mode, prefix, host, counter);
    zirk_hx_emit(b, p->inner, mode, prefix, host, counter);
    zirk_hx_emit(b, p->error, mode, prefix, host, counter);
    reader(b, p, mode, prefix, host);
    // A fallible value has no writer because zirk_hx_write_result takes the call apart at the call
    // itself.
    if (p->kind != HX_FALLIBLE) writer(b, p, mode, prefix, host);
}

// Appends the statements that make the call and store its result from slot_base and str_base on.
// Like zirk_hx_write, it needs zirk_hx_emit to have run first when the plan holds compound values.
void zirk_hx_write_result(HxBuffer *b, const HxPlan *p, i32 mode, const char *prefix, const char *host, const char *call,
                          const char *slot_base, const char *str_base) {
    if (!p || p->kind == HX_VOID) {
        zirk_hx_printf(b, "    %s;\n", call);
        return;
    }
    if (p->kind == HX_FALLIBLE) {
        const HxPlan *v = p->inner, *e = p->error;
        // The same layout the fallible reader expects. With a value of two i64 slots and base b,
        // the value starts at b + 1 and the error at b + 3.
        char *vs = tx("%s + %u", slot_base, 1u), *es = off(slot_base, static_cast<u64>(v->i64_count) + 1);
        char *ez = tx("%s + %u", str_base, v->str_count * str_mult(mode));
        if (v->kind != HX_VOID) zirk_hx_printf(b, "    let x: %s = %s or {\n        ", v->type_text, call);
        else zirk_hx_printf(b, "    %s or {\n        ", call);
        store(b, mode, slot_base, "1");
        // Empty strings stand in for the value ahead of the error's own strings; on success the
        // order is the value's strings first, then empty ones for the error. Both paths so send
        // the same number.
        fillers(b, mode, host, v->str_count);
        zirk_hx_printf(b, "\n        ");
        zirk_hx_write(b, e, mode, prefix, host, "err", es, ez);
        zirk_hx_printf(b, "\n        return;\n    };\n    ");
        store(b, mode, slot_base, "0");
        zirk_hx_printf(b, "\n    ");
        if (v->kind != HX_VOID) zirk_hx_write(b, v, mode, prefix, host, "x", vs, str_base);
        fillers(b, mode, host, e->str_count);
        zirk_hx_printf(b, "\n");
        free(vs);
        free(es);
        free(ez);
        return;
    }
    zirk_hx_printf(b, "    let x: %s = %s;\n    ", p->type_text, call);
    zirk_hx_write(b, p, mode, prefix, host, "x", slot_base, str_base);
    zirk_hx_printf(b, "\n");
}

void zirk_hx_float_helpers(HxBuffer *b, const char *prefix) {
    // These copy the bit pattern through a pointer cast and do not convert the number: the f64 1.5
    // must not become the integer 1. Only the text for mode 1 calls them; the other modes use the
    // host's own methods.
    zirk_hx_printf(b, "fn %sf64_bits(x: f64) -> i64 { var v: f64 = x; let q: *i64 = &v as *i64; return *q; }\n", prefix);
    zirk_hx_printf(b, "fn %sf32_bits(x: f32) -> i64 { var v: f32 = x; let q: *u32 = &v as *u32; return *q as i64; }\n", prefix);
    zirk_hx_printf(b, "fn %sf64_from(b: i64) -> f64 { var v: i64 = b; let q: *f64 = &v as *f64; return *q; }\n", prefix);
    // The slot is narrowed to u32 first so that the pointer cast reads exactly the four bytes that
    // hold the f32 pattern.
    zirk_hx_printf(b, "fn %sf32_from(b: i64) -> f32 { var v: u32 = b as u32; let q: *f32 = &v as *f32; return *q; }\n", prefix);
}
