// Symbol facts for the language server's observer: the reporting condition,
// the hover texts of every kind of name, and the reporters the checking
// functions call when they resolve a name.

#include "facts.h"

#include "comptime_walk.h"

#include <cstdio>

namespace tc {

// The observer is the checking thread's own: threads check files at once.
thread_local constinit SymbolObserverFn g_sym_fn = nullptr;
// Passed back untouched as the second argument of each observer call. Together with the observer
// and the module it forms one registration, so the three are set or swapped as a unit.
static thread_local void *g_sym_user;
// The module whose names are reported. sym_on compares it with the module being checked, so work
// on another module on this thread stays silent.
static thread_local AstModule *g_sym_ast;
// While nonzero, report stamps g_cmp_label and g_cmp_insert onto each fact, and the functions that
// report names at their uses (sym_name_expr, sym_type_name, sym_is_variant, sym_pattern_variant)
// return at once.
thread_local u8 g_cmp_listing;
const char *g_cmp_label;
const char *g_cmp_insert;
// Copied into the fact by sym_tagged_field. The code that sets it must clear it again, or later
// tagged fields would carry the mark too.
thread_local u8 g_sym_shorthand;

}  // namespace tc

// Registers the observer for the calling thread alone. A null fn switches reporting off and also
// drops the module pointer, so no stale module is held after the observer is gone.
void zirk_typecheck_observe(AstModule *module, SymbolObserverFn fn, void *user) {
    tc::g_sym_fn = fn;
    tc::g_sym_user = user;
    tc::g_sym_ast = fn ? module : nullptr;
}

namespace tc {

// Exchanges the registration with the caller's three variables. Calling it a second time with the
// same variables puts the first registration back, which lets a caller silence or redirect
// reporting for a while. The old values are read first because the arguments serve as both input
// and output.
void sym_swap_observer(SymbolObserverFn *fn, void **user, AstModule **module) {
    SymbolObserverFn f = g_sym_fn;
    void *u = g_sym_user;
    AstModule *m = g_sym_ast;
    g_sym_fn = *fn;
    g_sym_user = *user;
    g_sym_ast = *module;
    *fn = f;
    *user = u;
    *module = m;
}

// ---------------------------------------------------------------------------
// Texts

const char *st_put(HoverText *h, const char *bytes, u32 len) {
    // The extra 1 keeps room for the closing zero byte. The sum is done in 64 bits so that two
    // large 32-bit lengths can't wrap and pass the test.
    if ((u64)h->len + len + 1 > h->cap) {
        // Capacity starts at 128 and doubles until the text fits. Appending 200 bytes to an empty
        // text needs 201, so 128 becomes 256.
        u64 cap = h->cap ? (u64)h->cap * 2 : 128;
        while (cap < (u64)h->len + len + 1) cap *= 2;
        // Texts that would need a buffer above 2^31 - 1 bytes are refused; like a failed
        // allocation, this leaves the text and its capacity as they were.
        if (cap > 0x7fffffff) return nullptr;
        // Growth takes a new arena block and copies the text over. The old block is not released
        // here, and a pointer returned by an earlier append may still refer to it, so callers
        // fetch the final text with st_text once they are done.
        char *nb = static_cast<char *>(zirk_arena_alloc(h->s->arena, (size_t)cap, 1));
        if (!nb) return nullptr;  // the append is dropped; the text keeps what it had
        // On the first append bytes is still null, so the copy is skipped when there is no text
        // yet.
        if (h->len) memcpy(nb, h->bytes, h->len);
        h->bytes = nb;
        h->cap = (u32)cap;
    }
    if (len) memcpy(h->bytes + h->len, bytes, len);
    h->len += len;
    // Terminated after each append, so the bytes can be read as a C string at any moment. len does
    // not count this zero.
    h->bytes[h->len] = 0;
    return h->bytes;
}

// For zero-terminated strings only. Names from the syntax tree come with a length and go through
// st_put instead.
static void st_str(HoverText *h, const char *z) { st_put(h, z, (u32)strlen(z)); }

// Formats into a fixed buffer first, so one call adds at most 511 bytes. Text of unknown length,
// such as names and paths, is better appended with st_put.
void st_printf(HoverText *h, const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n <= 0) return;
    // vsnprintf returns the length the full text would have had, not what it stored. For a result
    // of 600 only 511 bytes are in buf, hence the clamp.
    st_put(h, buf, (u32)(n > 511 ? 511 : n));
}

// Gives an empty string rather than null when nothing was ever appended, so the result can go
// straight into a fact.
const char *st_text(HoverText *h) { return h->bytes ? h->bytes : ""; }

// Stands in "?" for a token that has no primitive word, because the result is handed to strlen.
static const char *prim_word(u32 tok) {
    const char *w = tc_prim_word(tok);
    return w ? w : "?";
}

// Prints a type as the source spells it, working on the syntax tree rather than on resolved types.
// A missing reference reads as void, so a pointer without an element type prints "*void". Each
// nested part is printed with depth + 1.
static void st_type_ref_d(HoverText *h, AstTypeRef *ref, u32 depth) {
    if (!ref) {
        st_str(h, "void");
        return;
    }
    // Bounds the recursion for deeply nested types; beyond 64 levels the rest is left out and the
    // text simply ends there.
    if (depth > 64) return;
    switch (ref->kind) {
    case TREF_PRIMITIVE: st_str(h, prim_word(ref->prim)); break;
    case TREF_POINTER:
        st_str(h, ref->is_nonnull ? "*!" : "*");
        if (ref->is_const) st_str(h, "const ");
        if (ref->is_volatile) st_str(h, "volatile ");
        st_type_ref_d(h, ref->elem, depth + 1);
        break;
    case TREF_SLICE:
        st_str(h, ref->is_const ? "[]const " : "[]");
        st_type_ref_d(h, ref->elem, depth + 1);
        break;
    case TREF_ARRAY:
        st_str(h, "[");
        // The size is shown without evaluating it: a constant's name as in "[LEN]", a literal as
        // in "[4]", and "N" for a missing size or a longer expression.
        if (ref->size && ref->size->kind == EXPR_IDENT) st_put(h, ref->size->name, ref->size->name_len);
        else if (ref->size && ref->size->kind == EXPR_INT) st_printf(h, "%lld", (long long)ref->size->int_value);
        else st_str(h, "N");
        st_str(h, "]");
        st_type_ref_d(h, ref->elem, depth + 1);
        break;
    case TREF_OPTIONAL:
        st_str(h, "?");
        st_type_ref_d(h, ref->elem, depth + 1);
        break;
    case TREF_ERROR_UNION:
        st_type_ref_d(h, ref->value, depth + 1);
        st_str(h, " or ");
        st_type_ref_d(h, ref->err_type, depth + 1);
        break;
    case TREF_FN:
        st_str(h, ref->is_extern ? "extern fn(" : "fn(");
        for (u32 i = 0; i < ref->param_count; i++) {
            if (i) st_str(h, ", ");
            st_type_ref_d(h, ref->params[i], depth + 1);
        }
        st_str(h, ")");
        // A function type that returns void gets no arrow, whether the result is absent or written
        // as the primitive void. fn_hover_text follows the same convention.
        if (ref->result && !(ref->result->kind == TREF_PRIMITIVE && ref->result->prim == TOK_VOID)) {
            st_str(h, " -> ");
            st_type_ref_d(h, ref->result, depth + 1);
        }
        break;
    case TREF_NAMED: {
        // Names are not assumed to be zero-terminated, so the search is bounded by name_len. A
        // name without '~' is printed as it stands.
        bool tilde = memchr(ref->name, '~', ref->name_len) != nullptr;
        if (!tilde) {
            st_put(h, ref->name, ref->name_len);
            break;
        }
        const char *spelled = nullptr;
        i32 k;
        // A name containing '~' is looked up as a struct, an enum and then a tagged type, to
        // borrow the spelling rtype_name gives the resolved type.
        if ((k = find_struct(h->s, ref->name, ref->name_len)) >= 0) {
            Rtype t = rt(RK_STRUCT);
            t.index = (u32)k;
            spelled = rtype_name(h->s, t);
        } else if ((k = find_enum(h->s, ref->name, ref->name_len)) >= 0) {
            Rtype t = rt(RK_ENUM);
            t.index = (u32)k;
            spelled = rtype_name(h->s, t);
        } else if ((k = find_tagged(h->s, ref->name, ref->name_len)) >= 0) {
            Rtype t = rt(RK_TAGGED);
            t.index = (u32)k;
            spelled = rtype_name(h->s, t);
        }
        // The borrowed spelling is used only if it is free of '~' itself. Otherwise the loop below
        // prints the raw name with those characters removed, so "a~b" shows as "ab".
        if (spelled && !strchr(spelled, '~')) {
            st_str(h, spelled);
            break;
        }
        for (u32 i = 0; i < ref->name_len; i++)
            if (ref->name[i] != '~') st_put(h, ref->name + i, 1);
        break;
    }
    case TREF_COMPONENT: st_str(h, "component { ... }"); break;
    case TREF_EVENT:
        st_str(h, "event(");
        for (u32 i = 0; i < ref->param_count; i++) {
            if (i) st_str(h, ", ");
            st_type_ref_d(h, ref->params[i], depth + 1);
        }
        st_str(h, ")");
        break;
    default: break;
    }
}

