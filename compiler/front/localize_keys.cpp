// Keyed @t across modules (see localize_keys.h). Each @t(key, args...) names
// a key of its own module's table, or of the module an import alias names
// (@t(alias.key)); the tables the call reads are added to the module that
// holds the @t, so a key used from two modules has its tables in both.
#include "localize_keys.h"

#include <cstdio>
#include <cstring>

#include "localize_tables.h"
#include "parser.h"

namespace {

enum : u32 { MAX_ARGS = 8, SET_FIRST = 64 };

// The generated tables of keyed @t, each added once per module and hash.
enum TableKind : u8 { TBL_LANGS = 1, TBL_TEXTS, TBL_CATS, TBL_RULES, TBL_FORMS };
const char *const TABLE_PREFIX[] = {"", "__tk_l", "__tk_", "__tk_c", "__tk_r", "__tk_f"};

struct Emitted {
    u64 hash;
    u8 kind;  // 0: empty entry
};

struct KeysRun {
    LocCtx ctx;  // arena, diagnostics, and ok: no error reported
    bool oom;
    AstConst **const_tail;  // where the module's constants ended after its last table
    // The tables already added to the module being processed: open
    // addressing over (hash, kind), cleared for each module.
    Emitted *set;
    u32 set_cap, set_count;
};

void report(KeysRun *r, u32 severity, SrcLoc at, const char *msg) { zirk_loc_report(&r->ctx, at, severity, msg); }

void error(KeysRun *r, SrcLoc at, const char *msg) { report(r, DIAG_ERROR, at, msg); }

// Running out of memory ends the step; it is reported once.
void out_of_memory(KeysRun *r, SrcLoc at) {
    if (!r->oom) error(r, at, zirk_arena_oom_message());
    r->oom = true;
    r->ctx.ok = false;
}

u32 set_pos(const Emitted *set, u32 cap, u64 hash, u8 kind) {
    u32 mask = cap - 1;
    u32 pos = static_cast<u32>(hash ^ (hash >> 32) ^ kind) & mask;
    while (set[pos].kind && !(set[pos].kind == kind && set[pos].hash == hash)) pos = (pos + 1) & mask;
    return pos;
}

// True the first time a table of this kind and hash is asked for in the
// current module; false after that, and when memory ran out (r->oom).
bool first_emit(KeysRun *r, u8 kind, u64 hash, SrcLoc at) {
    if (2ull * r->set_count + 2 > r->set_cap) {
        u32 cap = r->set_cap ? r->set_cap * 2 : SET_FIRST;
        Emitted *set = zirk_arena_array<Emitted>(r->ctx.arena, cap);
        if (!set || cap < r->set_cap) {
            out_of_memory(r, at);
            return false;
        }
        for (u32 i = 0; i < r->set_cap; i++)
            if (r->set[i].kind) set[set_pos(set, cap, r->set[i].hash, r->set[i].kind)] = r->set[i];
        r->set = set;
        r->set_cap = cap;
    }
    u32 pos = set_pos(r->set, r->set_cap, hash, kind);
    if (r->set[pos].kind) return false;
    r->set[pos].hash = hash;
    r->set[pos].kind = kind;
    r->set_count++;
    return true;
}

void clear_emitted(KeysRun *r) {
    if (r->set_count) memset(r->set, 0, sizeof(Emitted) * r->set_cap);
    r->set_count = 0;
}

// The highest placeholder (1..8) a text uses, 0 for none.
u32 highest_placeholder(const TextSlot *s) {
    for (u32 k = MAX_ARGS; k > 0; k--)
        if ((s->placeholders >> (k - 1)) & 1) return k;
    return 0;
}

AstExpr *new_node(KeysRun *r, u32 kind, SrcLoc at) {
    AstExpr *e = zirk_arena_new<AstExpr>(r->ctx.arena);
    if (!e) {
        out_of_memory(r, at);
        return nullptr;
    }
    e->kind = kind;
    e->loc = at;
    return e;
}

AstExpr *string_lit(KeysRun *r, const char *bytes, u32 len, SrcLoc at) {
    AstExpr *e = zirk_tr_string_lit(r->ctx.arena, bytes, len, at);
    if (!e) out_of_memory(r, at);
    return e;
}

AstExpr *ident(KeysRun *r, const char *name, u32 len, SrcLoc at) {
    AstExpr *e = new_node(r, EXPR_IDENT, at);
    if (!e) return nullptr;
    e->name = name;
    e->name_len = len;
    return e;
}

// A stored text for __tr_text, which substitutes nothing: "{{" becomes "{".
AstExpr *plain_text_lit(KeysRun *r, const TextSlot *s, SrcLoc at) {
    if (!s->text) return string_lit(r, "", 0, at);
    char *buf = static_cast<char *>(zirk_arena_alloc(r->ctx.arena, static_cast<u64>(s->length) + 1, 1));
    if (!buf) {
        out_of_memory(r, at);
        return nullptr;
    }
    u32 n = 0;
    for (u32 i = 0; i < s->length; i++) {
        buf[n++] = s->text[i];
        if (s->text[i] == '{' && i + 1 < s->length && s->text[i + 1] == '{') i++;
    }
    buf[n] = 0;
    return string_lit(r, buf, n, at);
}

// The arena name of a table: its prefix and the hash as 16 hex digits.
const char *table_name(KeysRun *r, u8 kind, u64 hash, u32 *len, SrcLoc at) {
    char buf[32];
    int n = snprintf(buf, sizeof buf, "%s%016llx", TABLE_PREFIX[kind], static_cast<unsigned long long>(hash));
    char *name = zirk_arena_strndup(r->ctx.arena, buf, static_cast<u64>(n));
    if (!name) {
        out_of_memory(r, at);
        return nullptr;
    }
    *len = static_cast<u32>(n);
    return name;
}

struct Use {
    AstModule *module;          // holds the @t
    const KeyTable *table;      // the target's key table
    const KeyRecord *key;
    SrcLoc at;
};

// The string literals of one table, built into a scratch array.
struct Elems {
    AstExpr **items;
    u32 count;
};

bool elems_new(KeysRun *r, Elems *e, u64 count, SrcLoc at) {
    e->count = 0;
    e->items = count && count <= UINT32_MAX ? zirk_arena_array<AstExpr *>(r->ctx.arena, count) : nullptr;
    if (count && !e->items) {
        out_of_memory(r, at);
        return false;
    }
    return true;
}

// False when the literal could not be made (memory ran out).
bool elems_push(Elems *e, AstExpr *x) {
    if (!x) return false;
    e->items[e->count++] = x;
    return true;
}

// Adds the table (kind, hash) to the module unless it is there already and
// writes the identifier naming it into *out. False when memory ran out.
bool table(KeysRun *r, const Use *u, u8 kind, u64 hash, AstExpr **out) {
    u32 name_len = 0;
    const char *name = table_name(r, kind, hash, &name_len, u->at);
    if (!name) return false;
    *out = ident(r, name, name_len, u->at);
    if (!*out) return false;
    if (!first_emit(r, kind, hash, u->at)) return !r->oom;

    const KeyTable *t = u->table;
    const KeyRecord *k = u->key;
    u32 slots = t->lang_count + 1;  // the last slot is the source language
    u32 cats = 0;
    for (u32 c = 0; c < TK_CAT_COUNT; c++) cats += (t->cat_flags >> c) & 1;
    Elems e;
    u64 size = kind == TBL_LANGS ? t->lang_count : kind == TBL_CATS ? cats : kind == TBL_FORMS ? 1ull * cats * slots : slots;
    if (!elems_new(r, &e, size, u->at)) return false;
    switch (kind) {
        case TBL_LANGS:
            for (u32 s = 0; s < t->lang_count; s++) {
                u32 l = t->sorted[s];
                if (!elems_push(&e, string_lit(r, t->codes[l], t->code_lens[l], u->at))) return false;
            }
            break;
        case TBL_TEXTS: {
            bool substitutes = highest_placeholder(&k->slots[0]) > 0;
            for (u32 s = 0; s < slots; s++) {
                const TextSlot *ts = &k->slots[zirk_key_slot_lang(t, k, s)];
                AstExpr *x = substitutes ? string_lit(r, ts->text, ts->length, u->at) : plain_text_lit(r, ts, u->at);
                if (!elems_push(&e, x)) return false;
            }
            break;
        }
        case TBL_CATS:
            for (u32 c = 0; c < TK_CAT_COUNT; c++) {
                if (!((t->cat_flags >> c) & 1)) continue;
                const char *cat = TK_CAT_NAMES[c];
                if (!elems_push(&e, string_lit(r, cat, static_cast<u32>(strlen(cat)), u->at))) return false;
            }
            break;
        case TBL_RULES:
            for (u32 s = 0; s < slots; s++) {
                u32 l = zirk_key_slot_lang(t, k, s);
                const char *rules = zirk_rules_of(t->codes[l], t->code_lens[l]);
                if (!elems_push(&e, string_lit(r, rules, static_cast<u32>(strlen(rules)), u->at))) return false;
            }
            break;
        case TBL_FORMS:
            for (u32 c = 0; c < TK_CAT_COUNT; c++) {
                if (!((t->cat_flags >> c) & 1)) continue;
                for (u32 s = 0; s < slots; s++) {
                    const TextSlot *forms = &k->slots[zirk_key_slot_lang(t, k, s) * TK_CAT_COUNT];
                    const TextSlot *f = forms[c].text ? &forms[c] : &forms[TK_OTHER];
                    if (!elems_push(&e, string_lit(r, f->text, f->length, u->at))) return false;
                }
            }
            break;
        default:
            return false;
    }
    if (!zirk_tr_add_table(r->ctx.arena, u->module, name, name_len, e.items, e.count, u->at, &r->const_tail)) {
        out_of_memory(r, u->at);
        return false;
    }
    return true;
}

// Argument i (0-based) of the call: the given expression as "{arg}", which
// makes text of it, or the empty string when it was not given.
AstExpr *call_arg(KeysRun *r, const TrUse *tu, const Use *u, u32 i, const TextSlot *ref) {
    if (i >= tu->arg_count || !tu->args[i]) return string_lit(r, "", 0, u->at);
    AstExpr *arg = tu->args[i];
    SrcLoc at = arg->loc;
    AstExpr *interp = new_node(r, EXPR_INTERP, at);
    AstExpr **parts = zirk_arena_array<AstExpr *>(r->ctx.arena, 3);
    if (!interp || !parts) {
        if (!parts) out_of_memory(r, at);
        return nullptr;
    }
    parts[0] = string_lit(r, "", 0, at);
    parts[1] = arg;
    parts[2] = string_lit(r, "", 0, at);
    if (!parts[0] || !parts[2]) return nullptr;
    interp->parts = parts;
    interp->part_count = 3;

    // Arguments that fill a %d placeholder, and a plural key's count, must be
    // integers; the type checker reports this message otherwise.
    char msg[200];
    int key_len = static_cast<int>(tu->key_len > 100 ? 100 : tu->key_len);
    msg[0] = 0;
    if (ref->conversions[i] == 'd')
        snprintf(msg, sizeof msg, "argument %u of @t(%.*s) is an integer (%%%u$d)", i + 1, key_len, tu->key, i + 1);
    else if (u->key->plural && i == 0)
        snprintf(msg, sizeof msg, "the first argument of @t(%.*s) is the count, an integer", key_len, tu->key);
    if (msg[0]) {
        char *rule = zirk_arena_strndup(r->ctx.arena, msg, strlen(msg));
        if (!rule) {
            out_of_memory(r, at);
            return nullptr;
        }
        interp->interp_rule = rule;
    }
    return interp;
}

// The tables and the call of one resolved, well-counted use.
bool build_call(KeysRun *r, TrUse *tu, const Use *u, const TextSlot *ref) {
    const KeyRecord *k = u->key;
    u64 table_hash = u->table->hash, key_hash = zirk_key_name_hash(u->table, k);
    bool substitutes = k->plural || highest_placeholder(ref) > 0;
    const char *fn = k->plural ? "__tr_plural" : substitutes ? "__tr_format" : "__tr_text";
    u32 tables = k->plural ? 4 : 2;
    u32 argc = substitutes ? tables + MAX_ARGS : tables;
    AstExpr **args = zirk_arena_array<AstExpr *>(r->ctx.arena, argc);
    if (!args) {
        out_of_memory(r, u->at);
        return false;
    }
    if (!table(r, u, TBL_LANGS, table_hash, &args[0])) return false;
    if (k->plural) {
        if (!table(r, u, TBL_CATS, table_hash, &args[1]) || !table(r, u, TBL_RULES, key_hash, &args[2]) ||
            !table(r, u, TBL_FORMS, key_hash, &args[3]))
            return false;
    } else if (!table(r, u, TBL_TEXTS, key_hash, &args[1])) {
        return false;
    }
    for (u32 i = 0; substitutes && i < MAX_ARGS; i++)
        if (!(args[tables + i] = call_arg(r, tu, u, i, ref))) return false;

    AstExpr *locale = ident(r, "zirk-locale", 11, u->at);
    AstExpr *callee = new_node(r, EXPR_FIELD, u->at);
    if (!locale || !callee) return false;
    callee->base = locale;
    callee->name = fn;
    callee->name_len = static_cast<u32>(strlen(fn));
    AstExpr *node = tu->node;
    zirk_ast_expr_rekind(node, EXPR_CALL);
    node->callee = callee;
    node->args = args;
    node->arg_count = argc;
    return true;
}

// One keyed @t of module m: resolve, look up, count the arguments, build.
// False only when memory ran out.
bool localize_use(KeysRun *r, AstModule *m, TrUse *tu) {
    char msg[768];
    SrcLoc at = tu->node->loc;
    int klen = static_cast<int>(tu->key_len);
    const char *dot = static_cast<const char *>(memchr(tu->key, '.', tu->key_len));
    u32 seg = dot ? static_cast<u32>(dot - tu->key) : tu->key_len;

    const AstImport *imp = m->imports;
    while (imp && !zirk_same_bytes(imp->alias, imp->alias_len, tu->key, seg)) imp = imp->next;
    AstModule *target = m;
    const char *key = tu->key;
    u32 key_len = tu->key_len;
    if (imp) {
        if (!dot) {
            snprintf(msg, sizeof msg, "@t(%.*s) names the module '%.*s': a key of its follows, @t(%.*s.key)", klen,
                     tu->key, klen, tu->key, klen, tu->key);
            error(r, at, msg);
            return true;
        }
        if (!imp->resolved) {
            snprintf(msg, sizeof msg, "@t(%.*s): the module '%.*s' is not resolved", klen, tu->key,
                     static_cast<int>(seg), tu->key);
            error(r, at, msg);
            return true;
        }
        target = imp->resolved;
        key = dot + 1;
        key_len = tu->key_len - seg - 1;
    }

    const KeyTable *t = target->key_table;
    const KeyRecord *k = zirk_key_find(t, key, key_len);
    if (!k) {
        if (!imp && t)
            snprintf(msg, sizeof msg, "no key %.*s in this module's #localization region", klen, tu->key);
        else if (imp && t)
            snprintf(msg, sizeof msg, "no key %.*s in the module '%.*s'", static_cast<int>(key_len), key,
                     static_cast<int>(seg), tu->key);
        else if (imp)
            snprintf(msg, sizeof msg,
                     "no key %.*s: the module '%.*s' declares no keys (its #localization region has no `source`)",
                     klen, tu->key, static_cast<int>(seg), tu->key);
        else
            snprintf(msg, sizeof msg,
                     "no key %.*s: this module's #localization region declares no keys (@t takes a string literal, "
                     "or a key of a region with `source <code>;`)",
                     klen, tu->key);
        error(r, at, msg);
        return true;
    }
    // The record is the target table's own: marking it used there is what
    // keeps the not-used warning away from keys used only by other modules.
    const_cast<KeyRecord *>(k)->used = true;

    const TextSlot *ref = k->plural ? &k->slots[TK_OTHER] : &k->slots[0];
    u32 wanted = highest_placeholder(ref);
    if (k->plural && wanted < 1) wanted = 1;
    if (tu->arg_count != wanted) {
        char count_msg[700];
        const char *s = wanted == 1 ? "" : "s";
        if (k->plural)
            snprintf(count_msg, sizeof count_msg, "@t(%.*s) takes %u argument%s (the first is the count), given %u",
                     klen, tu->key, wanted, s, tu->arg_count);
        else if (wanted)
            snprintf(count_msg, sizeof count_msg, "@t(%.*s) takes %u argument%s (its text's placeholders), given %u",
                     klen, tu->key, wanted, s, tu->arg_count);
        else
            snprintf(count_msg, sizeof count_msg, "@t(%.*s) takes no arguments (its text has no placeholders), given %u",
                     klen, tu->key, tu->arg_count);
        error(r, at, count_msg);
        return true;
    }
    Use u = {m, t, k, at};
    return build_call(r, tu, &u, ref);
}

}  // namespace

