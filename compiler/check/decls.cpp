// Duplicate declaration checks: collection of top-level and method names;
// a hash table picks out the names declared more than once, and only those
// are sorted, their clashes found in runs. Each member list goes through a
// hash table of the names seen so far, so a list of n names costs about n
// comparisons.
#include "decls.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "../front/list_seq.h"
#include "modlookup.h"

namespace {

// One declared name as the clash search sees it. The name and owner bytes are borrowed, not
// copied, so whatever they point into must live until the check ends. A null owner means the name
// stands at the top level; a method carries its receiver's name there, so `A.run`, `B.run` and a
// plain `run` share one list without clashing.
struct DeclEntry {
    const char *name;
    u32 name_len;
    const char *owner;
    u32 owner_len;
    // Set for operator methods alone: the type of the second parameter, or null when there are
    // fewer than two.
    const AstTypeRef *operand;
    bool is_operator;
    SrcLoc loc;
    // How messages name the kind of declaration, such as "a const". Two clashing top-level entries
    // whose phrases differ get a message that ends with the earlier one's phrase.
    const char *phrase;
    // The entry's index when it was added. It breaks ties in sorting, since qsort promises no
    // order for entries that compare equal.
    u32 order;
};

// The state of one run, passed to each helper. `failed` is never cleared once set, and its
// negation is the result. Zeroed memory is a valid start: an empty list with no capacity.
struct DeclCheck {
    ZirkArena *arena;
    DiagFn diag;
    void *user;
    bool failed;
    DeclEntry *entries;
    u32 count, cap;
    u64 compares;  // member names compared (the work the tests count)
    bool oom_reported;
};

// Reports one clash and marks the run failed. Text beyond 767 bytes is cut by vsnprintf, and the
// format attribute lets the compiler check the arguments of each call.
__attribute__((format(printf, 3, 4))) void name_error(DeclCheck *c, SrcLoc loc, const char *fmt, ...) {
    c->failed = true;
    char buf[768];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // The message moves to the arena because `buf` dies on return; if the arena is full, a fixed
    // text stands in, so the error is still reported.
    const char *msg = zirk_arena_strndup(c->arena, buf, strlen(buf));
    zirk_diag_emit(c->diag, c->user, DIAG_ERROR, loc, msg ? msg : "a name is declared twice", nullptr);
}

// The heap could not hold the list: the check fails with the compiler's
// out-of-memory message, once.
void out_of_memory(DeclCheck *c) {
    if (!c->oom_reported) {
        c->oom_reported = true;
        zirk_diag_emit(c->diag, c->user, DIAG_ERROR, SrcLoc{}, zirk_arena_oom_message(), nullptr);
    }
    c->failed = true;
}

// Appends one name to the clash list; null and empty names are dropped here, so callers need not
// test for them. `method` is passed for methods alone and lets operators be told apart by their
// right-hand type.
void add(DeclCheck *c, const char *name, u32 len, const char *owner, u32 owner_len, SrcLoc loc, const char *phrase,
         const AstFn *method = nullptr) {
    if (!name || !len) return;
    if (c->count == c->cap) {
        u32 cap = c->cap ? c->cap * 2 : 64;
        // Past half the u32 range the doubling above would wrap, so the list stops here before the
        // wrapped value is used.
        if (c->cap > UINT32_MAX / 2) {
            out_of_memory(c);
            return;
        }
        // The list lives on the heap, freed when the check ends: nothing
        // keeps it, so it takes no room in the compile's arena.
        DeclEntry *n = static_cast<DeclEntry *>(realloc(c->entries, (size_t)cap * sizeof(DeclEntry)));
        // A failed realloc leaves the old block valid and still held by `c->entries`, so the names
        // gathered so far are kept and freed at the end.
        if (!n) {
            out_of_memory(c);
            return;
        }
        c->entries = n;
        c->cap = cap;
    }
    DeclEntry *e = &c->entries[c->count];
    memset(e, 0, sizeof *e);
    e->name = name;
    e->name_len = len;
    e->owner = owner;
    e->owner_len = owner_len;
    e->loc = loc;
    e->phrase = phrase;
    e->order = c->count;
    // Four bytes are the least that leave a character after the prefix: `op_x` is an operator,
    // while a method named just `op_` is an ordinary one.
    if (method && len >= 4 && memcmp(name, "op_", 3) == 0) {
        e->is_operator = true;
        e->operand = method->param_count >= 2 ? method->params[1].type : nullptr;
    }
    c->count++;
}

// Orders by length first, then by bytes, so "z" comes before "aa". The order isn't alphabetical
// and needn't be: it has to bring equal names together. The zero-length case keeps memcmp away
// from pointers that may be null.
int cmp_bytes(const char *a, u32 an, const char *b, u32 bn) {
    if (an != bn) return an < bn ? -1 : 1;
    int r = an ? memcmp(a, b, an) : 0;
    return r;
}

// Sort order for qsort: names without an owner first, then by owner, by name and by insertion.
// Entries with the same owner and name end up side by side, which the run search depends on; a
// change here must stay in step with same_owner and same_key.
int cmp_entry(const void *pa, const void *pb) {
    const DeclEntry *a = static_cast<const DeclEntry *>(pa), *b = static_cast<const DeclEntry *>(pb);
    if (!a->owner != !b->owner) return a->owner ? 1 : -1;
    if (a->owner) {
        int r = cmp_bytes(a->owner, a->owner_len, b->owner, b->owner_len);
        if (r) return r;
    }
    int r = cmp_bytes(a->name, a->name_len, b->name, b->name_len);
    if (r) return r;
    return a->order < b->order ? -1 : (a->order > b->order ? 1 : 0);
}

bool same_owner(const DeclEntry *a, const DeclEntry *b) {
    if (!a->owner && !b->owner) return true;
    if (!a->owner || !b->owner) return false;
    return zirk_same_bytes(a->owner, a->owner_len, b->owner, b->owner_len);
}

// Decides which of two clashing declarations counts as the earlier one. Lines and columns are
// compared when both entries have a line in the same file; otherwise, or at the same spot,
// insertion order decides.
bool before_by_pos(const DeclEntry *a, const DeclEntry *b) {
    if (zirk_loc_file(a->loc) && zirk_loc_file(b->loc) && a->loc.line && b->loc.line && strcmp(zirk_loc_file(a->loc), zirk_loc_file(b->loc)) == 0) {
        if (a->loc.line != b->loc.line) return a->loc.line < b->loc.line;
        if (a->loc.col != b->loc.col) return a->loc.col < b->loc.col;
    }
    return a->order < b->order;
}

// The first matching test wins, so an extern fn that is also bytecode is called "a #bytecode fn".
// The length tests ask for at least one character after the prefix: a fn named exactly `__test_`
// is "a fn".
const char *fn_phrase(const AstFn *f) {
    if (f->is_comptime) return "a @zirk fn";
    if (f->is_bytecode) return "a #bytecode fn";
    if (f->is_extern) return "an extern fn";
    if (f->name_len > 7 && memcmp(f->name, "__test_", 7) == 0) return "a test";
    if (f->name_len >= 6 && memcmp(f->name, "__zt_", 5) == 0) return "a test setup or teardown";
    return "a fn";
}

bool has_dot(const char *n, u32 len) { return memchr(n, '.', len) != nullptr; }

// Room for `want` entries at once, so that the list is not grown step by
// step; more may still be added.
void reserve(DeclCheck *c, u64 want) {
    // A size beyond half the u32 range is left to add(), which grows step by step and reports when
    // it cannot go on.
    if (want <= c->cap || want > UINT32_MAX / 2) return;
    DeclEntry *n = static_cast<DeclEntry *>(realloc(c->entries, (size_t)want * sizeof(DeclEntry)));
    if (!n) return;  // the list grows as it goes instead
    c->entries = n;
    c->cap = static_cast<u32>(want);
}

// The names of one member list seen so far: open addressing over the
// members' indexes, at most half full. Small lists use the inline slots.
struct NameTable {
    // Points at `inline_slots` or at an arena array. A table must not be copied after table_init,
    // as the copy's pointer would still lead to the first table's inline slots.
    u32 *slots;
    // The slot count less one. The count is a power of two, so `& mask` wraps a probe round to the
    // start.
    u32 mask;
    u32 inline_slots[64];
};

// Marks an empty slot. It is all one bits, so a memset with 0xFF empties a whole table.
constexpr u32 k_no_slot = UINT32_MAX;

// Picks the smallest power of two, from 64 up, that holds twice the members: 32 members fit the 64
// inline slots, 33 need 66 and so take 128 from the arena. Half the slots staying empty is what
// ends an unsuccessful probe. On false the run is already marked failed and the caller just
// returns.
bool table_init(DeclCheck *c, NameTable *t, u32 count) {
    u32 cap = 64;
    while (cap < 2 * (u64)count) cap *= 2;
    t->slots = cap <= 64 ? t->inline_slots : zirk_arena_array<u32>(c->arena, cap);
    if (!t->slots) {
        c->failed = true;
        return false;
    }
    t->mask = cap - 1;
    memset(t->slots, 0xFF, cap * sizeof(u32));
    return true;
}

// 32-bit FNV-1a over the name's bytes. Equal hashes are only a hint; each lookup still compares
// the names themselves.
u32 name_hash(const char *n, u32 len) {
    u32 h = 2166136261u;
    for (u32 i = 0; i < len; i++) h = (h ^ (u8)n[i]) * 16777619u;
    return h;
}

// The hash of an entry's owner and name, equal for the entries cmp_entry
// puts in one run.
u32 entry_hash(const DeclEntry *e) {
    u32 h = name_hash(e->name, e->name_len);
    // The owner's hash is scrambled before it is mixed in. With a plain xor, `A.B` and `B.A` would
    // hash alike, and each method named like its type would hash to zero.
    if (e->owner) h ^= (name_hash(e->owner, e->owner_len) + 0x9e3779b9u) * 0x85ebca6bu;
    return h;
}

// Must agree with entry_hash and with the run search: two entries equal here must hash alike, or
// the probe would miss the clash.
bool same_key(const DeclEntry *a, const DeclEntry *b) {
    return same_owner(a, b) && zirk_same_bytes(a->name, a->name_len, b->name, b->name_len);
}

// Moves the entries whose owner and name another entry shares to the front,
// in their order, and gives their count: only they can clash. False when the
// arena has no room for the table (the caller then sorts them all).
bool gather_shared(DeclCheck *c, u32 *shared) {
    // At least twice the entries, so 100 names get 256 slots and a probe always reaches an empty
    // one. The count is kept in 64 bits because the doubling may pass the u32 range, which is
    // refused below.
    u64 cap = 64;
    while (cap < 2 * (u64)c->count) cap *= 2;
    if (cap > UINT32_MAX) return false;
    u32 *slots = static_cast<u32 *>(malloc((size_t)cap * sizeof(u32)));
    // One flag for each entry: its owner and name were met more than once.
    u8 *twice = static_cast<u8 *>(calloc(c->count, 1));
    if (!slots || !twice) {
        free(slots);
        free(twice);
        return false;
    }
    memset(slots, 0xFF, cap * sizeof(u32));
    u32 mask = static_cast<u32>(cap - 1);
    for (u32 i = 0; i < c->count; i++) {
        u32 at = entry_hash(&c->entries[i]) & mask;
        while (slots[at] != k_no_slot && !same_key(&c->entries[slots[at]], &c->entries[i])) at = (at + 1) & mask;
        // The first entry of a name claims the slot, and each later one flags both itself and that
        // first. For the names a, b, a the third entry finds slot value 0, flags 0 and 2, and the
        // list is packed to a, a with a count of 2.
        if (slots[at] == k_no_slot) {
            slots[at] = i;
        } else {
            twice[slots[at]] = 1;
            twice[i] = 1;
        }
    }
    u32 n = 0;
    for (u32 i = 0; i < c->count; i++)
        if (twice[i]) {
            // `n` never passes `i`, so the move overwrites no entry that is still to be looked at.
            // What lies beyond the final count is leftover and must not be read as part of the
            // list.
            if (n != i) c->entries[n] = c->entries[i];
            n++;
        }
    *shared = n;
    free(slots);
    free(twice);
    return true;
}

// The first earlier member of that name, or k_no_slot after adding member i.
template <typename Get>
u32 table_first(DeclCheck *c, NameTable *t, Get get, u32 i, const char *n, u32 nl) {
    // Starts at the name's hash and steps to the next slot until it meets the name or an empty
    // slot. `get` turns a stored index back into a name, so the table holds no strings.
    u32 at = name_hash(n, nl) & t->mask;
    for (; t->slots[at] != k_no_slot; at = (at + 1) & t->mask) {
        const char *m;
        u32 ml;
        get(t->slots[at], &m, &ml);
        c->compares++;
        if (zirk_same_bytes(n, nl, m, ml)) return t->slots[at];
    }
    // Reached only when the name is new. A repeat is not stored, so a third declaration is also
    // matched to the first.
    t->slots[at] = i;
    return k_no_slot;
}

// Lists up to this long are checked without a table.
constexpr u32 k_scan_list = 8;

// The member-list rule: "_" and empty names repeat freely.
template <typename Get>
void check_list(DeclCheck *c, u32 count, Get get, const char *what, const char *container, const char *cname, u32 clen,
                SrcLoc loc) {
    // With fewer than two members `get` is never called, so an empty list may come with a null
    // array.
    if (count < 2) return;
    // At most 28 comparisons are made for a list of eight.
    if (count <= k_scan_list) {
        // A short list is compared pairwise: cheaper than clearing and
        // hashing into a table (the same first earlier name is found).
        for (u32 i = 1; i < count; i++) {
            const char *n;
            u32 nl;
            get(i, &n, &nl);
            // Only the later name needs this test: an earlier "_" or empty name cannot equal a
            // name that passed it.
            if (!n || !nl || (nl == 1 && n[0] == '_')) continue;
            for (u32 j = 0; j < i; j++) {
                const char *m;
                u32 ml;
                get(j, &m, &ml);
                c->compares++;
                if (zirk_same_bytes(n, nl, m, ml)) {
                    // Reported at the container's position. The break below gives one report for
                    // each repeated member: a, b, a, a yields two, for the third and the fourth.
                    name_error(c, loc, "%s `%.*s` is declared twice in %s `%.*s`", what, (int)nl, n, container, (int)clen,
                               cname);
                    break;
                }
            }
        }
        return;
    }
    NameTable t;
    if (!table_init(c, &t, count)) return;
    for (u32 i = 0; i < count; i++) {
        const char *n;
        u32 nl;
        get(i, &n, &nl);
        // Skipped names are never put in the table, so they cost no probes for the others.
        if (!n || !nl || (nl == 1 && n[0] == '_')) continue;
        if (table_first(c, &t, get, i, n, nl) != k_no_slot)
            name_error(c, loc, "%s `%.*s` is declared twice in %s `%.*s`", what, (int)nl, n, container, (int)clen, cname);
    }
}

void check_params(DeclCheck *c, const AstParam *p, u32 n, const char *container, const char *cname, u32 clen, SrcLoc loc) {
    check_list(
        c, n, [&](u32 i, const char **nm, u32 *l) { *nm = p[i].name, *l = p[i].name_len; }, "parameter", container, cname,
        clen, loc);
}

void check_fields(DeclCheck *c, const AstField *f, u32 n, const char *container, const char *cname, u32 clen, SrcLoc loc) {
    check_list(
        c, n, [&](u32 i, const char **nm, u32 *l) { *nm = f[i].name, *l = f[i].name_len; }, "field", container, cname,
        clen, loc);
}

// A member of a thread or component, whichever list it came from, so that names of different kinds
// can be checked against each other. `kind` is both the word shown in messages and what tells the
// kinds apart.
struct Member {
    const char *kind;
    const char *name;
    u32 len;
    SrcLoc loc;
};

// Finds names shared across the kinds of member of one container. Unlike check_list it gives "_"
// no exemption; just null names are passed over. The order of `ms` decides which member counts as
// the first and which gets the report. With `own_loc` the report goes to the member's own
// position.
void check_members(DeclCheck *c, Member *ms, u32 n, const char *container, const char *cname, u32 clen, SrcLoc dloc,
                   bool own_loc) {
    if (n < 2) return;
    NameTable t;
    if (!table_init(c, &t, n)) return;
    auto get = [&](u32 i, const char **nm, u32 *l) { *nm = ms[i].name, *l = ms[i].len; };
    for (u32 i = 0; i < n; i++) {
        if (!ms[i].name) continue;
        u32 j = table_first(c, &t, get, i, ms[i].name, ms[i].len);
        if (j == k_no_slot) continue;
        // A member without a file or line falls back to its container's position.
        SrcLoc at = own_loc && zirk_loc_file(ms[i].loc) && ms[i].loc.line ? ms[i].loc : dloc;
        // Kinds are compared by text. A component's prop `x` followed by a var `x` gives "var `x`
        // of component ... has the name of its prop"; two props `x` give "declared twice".
        if (strcmp(ms[i].kind, ms[j].kind) != 0)
            name_error(c, at, "%s `%.*s` of %s `%.*s` has the name of its %s", ms[i].kind, (int)ms[i].len, ms[i].name,
                       container, (int)clen, cname, ms[j].kind);
        else
            name_error(c, at, "%s `%.*s` is declared twice in %s `%.*s`", ms[i].kind, (int)ms[i].len, ms[i].name,
                       container, (int)clen, cname);
    }
}

// Enters the names of a thread's state and fns in the top-level list with no owner, so that they
// can clash with ordinary declarations. Nested threads are walked too, but their own names are not
// added: check_thread compares those as members of the parent.
void collect_thread(DeclCheck *c, AstModule *m, AstThread *t) {
    for (AstVar *v = m->vars; v; v = v->next) {
        if (v->owner_thread != t) continue;
        bool first = true;
        // The walk stops at `v`, so it looks at earlier variables only. Each name goes in once for
        // the thread, and a repeat inside it does not clash with itself at the top level.
        for (AstVar *w = m->vars; w != v; w = w->next)
            if (w->owner_thread == t && zirk_same_bytes(w->name, w->name_len, v->name, v->name_len)) first = false;
        if (first) add(c, v->name, v->name_len, nullptr, 0, v->loc, "the compiled name of a thread's state");
    }
    for (u32 i = 0; i < t->fn_table_count; i++) {
        AstFn *f = t->fn_table[i];
        if (!f) continue;
        bool dup = false;
        // A fn is left out when a state variable of the same thread, or an earlier fn in its
        // table, has already supplied the name.
        for (AstVar *v = m->vars; v && !dup; v = v->next)
            if (v->owner_thread == t && zirk_same_bytes(v->name, v->name_len, f->name, f->name_len)) dup = true;
        for (u32 k = 0; k < i && !dup; k++)
            if (t->fn_table[k] && zirk_same_bytes(t->fn_table[k]->name, t->fn_table[k]->name_len, f->name, f->name_len))
                dup = true;
        if (!dup) add(c, f->name, f->name_len, nullptr, 0, f->loc, "the compiled name of a thread's fn");
    }
    for (AstThread *n = t->nested; n; n = n->next) collect_thread(c, m, n);
}

// Gathers state, events, fns and nested threads into one array and checks them together, then
// checks the parameters of each fn and recurses into the nested threads. The counting must cover
// the same lists as the filling below, or the array would overflow.
void check_thread(DeclCheck *c, AstModule *m, AstThread *t) {
    u32 n = t->state_count + t->event_count;
    for (AstFn *f = t->fns; f; f = f->next) n++;
    for (AstThread *k = t->nested; k; k = k->next) n++;
    // A thread without members gets no array; check_members returns before reading it.
    Member *ms = n ? zirk_arena_array<Member>(c->arena, n) : nullptr;
    if (n && !ms) {
        c->failed = true;
        return;
    }
    u32 k = 0;
    // State goes in first, so a fn with the name of a state variable is the one reported, and at
    // the fn's own position.
    for (u32 i = 0; i < t->state_count; i++)
        ms[k++] = Member{t->state[i].is_mutable ? "var" : "let", t->state[i].name, t->state[i].name_len, t->state[i].loc};
    for (u32 i = 0; i < t->event_count; i++) ms[k++] = Member{"event", t->events[i].name, t->events[i].name_len, t->events[i].loc};
    for (AstFn *f = t->fns; f; f = f->next) ms[k++] = Member{"fn", f->name, f->name_len, f->loc};
    for (AstThread *x = t->nested; x; x = x->next) ms[k++] = Member{"nested thread", x->name, x->name_len, x->loc};
    check_members(c, ms, k, "thread", t->name, t->name_len, t->loc, true);
    for (AstFn *f = t->fns; f; f = f->next) check_params(c, f->params, f->param_count, "thread fn", f->name, f->name_len, f->loc);
    for (AstThread *x = t->nested; x; x = x->next) check_thread(c, m, x);
}

}  // namespace