void st_type_ref(HoverText *h, AstTypeRef *ref) { st_type_ref_d(h, ref, 0); }

// Gives "event name(param: type, ...)". Shared by the component's hover text and the hover of the
// event itself, which keeps both in step.
static void st_event(HoverText *h, AstEvent *ev) {
    st_str(h, "event ");
    st_put(h, ev->name, ev->name_len);
    st_str(h, "(");
    for (u32 i = 0; i < ev->param_count; i++) {
        if (i) st_str(h, ", ");
        st_put(h, ev->params[i].name, ev->params[i].name_len);
        st_str(h, ": ");
        st_type_ref(h, ev->params[i].type);
    }
    st_str(h, ")");
}

// A variant without fields is its name alone. With fields it reads like "Circle { r: T; }": each
// field ends in "; ", so the closing brace needs no space of its own.
static void st_variant(HoverText *h, AstTaggedVariant *v) {
    st_put(h, v->name, v->name_len);
    if (!v->field_count) return;
    st_str(h, " { ");
    for (u32 i = 0; i < v->field_count; i++) {
        st_put(h, v->fields[i].name, v->fields[i].name_len);
        st_str(h, ": ");
        st_type_ref(h, v->fields[i].type);
        st_str(h, "; ");
    }
    st_str(h, "}");
}

// The text after the last '.' or '~'.
static void short_name(const char *name, u32 len, const char **out, u32 *out_len) {
    // The result points into the given name; nothing is copied, so it lives as long as the name
    // does. For "geo.Shape" start becomes 4 and the length 5, giving "Shape". A name with no
    // separator is returned whole, and one that ends in a separator gives length 0.
    u32 start = 0;
    for (u32 i = 0; i < len; i++)
        if (name[i] == '.' || name[i] == '~') start = i + 1;
    *out = name + start;
    *out_len = len - start;
}

static void st_short(HoverText *h, const char *name, u32 len) {
    const char *n;
    u32 l;
    short_name(name, len, &n, &l);
    st_put(h, n, l);
}

// Gives "name: type" with the qualifiers cut from the name, or just the name when t is null. The
// text lives in the checker's arena.
static const char *sym_typed(CheckState *s, const char *name, u32 len, const Rtype *t) {
    HoverText h{s, nullptr, 0, 0};
    st_short(&h, name, len);
    if (t) {
        st_str(&h, ": ");
        st_str(&h, rtype_name(s, *t));
    }
    return st_text(&h);
}

// ---------------------------------------------------------------------------
// The reporting condition and the report

bool sym_on(CheckState *s) {
    // Reports are made only for the observed module, and not while the checker is quiet or still
    // building its tables. Reporting in those phases would hand over names outside the real pass.
    if (!g_sym_fn || s->module != g_sym_ast || s->quiet || s->building_tables) return false;
    // A unit can opt out by leaving its facts flag clear. Having no unit at all does not block
    // reporting.
    if (s->unit && !s->unit->facts) return false;
    return true;
}

// The one place that calls the observer. The fact is a local variable of the calling function, so
// an observer that wants to keep it must copy it before returning. The condition is tested again
// here although callers test it first to avoid building texts nobody reads.
static void report(CheckState *s, SymbolFact *f) {
    if (!sym_on(s) || !f->name || !f->name_len) return;
    // Observers can rely on a non-null text, even for facts whose caller had nothing to show.
    if (!f->text) f->text = "";
    if (g_cmp_listing) {
        f->label = g_cmp_label;
        f->insert = g_cmp_insert;
    }
    g_sym_fn(f, g_sym_user);
}

// Starts a fact with everything else zeroed. Callers fill in just what they know, so a zero
// decl_loc, type_decl_loc or container means "not known" and must not be read as a position.
static SymbolFact fact(u32 kind, const char *name, u32 len, SrcLoc at, bool is_decl) {
    SymbolFact f;
    memset(&f, 0, sizeof f);
    f.kind = kind;
    f.name = name;
    f.name_len = len;
    f.loc = at;
    f.is_decl = is_decl;
    return f;
}

// Stores the short form of the owner's name: "geo.Shape" is kept as "Shape". The fact points into
// the given name, which has to outlive the report. A null name leaves the container unset.
static void set_container(SymbolFact *f, const char *name, u32 len) {
    if (!name) return;
    short_name(name, len, &f->container, &f->container_len);
}

// The "no position" value. Callers recognise it by its zero line or by the absence of a file.
static SrcLoc zero_loc() {
    SrcLoc l;
    memset(&l, 0, sizeof l);
    return l;
}

// Finds where the type behind a value was declared, looking through pointers, slices, arrays and
// optionals, so a value of type "?*Shape" leads to Shape. Types without a declaration, such as
// primitives, give the zero position.
SrcLoc sym_type_decl(CheckState *s, Rtype t) {
    const Rtype *p = &t;
    // Peels at most seven wrappers. A wrapper without an inner type makes p null, which ends the
    // loop and yields the zero position below.
    for (u32 layer = 0; layer < 7 && p; layer++) {
        if (p->kind == RK_PTR || p->kind == RK_SLICE || p->kind == RK_ARRAY || p->kind == RK_OPTIONAL) p = p->inner;
        else break;
    }
    if (!p) return zero_loc();
    // The index is checked against the table before use. A struct entry comes from either a struct
    // or a union declaration, hence the two sources for the position.
    if (p->kind == RK_STRUCT && p->index < s->struct_count) {
        TcStruct *st = &s->structs[p->index];
        if (st->decl) return st->decl->loc;
        if (st->udecl) return st->udecl->loc;
    }
    if (p->kind == RK_ENUM && p->index < s->enum_count && s->enums[p->index].decl) return s->enums[p->index].decl->loc;
    if (p->kind == RK_TAGGED && p->index < s->tagged_count && s->tagged[p->index].decl) return s->tagged[p->index].decl->loc;
    return zero_loc();
}

// ---------------------------------------------------------------------------
// Types

static const char *vec_name(u32 lane) {
    // Lane width times lane count is 128 bits in each name, as in i16x8 with 16 * 8. The lane kind
    // alone therefore settles the name, and the count need not be passed in.
    switch (lane) {
    case RK_I8: return "i8x16";
    case RK_I16: return "i16x8";
    case RK_I32: return "i32x4";
    case RK_I64: return "i64x2";
    case RK_U8: return "u8x16";
    case RK_U16: return "u16x8";
    case RK_U32: return "u32x4";
    case RK_U64: return "u64x2";
    default: return "vector";
    }
}

static void more_line(HoverText *h, u32 total) {
    // Closes a list that was cut at 40 entries: a struct with 43 fields gets "// 3 more". The
    // number must match the limit of 40 in the loops of type_hover_text.
    if (total > 40) st_printf(h, "    // %u more\n", total - 40);
}

// Compares pointers, not names. An entry with a union declaration that is not on this module's
// list is therefore introduced as "struct" in the hover text.
static bool in_union_list(AstModule *m, AstUnion *u) {
    for (AstUnion *x = m->unions; x; x = x->next)
        if (x == u) return true;
    return false;
}