bool zirk_localize_keys(ZirkArena *arena, AstModule **modules, u32 count, DiagFn diag, void *user) {
    KeysRun r = {{arena, diag, user, true}, false, nullptr, nullptr, 0, 0};
    if (!modules || !count) return true;
    // The modules this run processes, for the not-used warnings at the end.
    AstModule **done = zirk_arena_array<AstModule *>(arena, count);
    if (!done) {
        out_of_memory(&r, SrcLoc{});
        return false;
    }
    u32 done_count = 0;
    for (u32 i = 0; i < count; i++) {
        AstModule *m = modules[i];
        if (!m || m->keys_done) continue;
        // Marked at once, so that a module listed twice is processed once.
        m->keys_done = 1;
        done[done_count++] = m;
        clear_emitted(&r);
        r.const_tail = nullptr;
        for (TrUse *tu = m->tr_uses; tu; tu = tu->next) {
            if (!tu->key || !tu->node) continue;
            if (!localize_use(&r, m, tu)) return false;
        }
    }
    char msg[768];
    for (u32 i = 0; i < done_count; i++) {
        const KeyTable *t = done[i]->key_table;
        for (u32 j = 0; t && j < t->key_count; j++) {
            const KeyRecord *k = &t->keys[j];
            if (!k->declared || k->used) continue;
            snprintf(msg, sizeof msg, "key %.*s is not used by any @t", static_cast<int>(k->length), k->key);
            report(&r, DIAG_WARNING, k->loc, msg);
        }
    }
    return r.ctx.ok && !r.oom;
}