bool zirk_check_declarations(ZirkArena *arena, AstModule *m, DiagFn diag, void *user) {
    return zirk_check_declarations_counted(arena, m, diag, user, nullptr);
}

namespace {

template <typename T>
bool grow(T ***a, u32 n, u32 *cap) {
    // Makes room for one more pointer after `n`, starting at 64 and doubling. On failure the old
    // block and capacity stay as they were, for the caller to free.
    if (n < *cap) return true;
    u32 c = *cap ? *cap * 2 : 64;
    T **grown = static_cast<T **>(realloc(*a, c * sizeof(T *)));
    if (!grown) return false;
    *a = grown;
    *cap = c;
    return true;
}

// The list from head on appended to out, walked along the parse's order of
// its nodes.
template <typename T>
bool take_list(T *head, T *const *seq, u32 seq_count, T ***out, u32 *count, u32 *cap) {
    // The recorded order is used for sizing only if it begins with this list's head. Then one
    // allocation of `seq_count` pointers replaces the repeated doubling.
    if (seq_count > *cap && seq_count && seq[0] == head) {
        T **grown = static_cast<T **>(realloc(*out, seq_count * sizeof(T *)));
        if (!grown) return false;
        *out = grown;
        *cap = seq_count;
    }
    bool failed = false;
    zirk_list_walk(head, seq, seq_count, [&](T *x) {
        // The flag records a failed growth, so that a list cut short is not returned as a complete
        // one.
        if (!grow(out, *count, cap)) return failed = true;
        (*out)[(*count)++] = x;
        return false;
    });
    return !failed;
}

}  // namespace