const char *type_hover_text(CheckState *s, Rtype t) {
    // Structs, enums and tagged types are spelled out with their members, up to 40 of each. An
    // index outside its table is not followed; such a type drops to the last lines and shows only
    // its rtype_name.
    HoverText h{s, nullptr, 0, 0};
    if (t.kind == RK_STRUCT && t.index < s->struct_count) {
        TcStruct *st = &s->structs[t.index];
        st_str(&h, st->udecl && in_union_list(s->module, st->udecl) ? "union " : "struct ");
        st_short(&h, st->name, st->name_len);
        if (!st->field_count) {
            st_str(&h, " {}");
            return st_text(&h);
        }
        st_str(&h, " {\n");
        for (u32 i = 0; i < st->field_count && i < 40; i++) {
            st_str(&h, "    ");
            st_put(&h, st->field_names[i], st->field_name_lens[i]);
            st_str(&h, ": ");
            st_str(&h, rtype_name(s, st->field_types[i]));
            st_str(&h, ";\n");
        }
        more_line(&h, st->field_count);
        st_str(&h, "}");
        return st_text(&h);
    }
    if (t.kind == RK_ENUM && t.index < s->enum_count) {
        TcEnum *en = &s->enums[t.index];
        st_str(&h, "enum ");
        st_short(&h, en->name, en->name_len);
        // The backing type is shown only when the declaration spells one out; an enum without one
        // shows no type here although en->backing exists.
        if (en->decl && en->decl->backing) {
            st_str(&h, ": ");
            st_str(&h, rtype_name(s, en->backing));
        }
        st_str(&h, " {\n");
        for (u32 i = 0; i < en->variant_count && i < 40; i++) {
            st_str(&h, "    ");
            st_put(&h, en->variants[i].name, en->variants[i].name_len);
            st_printf(&h, " = %lld,\n", (long long)en->variants[i].value);
        }
        more_line(&h, en->variant_count);
        st_str(&h, "}");
        return st_text(&h);
    }
    if (t.kind == RK_TAGGED && t.index < s->tagged_count) {
        TcTagged *tg = &s->tagged[t.index];
        st_str(&h, "tagged ");
        st_short(&h, tg->name, tg->name_len);
        st_str(&h, " {\n");
        for (u32 i = 0; i < tg->variant_count && i < 40; i++) {
            st_str(&h, "    ");
            st_variant(&h, &tg->variants[i]);
            st_str(&h, ",\n");
        }
        more_line(&h, tg->variant_count);
        st_str(&h, "}");
        return st_text(&h);
    }
    if (t.kind == RK_VECTOR) {
        // A lane kind is itself a type kind, so wrapping it with rt is enough for rtype_name to
        // spell the lane.
        st_printf(&h, "%s: a 128-bit vector of %u %s lanes", vec_name(t.lane_kind), t.lanes, rtype_name(s, rt(t.lane_kind)));
        return st_text(&h);
    }
    st_str(&h, rtype_name(s, t));
    return st_text(&h);
}

// Reports a name that stands for a type, at its declaration or at a use. The name is passed
// separately from t because a use may be qualified or aliased while the text shows the type's own
// short name.
void sym_type_of(CheckState *s, const char *name, u32 len, SrcLoc at, Rtype t, bool is_decl) {
    if (!sym_on(s)) return;
    SymbolFact f = fact(SK_TYPE, name, len, at, is_decl);
    f.text = type_hover_text(s, t);
    SrcLoc d = zero_loc();
    // Only a direct struct, enum or tagged type gets a declaration position. Without this test
    // sym_type_decl would look through a pointer or slice and give the element's declaration as
    // that of the wrapper.
    if (t.kind == RK_STRUCT || t.kind == RK_ENUM || t.kind == RK_TAGGED) d = sym_type_decl(s, t);
    f.decl_loc = d;
    report(s, &f);
}

// Lists a component's members in the order props, vars, states, events, slots. The written types
// are used, so nothing has to be resolved for this text.
static const char *component_text(CheckState *s, AstComponent *c) {
    HoverText h{s, nullptr, 0, 0};
    st_str(&h, "component ");
    st_short(&h, c->name, c->name_len);
    st_str(&h, " {\n");
    // One budget of 40 lines is shared by all the lists. With 30 props and 15 vars, the first 10
    // vars are shown and the states, events and slots are left out.
    u32 lines = 0;
    for (u32 i = 0; i < c->prop_count && lines < 40; i++, lines++) {
        st_str(&h, "    prop ");
        st_put(&h, c->props[i].name, c->props[i].name_len);
        st_str(&h, ": ");
        st_type_ref(&h, c->props[i].type);
        st_str(&h, ";\n");
    }
    for (u32 i = 0; i < c->var_count && lines < 40; i++, lines++) {
        st_str(&h, "    var ");
        st_put(&h, c->vars[i].name, c->vars[i].name_len);
        st_str(&h, ": ");
        st_type_ref(&h, c->vars[i].type);
        st_str(&h, ";\n");
    }
    for (u32 i = 0; i < c->state_count && lines < 40; i++, lines++) {
        st_str(&h, "    state ");
        st_put(&h, c->states[i].name, c->states[i].name_len);
        st_str(&h, ": bool;\n");
    }
    for (u32 i = 0; i < c->event_count && lines < 40; i++, lines++) {
        st_str(&h, "    ");
        st_event(&h, &c->events[i]);
        st_str(&h, ";\n");
    }
    for (u32 i = 0; i < c->slot_count && lines < 40; i++, lines++) {
        st_str(&h, "    slot ");
        st_put(&h, c->slots[i].name, c->slots[i].name_len);
        st_str(&h, ";\n");
    }
    st_str(&h, "}");
    return st_text(&h);
}

// Components have their own reporter because they are described from the syntax tree and not
// through an Rtype. A table entry without a declaration arrives here as null and is passed over.
void sym_component(CheckState *s, const char *name, u32 len, SrcLoc at, AstComponent *c, bool is_decl) {
    if (!sym_on(s) || !c) return;
    SymbolFact f = fact(SK_TYPE, name, len, at, is_decl);
    f.text = component_text(s, c);
    f.decl_loc = c->loc;
    report(s, &f);
}

// Returns the first alias of the module with this exact name, qualifier included, or null.
static AstTypeAlias *alias_of(AstModule *m, const char *name, u32 len) {
    for (AstTypeAlias *a = m->aliases; a; a = a->next)
        if (same_name(a->name, a->name_len, name, len)) return a;
    return nullptr;
}

// Finds the declaration an alias finally leads to. For "type A = *B" and "type B = Shape" it goes
// from the pointer to B, from B to Shape, and then looks Shape up in the type tables.
static SrcLoc alias_type_decl(CheckState *s, AstTypeRef *ref) {
    // Each wrapper or alias followed costs a step. The limit of 16 also ends aliases that refer to
    // each other in a circle, which would otherwise loop without end.
    for (u32 step = 0; ref && step < 16; step++) {
        if (ref->kind == TREF_POINTER || ref->kind == TREF_SLICE || ref->kind == TREF_ARRAY || ref->kind == TREF_OPTIONAL) {
            ref = ref->elem;
            continue;
        }
        if (ref->kind != TREF_NAMED) break;
        AstTypeAlias *a = alias_of(s->module, ref->name, ref->name_len);
        // An alias whose type is this very reference would lead back to itself, so it is not
        // followed and the name is tried in the tables instead.
        if (a && a->type != ref) {
            ref = a->type;
            continue;
        }
        i32 k;
        if ((k = find_struct(s, ref->name, ref->name_len)) >= 0) {
            Rtype t = rt(RK_STRUCT);
            t.index = (u32)k;
            return sym_type_decl(s, t);
        }
        if ((k = find_enum(s, ref->name, ref->name_len)) >= 0) {
            Rtype t = rt(RK_ENUM);
            t.index = (u32)k;
            return sym_type_decl(s, t);
        }
        if ((k = find_tagged(s, ref->name, ref->name_len)) >= 0) {
            Rtype t = rt(RK_TAGGED);
            t.index = (u32)k;
            return sym_type_decl(s, t);
        }
        // sym_type_decl does not cover components, so their position is taken from the declaration
        // directly.
        if ((k = find_component(s, ref->name, ref->name_len)) >= 0 && s->components[k].decl) return s->components[k].decl->loc;
        break;
    }
    return zero_loc();
}

// Carries two positions: decl_loc is the alias itself, and type_decl_loc the type it stands for,
// so an editor can offer both.
void sym_alias(CheckState *s, AstTypeAlias *a, const char *name, u32 len, SrcLoc at, bool is_decl) {
    if (!sym_on(s) || !a) return;
    SymbolFact f = fact(SK_TYPE, name, len, at, is_decl);
    HoverText h{s, nullptr, 0, 0};
    st_str(&h, "type ");
    st_put(&h, a->name, a->name_len);
    st_str(&h, " = ");
    st_type_ref(&h, a->type);
    f.text = st_text(&h);
    f.decl_loc = a->loc;
    f.type_decl_loc = alias_type_decl(s, a->type);
    report(s, &f);
}

// Reports an import's alias, both in the import and where it qualifies a name. The text shows the
// path as written in the import.
void sym_module(CheckState *s, const char *name, u32 len, SrcLoc at, AstImport *im, bool is_decl) {
    if (!sym_on(s) || !im) return;
    SymbolFact f = fact(SK_MODULE, name, len, at, is_decl);
    HoverText h{s, nullptr, 0, 0};
    st_str(&h, "import ");
    st_put(&h, im->alias, im->alias_len);
    st_str(&h, " from \"");
    st_put(&h, im->path, im->path_len);
    st_str(&h, "\"");
    f.text = st_text(&h);
    // An import that was not resolved is still reported, with its text but without a target.
    AstModule *m = im->resolved;
    if (m) {
        // When the module records no path, its file is taken from the first declaration that has
        // one, trying functions, structs, enums and variables in turn. Stubs are skipped, as their
        // position need not lie in that module's own file.
        const char *file = m->path;
        if (!file)
            for (AstFn *x = m->fns; x && !file; x = x->next)
                if (!x->is_stub) file = zirk_loc_file(x->loc);
        if (!file)
            for (AstStruct *x = m->structs; x && !file; x = x->next)
                if (!x->stub_origin) file = zirk_loc_file(x->loc);
        if (!file)
            for (AstEnum *x = m->enums; x && !file; x = x->next)
                if (!x->stub_origin) file = zirk_loc_file(x->loc);
        if (!file)
            for (AstVar *x = m->vars; x && !file; x = x->next)
                if (!x->is_stub) file = zirk_loc_file(x->loc);
        // Only the file is filled in; line and column stay zero, since the target is the module
        // and not a place within it.
        f.decl_loc.file_id = zirk_file_id(file);
    }
    report(s, &f);
}

// The text uses the table's name for the global and its resolved type, while the fact itself
// carries the name as written at this position.
void sym_global(CheckState *s, const char *name, u32 len, SrcLoc at, TcGlobal *g, bool is_decl) {
    if (!sym_on(s) || !g) return;
    SymbolFact f = fact(SK_GLOBAL, name, len, at, is_decl);
    f.text = sym_typed(s, g->name, g->name_len, &g->type);
    // The declaration is matched by name pointer, not by spelling. This relies on the table entry
    // sharing its name with the AstVar; a global whose name is a separate copy gets no declaration
    // position.
    for (AstVar *v = s->module->vars; v; v = v->next)
        if (v->name == g->name) f.decl_loc = v->loc;
    f.is_mutable = g->is_mutable;
    f.type_decl_loc = sym_type_decl(s, g->type);
    report(s, &f);
}

// t is the type resolved by the caller, or null for a constant with no written type.
void sym_const(CheckState *s, const char *name, u32 len, SrcLoc at, AstConst *c, const Rtype *t, bool is_decl) {
    if (!sym_on(s) || !c) return;
    SymbolFact f = fact(SK_CONSTANT, name, len, at, is_decl);
    // The declaration of an untyped constant shows its value's type; a use
    // shows the name alone.
    if (!t && is_decl) t = const_known_type(s, c);
    f.text = sym_typed(s, c->name, c->name_len, t);
    f.decl_loc = c->loc;
    report(s, &f);
}

// ---------------------------------------------------------------------------
// Functions

const char *fn_hover_text(CheckState *s, TcFn *fn) {
    HoverText h{s, nullptr, 0, 0};
    AstFn *d = fn->decl;
    // A setter has no declaration of its own, so its signature is put together from the component
    // and the variable it sets, as in "fn Button.set_label(val: T)".
    if (!d && fn->setter_of) {
        AstComponent *c = fn->setter_of;
        st_str(&h, "fn ");
        st_short(&h, c->name, c->name_len);
        st_str(&h, ".set_");
        if (fn->setter_var < c->var_count) st_put(&h, c->vars[fn->setter_var].name, c->vars[fn->setter_var].name_len);
        st_str(&h, "(val: ");
        // Parameter 0 is the component, so the value's type is at index 1. The count is checked
        // before that slot is read.
        if (fn->param_count == 2) st_str(&h, rtype_name(s, fn->param_types[1]));
        st_str(&h, ")");
        return st_text(&h);
    }
    // Stubs are not marked extern even when the flag is set on them.
    if (d && d->is_extern && !d->is_stub) st_str(&h, "extern ");
    st_str(&h, "fn ");
    u32 first = 0;
    if (fn->component_method) {
        // The table name is the component's, "__" and the method's.
        const char *sep = nullptr;
        // Splits at the first double underscore. In "Button__press" it is found at 6, so the
        // component is the first 6 characters and the method the remaining 13 - 6 - 2 = 5. Writing
        // the bound as i + 1 < name_len keeps the second read inside the name and holds for an
        // empty name too.
        for (u32 i = 0; i + 1 < fn->name_len; i++)
            if (fn->name[i] == '_' && fn->name[i + 1] == '_') {
                sep = fn->name + i;
                break;
            }
        if (sep) {
            st_short(&h, fn->name, (u32)(sep - fn->name));
            st_str(&h, ".");
            st_put(&h, sep + 2, fn->name_len - (u32)(sep - fn->name) - 2);
        } else {
            st_short(&h, fn->name, fn->name_len);
        }
        // The hidden self in front is not part of what was written, so the parameter list starts
        // after it. An entry with no parameters at all keeps 0.
        first = fn->param_count ? 1 : 0;
    } else if (d && d->receiver) {
        st_short(&h, d->receiver, d->receiver_len);
        st_str(&h, ".");
        st_short(&h, fn->name, fn->name_len);
    } else {
        st_short(&h, fn->name, fn->name_len);
    }
    st_str(&h, "(");
    for (u32 i = first; i < fn->param_count; i++) {
        if (i > first) st_str(&h, ", ");
        // The name arrays are optional. Without them a parameter shows as its type alone.
        const char *pn = fn->param_names ? fn->param_names[i] : nullptr;
        u32 pl = fn->param_name_lens ? fn->param_name_lens[i] : 0;
        Rtype pt = fn->param_types[i];
        u32 di = i - first;  // the declaration's own parameter (no hidden self)
        // The receiver is written in its short form, "self", "*self" or "*const self", without a
        // type. Only the first shown parameter qualifies, and only when the function has a
        // receiver, so an ordinary parameter named self keeps its type.
        if (i == first && fn->has_receiver && pn && (name_is(pn, pl, "self") || name_is(pn, pl, "__self"))) {
            if (pt.kind == RK_PTR) st_str(&h, pt.is_const ? "*const self" : "*self");
            else st_str(&h, "self");
            continue;
        }
        if (pn && pl) {
            st_put(&h, pn, pl);
            st_str(&h, ": ");
        }
        // A resolved pointer that has lost its element type would not say what it points to, so
        // the type as written is used when the declaration has one. The index di is used because
        // the declaration does not count the hidden self: entry 1 of a component method is its
        // parameter 0.
        if (pt.kind == RK_PTR && !pt.inner && d && di < d->param_count && d->params[di].type) st_type_ref(&h, d->params[di].type);
        else st_str(&h, rtype_name(s, pt));
    }
    if (fn->variadic || (d && d->is_variadic)) st_str(&h, fn->param_count > first ? ", ..." : "...");
    st_str(&h, ")");
    if (fn->result.kind != RK_VOID) {
        st_str(&h, " -> ");
        st_str(&h, rtype_name(s, fn->result));
    }
    return st_text(&h);
}

// Describes a dispatch declaration as if it were a function, so that code taking a TcFn, such as
// fn_hover_text, can work with it. The result is arena memory. It returns null for a null
// declaration or when an allocation fails.
TcFn *dispatch_sig(CheckState *s, AstDispatch *d) {
    if (!d) return nullptr;
    // One slot more than the declaration has, for self in front. Two declared parameters give
    // three entries, with the declared ones at 1 and 2.
    u32 n = d->param_count + 1;
    TcFn *f = zirk_arena_new<TcFn>(s->arena);
    Rtype *types = zirk_arena_array<Rtype>(s->arena, n);
    const char **names = zirk_arena_array<const char *>(s->arena, n);
    u32 *lens = zirk_arena_array<u32>(s->arena, n);
    u8 *defaults = zirk_arena_array<u8>(s->arena, n);
    if (!f || !types || !names || !lens || !defaults) return nullptr;
    // Clearing matters because decl, setter_of and component_method must be empty: fn_hover_text
    // then takes the plain path and prints the name with its parameters.
    memset(f, 0, sizeof *f);
    f->name = d->name;
    f->name_len = d->name_len;
    // No parameter has a default, so all of them are required, self included.
    f->param_count = f->required_count = n;
    f->param_types = types;
    f->param_names = names;
    f->param_name_lens = lens;
    f->param_has_default = defaults;
    // The receiver is typed as a 64-bit integer. As it is not a pointer, the hover text prints it
    // as plain "self".
    types[0] = rt(RK_I64);
    names[0] = "self";
    lens[0] = 4;
    defaults[0] = 0;
    for (u32 i = 0; i < d->param_count; i++) {
        resolve_type_ref(&types[i + 1], s, d->params[i].type);
        names[i + 1] = d->params[i].name;
        lens[i + 1] = d->params[i].name_len;
        defaults[i + 1] = 0;
    }
    if (d->result) resolve_type_ref(&f->result, s, d->result);
    else f->result = rt(RK_VOID);
    // Makes sym_fn_ref report the entry as a method and lets fn_hover_text recognise the first
    // parameter as the receiver.
    f->has_receiver = 1;
    return f;
}