// Flattens the module's fn and struct chains into heap arrays. After true the caller must release
// them with zirk_module_lists_free; on false nothing is left to free. A null module gives empty
// lists and true.
bool zirk_module_lists_make(const AstModule *m, ModuleLists *out) {
    memset(out, 0, sizeof *out);
    if (!m) return true;
    u32 fcap = 0, scap = 0;
    // One usable recorded order is enough to send both lists through take_list. The counts are
    // tested first, so an empty sequence is never read.
    if ((m->fn_seq_count && m->fn_seq[0] == m->fns) || (m->struct_seq_count && m->struct_seq[0] == m->structs)) {
        if (take_list(m->fns, m->fn_seq, m->fn_seq_count, &out->fns, &out->fn_count, &fcap) &&
            take_list(m->structs, m->struct_seq, m->struct_seq_count, &out->structs, &out->struct_count, &scap))
            return true;
        zirk_module_lists_free(out);
        return false;
    }
    // Both lists in one loop: the two chains' loads are in flight together.
    AstFn *f = m->fns;
    AstStruct *d = m->structs;
    while (f || d) {
        if (f) {
            if (!grow(&out->fns, out->fn_count, &fcap)) break;
            out->fns[out->fn_count++] = f;
            f = f->next;
        }
        if (d) {
            if (!grow(&out->structs, out->struct_count, &scap)) break;
            out->structs[out->struct_count++] = d;
            d = d->next;
        }
    }
    // A pointer moves on only after its node is stored, so one that is still set here means a
    // growth failed, and the partial lists are dropped.
    if (f || d) {
        zirk_module_lists_free(out);
        return false;
    }
    return true;
}