// Reports a function, method or setter at a use or at its declaration. The caller has already
// resolved which entry is meant, so the name serves only as the text at this position.
void sym_fn_ref(CheckState *s, const char *name, u32 len, SrcLoc at, TcFn *fn, bool is_decl) {
    if (!sym_on(s) || !fn) return;
    // Any of the four marks makes it a method, because entries are built in different ways: a
    // component method may lack a receiver in its declaration, and a setter has no declaration at
    // all.
    bool method = fn->has_receiver || fn->component_method || fn->setter_of || (fn->decl && fn->decl->receiver);
    SymbolFact f = fact(method ? SK_METHOD : SK_FUNCTION, name, len, at, is_decl);
    f.text = fn_hover_text(s, fn);
    if (fn->decl) {
        f.decl_loc = fn->decl->loc;
        if (fn->decl->receiver) set_container(&f, fn->decl->receiver, fn->decl->receiver_len);
    } else if (fn->setter_of) {
        AstComponent *c = fn->setter_of;
        set_container(&f, c->name, c->name_len);
        // A setter leads to the variable it sets. decl_is_member is raised only if that position
        // really names a file, since an index past the list leaves it zero.
        if (fn->setter_var < c->var_count) f.decl_loc = c->vars[fn->setter_var].loc;
        f.decl_is_member = zirk_loc_file(f.decl_loc) != nullptr;
    }
    report(s, &f);
}

// ---------------------------------------------------------------------------
// Locals, members

void sym_comp_member(CheckState *s, AstComponent *c, const char *name, u32 len, SrcLoc at, bool is_decl) {
    if (!sym_on(s) || !c) return;
    HoverText h{s, nullptr, 0, 0};
    // Doubles as the "found" flag: once a list sets it, the remaining loops do not run. The order
    // is props, vars, states, events, slots, and a name found in none of them is not reported.
    u32 kind = 0;
    SrcLoc mloc = zero_loc();
    for (u32 i = 0; !kind && i < c->prop_count; i++)
        if (same_name(c->props[i].name, c->props[i].name_len, name, len)) {
            kind = SK_MEMBER;
            st_str(&h, "prop ");
            st_put(&h, name, len);
            st_str(&h, ": ");
            st_type_ref(&h, c->props[i].type);
            mloc = c->props[i].loc;
        }
    for (u32 i = 0; !kind && i < c->var_count; i++)
        if (same_name(c->vars[i].name, c->vars[i].name_len, name, len)) {
            kind = SK_MEMBER;
            st_str(&h, "var ");
            st_put(&h, name, len);
            st_str(&h, ": ");
            st_type_ref(&h, c->vars[i].type);
            mloc = c->vars[i].loc;
        }
    for (u32 i = 0; !kind && i < c->state_count; i++)
        if (same_name(c->states[i].name, c->states[i].name_len, name, len)) {
            kind = SK_MEMBER;
            st_str(&h, "state ");
            st_put(&h, name, len);
            st_str(&h, ": bool");
            mloc = c->states[i].loc;
        }
    for (u32 i = 0; !kind && i < c->event_count; i++)
        if (same_name(c->events[i].name, c->events[i].name_len, name, len)) {
            kind = SK_EVENT;
            st_event(&h, &c->events[i]);
            mloc = c->events[i].loc;
        }
    for (u32 i = 0; !kind && i < c->slot_count; i++)
        if (same_name(c->slots[i].name, c->slots[i].name_len, name, len)) {
            kind = SK_SLOT;
            st_str(&h, "slot ");
            st_put(&h, name, len);
            mloc = c->slots[i].loc;
        }
    if (!kind) return;
    SymbolFact f = fact(kind, name, len, at, is_decl);
    f.text = st_text(&h);
    set_container(&f, c->name, c->name_len);
    // The member's own position is preferred. If it lacks a file or a line, the fact points at the
    // component instead and decl_is_member stays 0, telling the observer that the position is the
    // owner's.
    if (zirk_loc_file(mloc) && mloc.line) {
        f.decl_loc = mloc;
        f.decl_is_member = 1;
    } else {
        f.decl_loc = c->loc;
    }
    report(s, &f);
}

// Compares name pointers, so a local that merely has the same spelling as a prop, var or state is
// not mistaken for it. It works because locals standing for members share the declaration's name
// pointer.
static bool owns_member_name(AstComponent *c, const char *name) {
    for (u32 i = 0; i < c->prop_count; i++)
        if (c->props[i].name == name) return true;
    for (u32 i = 0; i < c->var_count; i++)
        if (c->vars[i].name == name) return true;
    for (u32 i = 0; i < c->state_count; i++)
        if (c->states[i].name == name) return true;
    return false;
}

// Reports the use of a name found in scope. Several things live in scope as locals without being
// ones for the user, so component members and methods are sorted out first and passed to their own
// reporters.
void sym_local(CheckState *s, const char *name, u32 len, SrcLoc at, CheckLocal *l) {
    if (!sym_on(s) || !l) return;
    AstComponent *c = s->cur_component;
    // Events are in scope with a 7-character prefix: "__fire_click" is reported as the event
    // "click". Requiring more than 7 characters ensures that a name remains after the prefix.
    if (c && len > 7 && memcmp(name, "__fire_", 7) == 0) {
        sym_comp_member(s, c, name + 7, len - 7, at, false);
        return;
    }
    if (c && owns_member_name(c, l->name)) {
        sym_comp_member(s, c, l->name, l->name_len, at, false);
        return;
    }
    // A local may stand for a component's method. The function table is searched by owner and name
    // first, then the component's method list through fn_entry_of. If neither gives an entry, it
    // is reported as an ordinary local below.
    if (l->method_of) {
        for (u32 i = 0; i < s->fn_count; i++) {
            AstFn *d = s->fns[i].decl;
            if (d && d->owner_component == l->method_of && same_name(d->name, d->name_len, l->name, l->name_len)) {
                sym_fn_ref(s, name, len, at, &s->fns[i], false);
                return;
            }
        }
        for (AstFn *m = l->method_of->methods; m; m = m->next)
            if (same_name(m->name, m->name_len, l->name, l->name_len))
                if (TcFn *f = fn_entry_of(s, m)) {
                    sym_fn_ref(s, name, len, at, f, false);
                    return;
                }
    }
    u32 kind;
    switch (l->kind) {
    case LK_PARAM: kind = SK_PARAMETER; break;
    case LK_LOOP: kind = SK_LOOP_VARIABLE; break;
    case LK_MATCH: kind = SK_BINDING; break;
    case LK_PROP: kind = SK_MEMBER; break;
    default: kind = SK_LOCAL; break;
    }
    // An immutable, read-only let named "err" is reported as a binding like a match name, not as a
    // local variable.
    if (kind == SK_LOCAL && name_is(l->name, l->name_len, "err") && l->kind == LK_LET && !l->is_mutable && l->read_only)
        kind = SK_BINDING;
    SymbolFact f = fact(kind, name, len, at, false);
    f.text = sym_typed(s, l->name, l->name_len, &l->type);
    if (l->decl_pos.line) f.decl_loc = l->decl_pos;
    f.is_mutable = l->is_mutable;
    f.type_decl_loc = sym_type_decl(s, l->type);
    f.decl_name = l->name;
    report(s, &f);
}

// Reports a name at the place that introduces it, such as a parameter. The fact is marked as a
// declaration and its own position is the declaration, so decl_loc is left unset.
void sym_value(CheckState *s, u32 kind, const char *name, u32 len, SrcLoc at, Rtype t, bool is_mutable) {
    if (!sym_on(s)) return;
    SymbolFact f = fact(kind, name, len, at, true);
    f.text = sym_typed(s, name, len, &t);
    f.is_mutable = is_mutable;
    f.type_decl_loc = sym_type_decl(s, t);
    report(s, &f);
}

// Shows a default value in brief. Simple literals are written out, an array literal is "[]"
// whatever it holds, and other expressions become "..." so that the hover stays on one line.
static void default_text(HoverText *h, AstExpr *e) {
    switch (e->kind) {
    case EXPR_INT: st_printf(h, "%lld", (long long)e->int_value); break;
    case EXPR_FLOAT: st_printf(h, "%g", e->float_value); break;
    case EXPR_STRING:
        st_str(h, "\"");
        st_put(h, e->bytes, e->len);
        st_str(h, "\"");
        break;
    // Padded to six hex digits, so the value 0xff shows as "#0000ff".
    case EXPR_COLOR: st_printf(h, "#%06llx", (unsigned long long)e->color); break;
    case EXPR_BOOL: st_str(h, e->bool_value ? "true" : "false"); break;
    case EXPR_NULL: st_str(h, "null"); break;
    case EXPR_ARRAY_LIT: st_str(h, "[]"); break;
    default: st_str(h, "..."); break;
    }
}

// Reports a struct or union field. sidx is the index in the struct table, and an index outside it
// is ignored.
void sym_field(CheckState *s, const char *name, u32 len, SrcLoc at, u32 sidx, Rtype ft, bool is_decl) {
    if (!sym_on(s) || sidx >= s->struct_count) return;
    TcStruct *st = &s->structs[sidx];
    SymbolFact f = fact(SK_FIELD, name, len, at, is_decl);
    HoverText h{s, nullptr, 0, 0};
    st_short(&h, name, len);
    st_str(&h, ": ");
    st_str(&h, rtype_name(s, ft));
    // Defaults are looked up only for entries with a struct declaration. Unions go without.
    if (!st->is_union && st->decl)
        for (u32 i = 0; i < st->decl->field_count; i++) {
            AstField *fd = &st->decl->fields[i];
            if (!same_name(fd->name, fd->name_len, name, len)) continue;
            // The folded value is preferred, so a default computed from constants shows its result
            // where one is known.
            AstExpr *dv = fd->folded_default ? fd->folded_default : fd->default_;
            if (dv) {
                st_str(&h, " = ");
                default_text(&h, dv);
            }
            break;
        }
    f.text = st_text(&h);
    set_container(&f, st->name, st->name_len);
    // This points at the type that holds the field. The field's own position is not reported here.
    if (st->decl) f.decl_loc = st->decl->loc;
    else if (st->udecl) f.decl_loc = st->udecl->loc;
    f.type_decl_loc = sym_type_decl(s, ft);
    report(s, &f);
}

void sym_tagged_field(CheckState *s, const char *name, u32 len, SrcLoc at, u32 tidx, const char *variant, u32 vlen,
                      bool is_decl) {
    // Looks up the variant first and the field within it, as two variants may each have a field of
    // the same name. If either is not found, nothing is reported.
    if (!sym_on(s) || tidx >= s->tagged_count) return;
    TcTagged *tg = &s->tagged[tidx];
    for (u32 i = 0; i < tg->variant_count; i++) {
        AstTaggedVariant *v = &tg->variants[i];
        if (!same_name(v->name, v->name_len, variant, vlen)) continue;
        for (u32 k = 0; k < v->field_count; k++) {
            if (!same_name(v->fields[k].name, v->fields[k].name_len, name, len)) continue;
            SymbolFact f = fact(SK_FIELD, name, len, at, is_decl);
            HoverText h{s, nullptr, 0, 0};
            st_put(&h, name, len);
            st_str(&h, ": ");
            st_type_ref(&h, v->fields[k].type);
            f.text = st_text(&h);
            // The container is "Type.Variant", as in "Shape.Circle". It is stored directly because
            // set_container keeps only the part after the last '.' and would drop the type.
            HoverText c{s, nullptr, 0, 0};
            st_short(&c, tg->name, tg->name_len);
            st_str(&c, ".");
            st_put(&c, v->name, v->name_len);
            f.container = st_text(&c);
            f.container_len = c.len;
            if (tg->decl) f.decl_loc = tg->decl->loc;
            f.shorthand = g_sym_shorthand;
            report(s, &f);
            return;
        }
        return;
    }
}

void sym_enum_variant(CheckState *s, const char *name, u32 len, SrcLoc at, u32 eidx, bool is_decl) {
    // Reports a variant with its value, as in "Color.red = 2". A name the enum does not have is
    // passed over.
    if (!sym_on(s) || eidx >= s->enum_count) return;
    TcEnum *en = &s->enums[eidx];
    for (u32 i = 0; i < en->variant_count; i++) {
        AstEnumVariant *v = &en->variants[i];
        if (!same_name(v->name, v->name_len, name, len)) continue;
        SymbolFact f = fact(SK_VARIANT, name, len, at, is_decl);
        HoverText h{s, nullptr, 0, 0};
        st_short(&h, en->name, en->name_len);
        st_str(&h, ".");
        st_put(&h, v->name, v->name_len);
        st_printf(&h, " = %lld", (long long)v->value);
        f.text = st_text(&h);
        set_container(&f, en->name, en->name_len);
        if (en->decl) f.decl_loc = en->decl->loc;
        // Needed because 0 is a valid value; without the flag, an observer could not tell it from
        // a fact that has no value.
        f.has_value = 1;
        f.value = v->value;
        f.desc = v->doc;
        f.desc_len = v->doc_len;
        report(s, &f);
        return;
    }
}

// Builds the text "Type.Variant" with the variant's fields and hands the rest to sym_member, which
// shortens the container's name.
void sym_tagged_variant(CheckState *s, const char *name, u32 len, SrcLoc at, u32 tidx, bool is_decl) {
    if (!sym_on(s) || tidx >= s->tagged_count) return;
    TcTagged *tg = &s->tagged[tidx];
    for (u32 i = 0; i < tg->variant_count; i++) {
        if (!same_name(tg->variants[i].name, tg->variants[i].name_len, name, len)) continue;
        HoverText h{s, nullptr, 0, 0};
        st_short(&h, tg->name, tg->name_len);
        st_str(&h, ".");
        st_variant(&h, &tg->variants[i]);
        sym_member(s, SK_VARIANT, name, len, at, st_text(&h), tg->name, tg->name_len, tg->decl ? tg->decl->loc : zero_loc(),
                   is_decl);
        return;
    }
}

// The accessor of an enum called through it (`E.from_value(n)`, `E.name(v)`)
// or through one of its values (`v.name()`).
void sym_enum_accessor(CheckState *s, AstExpr *access, u32 eidx) {
    if (!sym_on(s) || !access || access->kind != EXPR_FIELD || eidx >= s->enum_count) return;
    // In `E.name(v)` the base names the enum and is reported as a name of its own. In `v.name()`
    // it is a value, which is not reported here.
    if (access->base && enum_named_by(s, access->base) >= 0) sym_name_expr(s, access->base);
    TcEnum *en = &s->enums[eidx];
    HoverText h{s, nullptr, 0, 0};
    st_str(&h, "fn ");
    st_short(&h, en->name, en->name_len);
    // The signature is composed by hand, as no function entry is at hand. from_value gives an
    // optional of the enum; any other accessor is shown as returning a string.
    if (name_is(access->name, access->name_len, "from_value")) {
        st_str(&h, ".from_value(n: integer) -> ?");
        st_short(&h, en->name, en->name_len);
    } else {
        st_str(&h, ".");
        st_put(&h, access->name, access->name_len);
        st_str(&h, "(*const self) -> []const u8");
    }
    SymbolFact f = fact(SK_METHOD, access->name, access->name_len, access->loc, false);
    f.text = st_text(&h);
    set_container(&f, en->name, en->name_len);
    report(s, &f);
}

// `x is T.V` (T possibly qualified by an import alias): the module, the type
// and the variant, each at its own characters.
void sym_is_variant(CheckState *s, AstTypeRef *ref, u32 tidx) {
    if (!sym_on(s) || g_cmp_listing || !ref || ref->kind != TREF_NAMED || !ref->name_len) return;
    const char *name = ref->name;
    u32 len = ref->name_len;
    u32 last = len;
    // The last '.' separates type and variant. In "geo.Shape.Circle" last becomes 9, so the type
    // is "geo.Shape" and the variant starts at 10.
    for (u32 i = len; i > 0; i--)
        if (name[i - 1] == '.') {
            last = i - 1;
            break;
        }
    if (last == len || last + 1 == len) return;  // no '.', or it ends with one
    // The first '.' ends a possible module alias. It can't be missing, since the search above has
    // just found one. For "Shape.Circle" it gives "Shape", which is reported as a module only if
    // an import has that alias.
    const char *dot = static_cast<const char *>(memchr(name, '.', len));
    u32 al = (u32)(dot - name);
    if (AstImport *im = find_import_alias(s, name, al)) sym_module(s, name, al, ref->loc, im, false);
    // The type is first looked up by its written name. If that fails, the index the checker
    // already resolved is used, so the type is reported either way.
    if (!sym_module_level(s, name, last, ref->loc, nullptr, 0)) {
        Rtype t = rt(RK_TAGGED);
        t.index = tidx;
        sym_type_of(s, name, last, ref->loc, t, false);
    }
    SrcLoc vat = ref->loc;
    // The reference records only where the whole name starts, so the variant's column is counted
    // from there: with "geo.Shape.Circle" at column 5, Circle stands at 5 + 9 + 1 = 15. A column
    // of 0 means it is unknown and is left alone.
    if (vat.col) vat = zirk_loc(static_cast<u32>(vat.file_id), vat.line, vat.col + last + 1);
    sym_tagged_variant(s, name + last + 1, len - last - 1, vat, tidx, false);
}

// A dotted match pattern (`Shape.Circle`, `geo.Shape.Circle { r }`, `E.A`):
// the module, the type and the variant, each at its own characters.
void sym_pattern_variant(CheckState *s, AstPattern *p, i32 tidx, i32 eidx) {
    // The pattern keeps type and variant as separate names, so both have to be present. A pattern
    // without a dotted type is not reported here.
    if (!sym_on(s) || g_cmp_listing || !p || !p->name_len || !p->variant_len || !p->loc.line) return;
    const char *dot = static_cast<const char *>(memchr(p->name, '.', p->name_len));
    if (dot) {
        u32 al = (u32)(dot - p->name);
        if (AstImport *im = find_import_alias(s, p->name, al)) sym_module(s, p->name, al, p->loc, im, false);
    }
    if (!sym_module_level(s, p->name, p->name_len, p->loc, nullptr, 0)) {
        // A tidx of 0 or more selects the tagged type; otherwise the pattern is taken to match an
        // enum, and eidx is used.
        Rtype t = rt(tidx >= 0 ? RK_TAGGED : RK_ENUM);
        t.index = (u32)(tidx >= 0 ? tidx : eidx);
        sym_type_of(s, p->name, p->name_len, p->loc, t, false);
    }
    // Without a position of its own the variant is skipped, as it would otherwise be placed on the
    // type's characters.
    if (!p->variant_loc.line) return;
    if (tidx >= 0) sym_tagged_variant(s, p->variant, p->variant_len, p->variant_loc, (u32)tidx, false);
    else if (eidx >= 0) sym_enum_variant(s, p->variant, p->variant_len, p->variant_loc, (u32)eidx, false);
}