// Clearing the struct leaves null pointers behind, so freeing it a second time does nothing.
void zirk_module_lists_free(ModuleLists *l) {
    free(l->fns);
    free(l->structs);
    memset(l, 0, sizeof *l);
}

// Builds the lists, runs the check on them and frees them, whatever the result. A caller that
// already holds the lists can call zirk_check_declarations_listed directly.
bool zirk_check_declarations_counted(ZirkArena *arena, AstModule *m, DiagFn diag, void *user, u64 *compares) {
    if (compares) *compares = 0;
    if (!m) return true;
    ModuleLists lists;
    if (!zirk_module_lists_make(m, &lists)) {
        zirk_diag_emit(diag, user, DIAG_ERROR, SrcLoc{}, zirk_arena_oom_message(), nullptr);
        return false;
    }
    bool ok = zirk_check_declarations_listed(arena, m, diag, user, compares, &lists);
    zirk_module_lists_free(&lists);
    return ok;
}

// Works in two stages. First it collects the top-level and method names, narrows them to those
// declared more than once, and sorts and reports these. Then it checks the lists inside each
// declaration: parameters, fields, variants and members. An error does not stop the run, so one
// call reports clashes from both stages. `lists` must have been made from this same `m`, and it
// stays the caller's to free.
bool zirk_check_declarations_listed(ZirkArena *arena, AstModule *m, DiagFn diag, void *user, u64 *compares,
                                    const ModuleLists *lists) {
    if (compares) *compares = 0;
    if (!m) return true;
    AstFn *const *fns = lists->fns;
    AstStruct *const *structs = lists->structs;
    DeclCheck c;
    memset(&c, 0, sizeof c);
    c.arena = arena;
    c.diag = diag;
    c.user = user;
    {
        // An estimate, not a limit: declarations skipped below are counted too, while threads are
        // not, so add() may still have to grow the list.
        u64 want = 0;
        for (AstImport *im = m->imports; im; im = im->next) want += im->name_count ? im->name_count : 1;
        want += lists->fn_count;
        for (AstConst *d = m->consts; d; d = d->next) want++;
        for (AstVar *d = m->vars; d; d = d->next) want++;
        want += lists->struct_count;
        for (AstEnum *d = m->enums; d; d = d->next) want++;
        for (AstTagged *d = m->tagged; d; d = d->next) want++;
        for (AstUnion *d = m->unions; d; d = d->next) want++;
        for (AstTypeAlias *d = m->aliases; d; d = d->next) want++;
        for (AstComponent *d = m->components; d; d = d->next) {
            want++;
            for (AstFn *f = d->methods; f; f = f->next) want++;
        }
        reserve(&c, want);
    }
    for (AstImport *im = m->imports; im; im = im->next) {
        // An import that lists names declares each of them; one without names declares its alias.
        if (im->origin == AST_IMPORT_COMPILER || im->style_import) continue;
        if (im->name_count)
            for (u32 i = 0; i < im->name_count; i++) add(&c, im->names[i].name, im->names[i].name_len, nullptr, 0, im->loc, "an import");
        else
            add(&c, im->alias, im->alias_len, nullptr, 0, im->loc, "an import");
    }
    for (u32 i = 0; i < lists->fn_count; i++) {
        AstFn *f = fns[i];
        // Fetches the node eight places ahead while this one is handled. The test keeps the read
        // of `fns` inside the array.
        if (i + 8 < lists->fn_count) __builtin_prefetch(fns[i + 8]);
        // Fns that belong to a thread are left to collect_thread, which adds each of their names
        // once for the thread.
        if (f->is_stub || f->is_support || f->owner_thread) continue;
        // The receiver becomes the owner, and passing `f` itself lets add() see an operator's
        // right-hand type.
        if (f->receiver) add(&c, f->name, f->name_len, f->receiver, f->receiver_len, f->loc, "a method", f);
        else add(&c, f->name, f->name_len, nullptr, 0, f->loc, fn_phrase(f));
    }
    for (AstConst *d = m->consts; d; d = d->next)
        if (!d->is_stub) add(&c, d->name, d->name_len, nullptr, 0, d->loc, "a const");
    for (AstVar *d = m->vars; d; d = d->next)
        if (!d->is_stub && !d->owner_thread) add(&c, d->name, d->name_len, nullptr, 0, d->loc, d->is_mutable ? "a var" : "a let");
    for (u32 i = 0; i < lists->struct_count; i++) {
        if (i + 8 < lists->struct_count) __builtin_prefetch(structs[i + 8]);
        if (!structs[i]->stub_origin) add(&c, structs[i]->name, structs[i]->name_len, nullptr, 0, structs[i]->loc, "a struct");
    }
    for (AstEnum *d = m->enums; d; d = d->next)
        if (!d->stub_origin) add(&c, d->name, d->name_len, nullptr, 0, d->loc, "an enum");
    for (AstTagged *d = m->tagged; d; d = d->next)
        if (!d->stub_origin) add(&c, d->name, d->name_len, nullptr, 0, d->loc, "a tagged union");
    for (AstUnion *d = m->unions; d; d = d->next) add(&c, d->name, d->name_len, nullptr, 0, d->loc, "a union");
    for (AstTypeAlias *d = m->aliases; d; d = d->next)
        if (!d->stub_origin) add(&c, d->name, d->name_len, nullptr, 0, d->loc, "a type alias");
    for (AstComponent *d = m->components; d; d = d->next) {
        if (d->is_stub || has_dot(d->name, d->name_len)) continue;
        add(&c, d->name, d->name_len, nullptr, 0, d->loc, "a component");
        for (AstFn *f = d->methods; f; f = f->next) {
            // Both names and two underscores: `Box` and `draw` give 3 + 2 + 4 = 9 bytes,
            // `Box__draw`. It is added without an owner, so a plain fn of that name clashes with
            // the method.
            u32 n = d->name_len + 2 + f->name_len;
            // Arena memory, because the entry keeps the pointer and is read again when the clashes
            // are reported.
            char *buf = static_cast<char *>(zirk_arena_alloc(arena, n + 1, 1));
            if (!buf) {
                c.failed = true;
                continue;
            }
            snprintf(buf, n + 1, "%.*s__%.*s", (int)d->name_len, d->name, (int)f->name_len, f->name);
            add(&c, buf, n, nullptr, 0, f->loc, "the compiled name of a component method");
        }
    }
    for (AstThread *t = m->threads; t; t = t->next) {
        add(&c, t->name, t->name_len, nullptr, 0, t->loc, "a thread");
        collect_thread(&c, m, t);
    }

    u32 clashing = c.count;
    // When the table cannot be built, the whole list is sorted instead: slower, with the same
    // clashes found. Otherwise only the first `clashing` entries count from here on.
    if (c.count >= 2 && !gather_shared(&c, &clashing)) clashing = c.count;
    if (clashing >= 2) qsort(c.entries, clashing, sizeof(DeclEntry), cmp_entry);
    for (u32 i = 0; i < clashing;) {
        u32 j = i + 1;
        // Extends the run over the entries with the same owner and name; sorting has made them
        // neighbours.
        while (j < clashing && same_owner(&c.entries[i], &c.entries[j]) &&
               zirk_same_bytes(c.entries[i].name, c.entries[i].name_len, c.entries[j].name, c.entries[j].name_len))
            j++;
        if (j - i > 1) {
            DeclEntry *run = c.entries + i;
            u32 n = j - i;
            for (u32 a = 1; a < n; a++)
                for (u32 b = a; b > 0 && before_by_pos(&run[b], &run[b - 1]); b--) {
                    DeclEntry t = run[b];
                    run[b] = run[b - 1];
                    run[b - 1] = t;
                }
            for (u32 a = 1; a < n; a++) {
                DeclEntry *e = &run[a];
                DeclEntry *earlier = nullptr;
                // Operators may share a name if their right-hand types differ, so each is compared
                // with those before it. Of `op_add` for V, for i32 and for V again, the second
                // passes and the third is reported against the first.
                if (e->is_operator) {
                    for (u32 b = 0; b < a && !earlier; b++)
                        if (type_eq(run[b].operand, e->operand)) earlier = &run[b];
                    if (!earlier) continue;
                } else {
                    // Other names are reported against the first of the run: three declarations
                    // give two errors, both pointing at the same place.
                    earlier = &run[0];
                }
                const char *file = zirk_loc_file(earlier->loc) ? zirk_loc_file(earlier->loc) : "<unknown>";
                u32 line = earlier->loc.line;
                if (e->owner && e->is_operator)
                    name_error(&c, e->loc, "operator method `%.*s.%.*s` for this right-hand type is already defined at %s:%u",
                               (int)e->owner_len, e->owner, (int)e->name_len, e->name, file, line);
                else if (e->owner)
                    name_error(&c, e->loc, "method `%.*s.%.*s` is already defined at %s:%u", (int)e->owner_len, e->owner,
                               (int)e->name_len, e->name, file, line);
                else if (strcmp(e->phrase, earlier->phrase) != 0)
                    name_error(&c, e->loc, "`%.*s` is already defined at %s:%u, as %s", (int)e->name_len, e->name, file, line,
                               earlier->phrase);
                else
                    name_error(&c, e->loc, "`%.*s` is already defined at %s:%u", (int)e->name_len, e->name, file, line);
            }
        }
        i = j;
    }

    // `name` and `desc` are an enum's accessors, which a call on the enum or
    // on one of its values resolves before any method: a method of that name
    // could never run. (`E.from_value(v)` leaves `x.from_value()` to a method.)
    for (u32 i = 0; i < lists->fn_count; i++) {
        AstFn *f = fns[i];
        // The same exclusions as in the collection above, so a method left out there gets no
        // report here either.
        if (!f->receiver || f->is_stub || f->is_support || f->owner_thread) continue;
        if (!zirk_same_bytes(f->name, f->name_len, "name", 4) && !zirk_same_bytes(f->name, f->name_len, "desc", 4)) continue;
        for (AstEnum *d = m->enums; d; d = d->next)
            if (!d->stub_origin && zirk_same_bytes(d->name, d->name_len, f->receiver, f->receiver_len)) {
                name_error(&c, f->loc,
                           "method `%.*s.%.*s` has the name of the enum's built-in accessor, which every call of it "
                           "reaches; rename the method",
                           (int)f->receiver_len, f->receiver, (int)f->name_len, f->name);
                // One report is enough, even if the enum itself is declared twice.
                break;
            }
    }
    for (u32 i = 0; i < lists->fn_count; i++) {
        AstFn *f = fns[i];
        zirk_prefetch_ahead(fns, i, lists->fn_count, &AstFn::params);
        // Fewer than two parameters cannot repeat a name: nothing to compare,
        // and a method's shown name is not formatted for them.
        if (f->is_stub || f->is_support || f->param_count < 2) continue;
        if (f->receiver) {
            char buf[256];
            int n = snprintf(buf, sizeof buf, "%.*s.%.*s", (int)f->receiver_len, f->receiver, (int)f->name_len, f->name);
            // snprintf returns the length the full text would have had. Clipped to 255, `n` is
            // what the buffer really holds, and check_params reads no further.
            if (n > 255) n = 255;
            check_params(&c, f->params, f->param_count, "method", buf, (u32)n, f->loc);
        } else {
            check_params(&c, f->params, f->param_count, "fn", f->name, f->name_len, f->loc);
        }
    }
    for (u32 i = 0; i < lists->struct_count; i++) {
        AstStruct *d = structs[i];
        zirk_prefetch_ahead(structs, i, lists->struct_count, &AstStruct::fields);
        // The test of the first character spares most file names the strcmp.
        if (d->stub_origin || (zirk_loc_file(d->loc) && zirk_loc_file(d->loc)[0] == '<' && strcmp(zirk_loc_file(d->loc), "<threads>") == 0)) continue;
        check_fields(&c, d->fields, d->field_count, "struct", d->name, d->name_len, d->loc);
    }
    for (AstUnion *d = m->unions; d; d = d->next) check_fields(&c, d->fields, d->field_count, "union", d->name, d->name_len, d->loc);
    for (AstEnum *d = m->enums; d; d = d->next) {
        if (d->stub_origin) continue;
        check_list(
            &c, d->variant_count, [&](u32 i, const char **n, u32 *l) { *n = d->variants[i].name, *l = d->variants[i].name_len; },
            "variant", "enum", d->name, d->name_len, d->loc);
    }
    for (AstTagged *d = m->tagged; d; d = d->next) {
        if (d->stub_origin) continue;
        // Fields are compared within one variant, so two variants may use the same field name. The
        // variant names themselves are checked after this loop.
        for (u32 v = 0; v < d->variant_count; v++)
            check_fields(&c, d->variants[v].fields, d->variants[v].field_count, "variant", d->variants[v].name,
                         d->variants[v].name_len, d->loc);
        check_list(
            &c, d->variant_count, [&](u32 i, const char **n, u32 *l) { *n = d->variants[i].name, *l = d->variants[i].name_len; },
            "variant", "tagged union", d->name, d->name_len, d->loc);
    }
    for (AstComponent *d = m->components; d; d = d->next) {
        if (d->is_stub || has_dot(d->name, d->name_len)) continue;
        // Must add up the same five lists that are copied below. Methods are not among them: their
        // repeats show up through the compiled names collected earlier.
        u32 n = d->prop_count + d->var_count + d->state_count + d->event_count + d->slot_count;
        Member *ms = n ? zirk_arena_array<Member>(arena, n) : nullptr;
        if (n && !ms) {
            // Only the member check is lost here; the parameters of events, dispatches and methods
            // are still checked below.
            c.failed = true;
        } else {
            u32 k = 0;
            for (u32 i = 0; i < d->prop_count; i++) ms[k++] = Member{"prop", d->props[i].name, d->props[i].name_len, d->props[i].loc};
            for (u32 i = 0; i < d->var_count; i++) ms[k++] = Member{"var", d->vars[i].name, d->vars[i].name_len, d->vars[i].loc};
            for (u32 i = 0; i < d->state_count; i++) ms[k++] = Member{"state", d->states[i].name, d->states[i].name_len, d->states[i].loc};
            for (u32 i = 0; i < d->event_count; i++) ms[k++] = Member{"event", d->events[i].name, d->events[i].name_len, d->events[i].loc};
            for (u32 i = 0; i < d->slot_count; i++) ms[k++] = Member{"slot", d->slots[i].name, d->slots[i].name_len, d->slots[i].loc};
            // With `own_loc` false, a clash is reported at the component's position rather than
            // the member's.
            check_members(&c, ms, k, "component", d->name, d->name_len, d->loc, false);
        }
        for (u32 i = 0; i < d->event_count; i++) {
            AstEvent *ev = &d->events[i];
            check_list(
                &c, ev->param_count, [&](u32 k, const char **nm, u32 *l) { *nm = ev->params[k].name, *l = ev->params[k].name_len; },
                "parameter", "event", ev->name, ev->name_len, d->loc);
        }
        for (u32 i = 0; i < d->dispatch_count; i++)
            check_params(&c, d->dispatches[i].params, d->dispatches[i].param_count, "dispatch", d->dispatches[i].name,
                         d->dispatches[i].name_len, d->dispatches[i].loc);
        for (AstFn *f = d->methods; f; f = f->next) check_params(&c, f->params, f->param_count, "method", f->name, f->name_len, f->loc);
    }
    for (AstThread *t = m->threads; t; t = t->next) check_thread(&c, m, t);
    for (AstAttrDecl *a = m->attr_decls; a; a = a->next) {
        // Attributes are compared among themselves alone, so `@x` may share its name with a fn
        // `x`. The walk ends at `a`, which makes `b` the earlier declaration, and the break keeps
        // it to one report for each repeat.
        for (AstAttrDecl *b = m->attr_decls; b != a; b = b->next)
            if (zirk_same_bytes(a->name, a->name_len, b->name, b->name_len)) {
                name_error(&c, a->loc, "attribute `@%.*s` is already defined at %s:%u", (int)a->name_len, a->name,
                           zirk_loc_file(b->loc) ? zirk_loc_file(b->loc) : "<unknown>", b->loc.line);
                break;
            }
        check_list(
            &c, a->param_count, [&](u32 k, const char **nm, u32 *l) { *nm = a->params[k].name, *l = a->params[k].name_len; },
            "parameter", "attribute", a->name, a->name_len, a->loc);
    }
    // The entry list is the one heap block still held here; the member arrays and messages belong
    // to the arena.
    free(c.entries);
    if (compares) *compares = c.compares;
    // False covers both reported clashes and a check cut short for lack of memory.
    return !c.failed;
}