// For members whose text the caller has already built. The container is given in full and
// shortened by set_container.
void sym_member(CheckState *s, u32 kind, const char *name, u32 len, SrcLoc at, const char *text, const char *container,
                u32 container_len, SrcLoc decl_at, bool is_decl) {
    if (!sym_on(s)) return;
    SymbolFact f = fact(kind, name, len, at, is_decl);
    f.text = text;
    set_container(&f, container, container_len);
    f.decl_loc = decl_at;
    report(s, &f);
}

// For names that have no owner and no declaration to point to; only the text and mutability are
// passed on.
void sym_plain(CheckState *s, u32 kind, const char *name, u32 len, SrcLoc at, const char *text, bool is_decl,
               bool is_mutable) {
    if (!sym_on(s)) return;
    SymbolFact f = fact(kind, name, len, at, is_decl);
    f.text = text;
    f.is_mutable = is_mutable;
    report(s, &f);
}

// ---------------------------------------------------------------------------
// Names at their uses

bool sym_module_level(CheckState *s, const char *name, u32 len, SrcLoc at, const char *prefix, u32 prefix_len) {
    // Looks a name up among the module's declarations and reports the first match. True means a
    // match was found; false is also the answer while reporting is off, so the result is no test
    // of whether the name exists.
    if (!sym_on(s)) return false;
    char buf[256];
    const char *full = name;
    u32 flen = len;
    // With a prefix the tables are searched for the joined name: "geo" and "area" give "geo.area".
    // The report still uses the short name at its own position, so buf is needed only during this
    // call. A joined name above 255 bytes counts as not found.
    if (prefix) {
        if ((u64)prefix_len + 1 + len > 255) return false;
        memcpy(buf, prefix, prefix_len);
        buf[prefix_len] = '.';
        memcpy(buf + prefix_len + 1, name, len);
        full = buf;
        flen = prefix_len + 1 + len;
    }
    i32 k;
    // The lookup order decides if a name is in several tables: structs, enums, tagged types,
    // components, aliases, globals, constants and, last, functions.
    if ((k = find_struct_aliased(s, full, flen)) >= 0) {
        Rtype t = rt(RK_STRUCT);
        t.index = (u32)k;
        sym_type_of(s, name, len, at, t, false);
        return true;
    }
    if ((k = find_enum(s, full, flen)) >= 0) {
        Rtype t = rt(RK_ENUM);
        t.index = (u32)k;
        sym_type_of(s, name, len, at, t, false);
        return true;
    }
    if ((k = find_tagged_aliased(s, full, flen)) >= 0) {
        Rtype t = rt(RK_TAGGED);
        t.index = (u32)k;
        sym_type_of(s, name, len, at, t, false);
        return true;
    }
    if ((k = find_component(s, full, flen)) >= 0) {
        sym_component(s, name, len, at, s->components[k].decl, false);
        return true;
    }
    if (AstTypeAlias *a = alias_of(s->module, full, flen)) {
        sym_alias(s, a, name, len, at, false);
        return true;
    }
    if (TcGlobal *g = find_global(s, full, flen)) {
        sym_global(s, name, len, at, g, false);
        return true;
    }
    for (AstConst *c = s->module->consts; c; c = c->next) {
        if (!same_name(c->name, c->name_len, full, flen)) continue;
        Rtype t;
        if (c->type) {
            // The type is resolved leniently between probe_begin and probe_end, which have to stay
            // paired around it. t is filled only on this path, which is why it is passed on only
            // when the constant has a written type.
            ProbeSave save;
            probe_begin(s, &save);
            resolve_type_ref_lenient(&t, s, c->type);
            probe_end(s, &save);
        }
        sym_const(s, name, len, at, c, c->type ? &t : nullptr, false);
        return true;
    }
    if ((k = find_callable_fn(s, full, flen)) >= 0) {
        sym_fn_ref(s, name, len, at, &s->fns[k], false);
        return true;
    }
    return false;
}

// Reports a name used as an expression. The order follows scope: a local hides an import alias,
// and both hide the module's own declarations.
void sym_name_expr(CheckState *s, AstExpr *e) {
    if (!sym_on(s) || g_cmp_listing || !e) return;
    if (e->kind == EXPR_IDENT) {
        if (CheckLocal *l = find_local(s, e->name, e->name_len)) {
            sym_local(s, e->name, e->name_len, e->loc, l);
            return;
        }
        if (AstImport *im = find_import_alias(s, e->name, e->name_len)) {
            sym_module(s, e->name, e->name_len, e->loc, im, false);
            return;
        }
        sym_module_level(s, e->name, e->name_len, e->loc, nullptr, 0);
        return;
    }
    // Only a field reached through an import alias is handled, as in `geo.area`: the module is
    // reported at `geo`, then the member at `area`. A field of a value needs its type and is left
    // to other reporters.
    if (e->kind == EXPR_FIELD && e->base && e->base->kind == EXPR_IDENT) {
        AstImport *im = find_import_alias(s, e->base->name, e->base->name_len);
        if (!im) return;
        sym_module(s, e->base->name, e->base->name_len, e->base->loc, im, false);
        sym_module_level(s, e->name, e->name_len, e->loc, e->base->name, e->base->name_len);
    }
}

// Reports a type written in the source, with its module alias first if it has one. The full dotted
// name is what the tables are searched for.
void sym_type_name(CheckState *s, AstTypeRef *ref) {
    if (!sym_on(s) || g_cmp_listing || !ref || ref->kind != TREF_NAMED) return;
    const char *dot = static_cast<const char *>(memchr(ref->name, '.', ref->name_len));
    if (dot) {
        u32 al = (u32)(dot - ref->name);
        if (AstImport *im = find_import_alias(s, ref->name, al)) sym_module(s, ref->name, al, ref->loc, im, false);
    }
    if (sym_module_level(s, ref->name, ref->name_len, ref->loc, nullptr, 0)) return;
    // Vector names are tried last, so a declared type of the same name takes precedence.
    u32 lane = 0, lanes = 0;
    if (zirk_vec_type_by_name(ref->name, ref->name_len, &lane, &lanes)) {
        Rtype t = rt(RK_VECTOR);
        t.lane_kind = lane;
        t.lanes = lanes;
        sym_type_of(s, ref->name, ref->name_len, ref->loc, t, false);
    }
}

// The function is already known from the call's resolution, so it is reported directly without a
// lookup by name. A callee that is neither a name nor a field has no characters to attach the fact
// to.
void sym_callee(CheckState *s, AstExpr *callee, TcFn *fn) {
    if (!sym_on(s) || !callee || !fn) return;
    if (callee->kind == EXPR_FIELD && callee->base && callee->base->kind == EXPR_IDENT)
        if (AstImport *im = find_import_alias(s, callee->base->name, callee->base->name_len))
            sym_module(s, callee->base->name, callee->base->name_len, callee->base->loc, im, false);
    if (callee->kind == EXPR_IDENT || callee->kind == EXPR_FIELD) sym_fn_ref(s, callee->name, callee->name_len, callee->loc, fn, false);
}

// Reports arguments that are plain names or fields. Null arguments and other expressions are
// passed over.
void builtin_arg_facts(CheckState *s, AstExpr *e) {
    if (!sym_on(s)) return;
    for (u32 i = 0; i < e->arg_count; i++) {
        AstExpr *a = e->args[i];
        if (a && (a->kind == EXPR_IDENT || a->kind == EXPR_FIELD)) sym_name_expr(s, a);
    }
}

// ---------------------------------------------------------------------------
// Declarations

// Where a name written "name: T" stands: before ": " and its type (the
// parameter records keep the type's position only).
static SrcLoc name_before(AstTypeRef *type, u32 name_len, SrcLoc fallback) {
    // Used when the name's own position is missing. Without a type position there is nothing to
    // count back from, and the fallback is returned.
    if (!type || !type->loc.line) return fallback;
    SrcLoc at = type->loc;
    // Steps back over the name and the two characters ": ". In "x: i32" with the type at column 8,
    // x is at 8 - 3 = 5. The test keeps the unsigned column from wrapping below 1 when the type
    // starts a line.
    if (at.col > name_len + 2) at.col -= name_len + 2;
    return at;
}

// The members of the types and components: fields, variants and their
// fields, props, vars, states, events with their parameters, slots.
static SrcLoc field_loc(AstField *f, SrcLoc fallback) {
    return f->loc.line ? f->loc : name_before(f->type, f->name_len, fallback);
}

// Reports the members themselves as declarations. sym_declarations calls it after the types, so an
// observer sees the owner before its members.
static void sym_member_declarations(CheckState *s) {
    for (u32 i = 0; i < s->struct_count; i++) {
        TcStruct *st = &s->structs[i];
        AstStruct *d = st->decl;
        // Stubs and generated structs were not written in this module, so their fields are
        // skipped.
        if (d && !d->stub_origin && !d->is_generated) {
            // The declaration's fields and the resolved types are parallel lists. The loop stops
            // at the shorter one, so a type that was not fully resolved does not lead to a read
            // past its end.
            for (u32 k = 0; k < d->field_count && k < st->field_count; k++)
                sym_field(s, d->fields[k].name, d->fields[k].name_len, field_loc(&d->fields[k], d->loc), i, st->field_types[k],
                          true);
        } else if (st->udecl) {
            AstUnion *u = st->udecl;
            for (u32 k = 0; k < u->field_count && k < st->field_count; k++)
                sym_field(s, u->fields[k].name, u->fields[k].name_len, field_loc(&u->fields[k], u->loc), i, st->field_types[k],
                          true);
        }
    }
    for (u32 i = 0; i < s->enum_count; i++) {
        AstEnum *d = s->enums[i].decl;
        if (!d || d->stub_origin) continue;
        // A variant without a line of its own is placed at the enum's declaration.
        for (u32 v = 0; v < d->variant_count; v++)
            sym_enum_variant(s, d->variants[v].name, d->variants[v].name_len,
                             d->variants[v].loc.line ? d->variants[v].loc : d->loc, i, true);
    }
    for (u32 i = 0; i < s->tagged_count; i++) {
        AstTagged *d = s->tagged[i].decl;
        if (!d || d->stub_origin) continue;
        for (u32 v = 0; v < d->variant_count; v++) {
            AstTaggedVariant *tv = &d->variants[v];
            SrcLoc vat = tv->loc.line ? tv->loc : d->loc;
            sym_tagged_variant(s, tv->name, tv->name_len, vat, i, true);
            // Fields without any position fall back to the variant's, which in turn may be that of
            // the tagged type.
            for (u32 k = 0; k < tv->field_count; k++)
                sym_tagged_field(s, tv->fields[k].name, tv->fields[k].name_len, field_loc(&tv->fields[k], vat), i, tv->name,
                                 tv->name_len, true);
        }
    }
    for (AstComponent *c = s->module->components; c; c = c->next) {
        if (c->is_stub) continue;
        for (u32 k = 0; k < c->prop_count; k++) sym_comp_member(s, c, c->props[k].name, c->props[k].name_len, c->props[k].loc, true);
        for (u32 k = 0; k < c->var_count; k++) sym_comp_member(s, c, c->vars[k].name, c->vars[k].name_len, c->vars[k].loc, true);
        for (u32 k = 0; k < c->state_count; k++)
            sym_comp_member(s, c, c->states[k].name, c->states[k].name_len, c->states[k].loc, true);
        for (u32 k = 0; k < c->slot_count; k++) sym_comp_member(s, c, c->slots[k].name, c->slots[k].name_len, c->slots[k].loc, true);
        // Each event is followed by its parameters, whose types are resolved here because the
        // component keeps them only as written.
        for (u32 k = 0; k < c->event_count; k++) {
            AstEvent *ev = &c->events[k];
            sym_comp_member(s, c, ev->name, ev->name_len, ev->loc, true);
            for (u32 p = 0; p < ev->param_count; p++) {
                AstAttrParam *ep = &ev->params[p];
                Rtype t;
                ProbeSave save;
                probe_begin(s, &save);
                resolve_type_ref_lenient(&t, s, ep->type);
                probe_end(s, &save);
                sym_value(s, SK_PARAMETER, ep->name, ep->name_len, name_before(ep->type, ep->name_len, ev->loc), t, false);
            }
        }
    }
}

// Walks all the declarations of the module once and reports those written in it, leaving out stubs
// and generated ones. Imports come first, then types, globals, constants and functions, and then
// the members.
void sym_declarations(CheckState *s) {
    if (!sym_on(s)) return;
    AstModule *m = s->module;
    // Imports that did not come from the source text, and style imports, have no alias the user
    // wrote, so they are left out.
    for (AstImport *im = m->imports; im; im = im->next)
        if (im->origin == AST_IMPORT_SOURCE && !im->style_import) sym_module(s, im->alias, im->alias_len, im->loc, im, true);
    for (u32 i = 0; i < s->struct_count; i++) {
        TcStruct *st = &s->structs[i];
        AstStruct *d = st->decl;
        if (d && !d->stub_origin && !d->is_generated) {
            Rtype t = rt(RK_STRUCT);
            t.index = (u32)i;
            sym_type_of(s, d->name, d->name_len, d->loc, t, true);
        } else if (st->udecl) {
            Rtype t = rt(RK_STRUCT);
            t.index = (u32)i;
            sym_type_of(s, st->udecl->name, st->udecl->name_len, st->udecl->loc, t, true);
        }
    }
    for (u32 i = 0; i < s->enum_count; i++) {
        AstEnum *d = s->enums[i].decl;
        if (!d || d->stub_origin) continue;
        Rtype t = rt(RK_ENUM);
        t.index = i;
        sym_type_of(s, d->name, d->name_len, d->loc, t, true);
    }
    for (u32 i = 0; i < s->tagged_count; i++) {
        AstTagged *d = s->tagged[i].decl;
        if (!d || d->stub_origin) continue;
        Rtype t = rt(RK_TAGGED);
        t.index = i;
        sym_type_of(s, d->name, d->name_len, d->loc, t, true);
    }
    for (AstComponent *c = m->components; c; c = c->next)
        if (!c->is_stub) sym_component(s, c->name, c->name_len, c->loc, c, true);
    for (AstTypeAlias *a = m->aliases; a; a = a->next)
        if (!a->stub_origin) sym_alias(s, a, a->name, a->name_len, a->loc, true);
    for (u32 i = 0; i < s->global_count; i++) {
        TcGlobal *g = &s->globals[i];
        // Globals owned by a thread declaration are skipped along with stubs.
        if (g->decl && !g->decl->is_stub && !g->decl->owner_thread) sym_global(s, g->name, g->name_len, g->decl->loc, g, true);
    }
    for (AstConst *c = m->consts; c; c = c->next) {
        if (c->is_stub || c->style_const) continue;
        Rtype t;
        // Same pairing as in sym_module_level: t is set and passed on only when a type was
        // written. For the others sym_const works out the type from the value.
        if (c->type) {
            ProbeSave save;
            probe_begin(s, &save);
            resolve_type_ref_lenient(&t, s, c->type);
            probe_end(s, &save);
        }
        sym_const(s, c->name, c->name_len, c->loc, c, c->type ? &t : nullptr, true);
    }
    for (u32 i = 0; i < s->fn_count; i++) {
        AstFn *d = s->fns[i].decl;
        if (!d || d->is_stub || d->is_generated || d->is_support) continue;
        sym_fn_ref(s, d->name, d->name_len, d->loc, &s->fns[i], true);
        // The comparison with fn_entry_of lets a single entry speak for the declaration. If
        // several entries share one, its parameters would otherwise be reported once for each.
        if (!d->body && &s->fns[i] == fn_entry_of(s, d)) sym_params(s, d);  // an extern's parameters
    }
    sym_member_declarations(s);
    sym_comptime_module(s);  // compile-time code, after the other declarations
}

// Reports a function's parameters as declarations, with the types from its table entry. Generated
// functions and those without an entry are skipped.
void sym_params(CheckState *s, AstFn *fn) {
    if (!sym_on(s) || !fn || fn->is_generated) return;
    TcFn *tf = fn_entry_of(s, fn);
    if (!tf) return;
    // A component method's table entry starts with the hidden self.
    u32 shift = tf->component_method ? 1 : 0;
    // Pairs the written parameter i with table entry i + shift: the first parameter of a component
    // method takes its type from entry 1. Both counts bound the loop.
    for (u32 i = 0; i < fn->param_count && i + shift < tf->param_count; i++) {
        AstParam *p = &fn->params[i];
        // The receiver's type is often not written out, and it is no parameter the user named, so
        // it is not reported.
        if (name_is(p->name, p->name_len, "self")) continue;
        // The name stands before ": " and the type, as written in the usual form.
        SrcLoc at = p->type ? p->type->loc : fn->loc;
        // Same step back as in name_before. Without a type the function's position is used as it
        // is, since there is no ": " to count from.
        if (p->type && at.col > p->name_len + 2) at.col -= p->name_len + 2;
        sym_value(s, SK_PARAMETER, p->name, p->name_len, at, tf->param_types[i + shift], false);
    }
}

}  // namespace tc
