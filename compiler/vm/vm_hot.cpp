// Hot reload: a program running in the machine takes new code at its calls
// of hot.poll(). The poll asks the driver for the program compiled afresh,
// compares it with the running module function by function, refuses with one
// line what needs a restart, and otherwise patches the running module in
// place: changed functions get their new bodies in their old slots (a call
// in progress keeps its old body in a retired copy), new functions get new
// slots, strings and C signatures are appended. Globals keep their values.
//
// Components: a change to their code is taken unless their interface or
// view changed shape or their vars outgrew an instance; the live instances
// are carried into the new layout by vm_hot_comp.cpp.
#include <cstdio>
#include <cstdlib>

#include "vm_hot.h"

// Open-addressing hash table from a function's key to its number in one module. It has at least
// twice as many places as functions, so a probe always meets an empty place and stops.
// fn_index_build fills it, index_find reads it, and index_free may also be called on a zeroed one.
struct HotFnIndex {
    u64 *keys;    // per function: its stored key, 0 for a left-out slot
    i32 *table;   // function index + 1, 0 = empty
    u32 mask;
    u32 fn_count;
};

// ---- hashing -----------------------------------------------------------------

static const u64 k_basis = 0xcbf29ce484222325ull;
static const u64 k_prime = 0x100000001b3ull;
static const u64 k_last = 0x0caee32a7d4f6a63ull;
static const u64 k_mix = 0x1efac7090aef4a21ull;

// One step of 64-bit FNV-1a: the byte is xored in before the multiply, and the product wraps,
// which is defined for unsigned types. Keys and prints are worked out for both modules within one
// poll, so both sides must go through the same code.
static u64 h_byte(u64 h, u8 b) { return (h ^ b) * k_prime; }

// Takes v low byte first, so the result does not depend on the machine's byte order. The last byte
// is multiplied by k_last instead of k_prime.
static u64 h_word(u64 h, u32 v) {
    h = h_byte(h, static_cast<u8>(v));
    h = h_byte(h, static_cast<u8>(v >> 8));
    h = h_byte(h, static_cast<u8>(v >> 16));
    return (h ^ static_cast<u8>(v >> 24)) * k_last;
}

// The length goes in first, so neighbouring texts cannot run together: name "ab" with owner "c"
// feeds other input than name "a" with owner "bc". A null text still enters its length.
static u64 h_text(u64 h, const char *s, u32 n) {
    h = h_word(h, n);
    if (s)
        for (u32 i = 0; i < n; i++) h = h_byte(h, static_cast<u8>(s[i]));
    return h;
}

static u64 h_u64(u64 h, u64 v) {
    for (int k = 0; k < 8; k++) h = h_byte(h, static_cast<u8>(v >> (8 * k)));
    return h;
}

static bool ends_with(const char *s, u32 n, const char *tail) {
    u32 t = static_cast<u32>(strlen(tail));
    // n >= t is tested before n - t is formed, which would wrap for a text shorter than the tail.
    return s && n >= t && memcmp(s + n - t, tail, t) == 0;
}

// Identity of a function: its module's path, name, owner and link name.
static u64 fn_key(const TacModule *m, const TacFn *f) {
    // Module 0, a number out of range and a missing path table all count as the empty path; such
    // functions are told apart by the three texts below.
    const char *path = "";
    if (m->module_paths && f->module_index != 0 && f->module_index < m->module_count && m->module_paths[f->module_index])
        path = m->module_paths[f->module_index];
    // An edited body or signature leaves the key as it was. That is how refused can pair the old
    // and the new version of a function and then compare their prints.
    u64 h = k_basis;
    for (const char *p = path; *p; p++) h = h_byte(h, static_cast<u8>(*p));
    h = h_text(h, f->name, f->name_len);
    h = h_text(h, f->owner, f->owner_len);
    return h_text(h, f->link_name, f->link_name_len);
}

// Content of a string; a relocated slot counts as what it points to.
static u64 str_print(const TacModule *m, u32 s, u32 depth) {
    u32 n = tac_module_string_len(m, s);
    u64 h = h_word(k_basis, n);
    // Saves scanning the relocation table at each byte of a string that holds no relocation.
    bool any = false;
    for (u32 r = 0; r < m->reloc_count && !any; r++) any = m->relocs[r].holder == s;
    const u8 *b = reinterpret_cast<const u8 *>(m->strings[s]);
    for (u32 i = 0; i < n;) {
        const StrReloc *hit = nullptr;
        for (u32 r = 0; any && r < m->reloc_count && !hit; r++)
            if (m->relocs[r].holder == s && m->relocs[r].offset == i) hit = &m->relocs[r];
        if (!hit) {
            h = h_byte(h, b[i++]);
            continue;
        }
        // A relocated slot holds an address, which can differ between modules although the text is
        // the same, so the target's print enters in place of the 8 bytes. The depth limit ends
        // strings that point to each other in a circle: in a string reached at depth 8 a slot
        // counts as 0, as does a target out of range.
        u64 p = depth >= 8 || hit->target >= m->str_count ? 0 : str_print(m, hit->target, depth + 1);
        h = h_u64(h, p);
        i += 8;
    }
    return h;
}

// Signature and body; source positions and the numbers of what the code
// names do not enter, only what they name.
static u64 fn_print(const TacModule *m, const TacFn *f) {
    // Operands that are numbers in the module's tables are swapped below for the content or name
    // behind them. So a running module renumbered by earlier reloads can be compared with a
    // freshly compiled one: string 123 in one and string 3 in the other print alike when their
    // texts agree. A number out of range enters as it is.
    u64 h = fn_key(m, f);
    h = h_word(h, f->param_count);
    h = h_word(h, f->ret_kind);
    h = h_word(h, f->block_count);
    h = h_word(h, f->local_count);
    h = (h ^ f->link_marker) * k_mix;
    h = h_text(h, f->lib_name, f->lib_name_len);
    for (u32 bi = 0; bi < f->block_count; bi++) {
        const TacBlock *b = &f->blocks[bi];
        h = h_word(h, b->instr_count);
        for (u32 k = 0; k < b->instr_count; k++) {
            const TacInstr *in = &b->instrs[k];
            // Of a register operand just the low 32 bits count; whatever the upper half holds must
            // not make two equal functions differ.
            u64 av = in->a_kind == TAC_OPND_REG ? static_cast<u32>(in->a.value) : static_cast<u64>(in->a.value);
            u64 bv = in->b_kind == TAC_OPND_REG ? static_cast<u32>(in->b.value) : static_cast<u64>(in->b.value);
            if (in->a_kind == TAC_OPND_IMM) {
                i64 v = in->a.value;
                if (in->op == TAC_CONST_STR) {
                    if (v >= 0 && static_cast<u64>(v) < m->str_count) av = str_print(m, static_cast<u32>(v), 0);
                } else if (in->op == TAC_CALL || in->op == TAC_FN_ADDR) {
                    // A callee enters by identity, not by body or signature, so editing a function
                    // does not make its callers count as changed. That is why refused has to
                    // compare signatures on its own.
                    if (v >= 0 && static_cast<u64>(v) < m->fn_count) av = fn_key(m, &m->fns[v]);
                } else if (in->op >= TAC_LOAD_GLOBAL && in->op <= TAC_GLOBAL_ADDR) {
                    if (v >= 0 && static_cast<u64>(v) < m->global_count) {
                        u64 g = k_basis;
                        const TacGlobal *gl = &m->globals[v];
                        for (u32 i = 0; gl->name && i < gl->name_len; i++) g = h_byte(g, static_cast<u8>(gl->name[i]));
                        av = g;
                    }
                } else if (in->op == TAC_TRAP) {
                    // A trap's operand is a string number too, as renumber shows, but neither the
                    // number nor the text enters: a different trap text alone does not make a
                    // function changed.
                    av = 0;
                }
            }
            // Above 0 the operand numbers a C signature, and that number depends on the order of
            // the module's table. What enters is that there is one.
            if (in->op == TAC_CALL_IND && in->b_kind == TAC_OPND_IMM && in->b.value > 0) bv = 1;
            h = h_word(h, in->op);
            h = h_word(h, in->dst);
            h = h_word(h, in->extra);
            h = h_word(h, in->a_kind);
            h = h_word(h, in->b_kind);
            h = h_u64(h, av);
            h = h_u64(h, bv);
            // For other operations extra_reg stays out of the print. A new operation that uses it
            // has to be listed here, or a change of that register goes unseen.
            if (in->op == TAC_ADDC || in->op == TAC_ATOMIC_CAS) h = h_word(h, in->extra_reg);
        }
    }
    return h;
}

// ---- the function index --------------------------------------------------------

static void index_free(HotFnIndex *x) {
    free(x->keys);
    free(x->table);
    memset(x, 0, sizeof *x);
}

// st is given for the running module, whose retired copies share the identity of the function they
// were copied from and would take a key in its chain. The fresh module has no such copies, so it
// is indexed with a null st.
static bool fn_index_build(HotFnIndex *x, const TacModule *m, const HotReloadState *st) {
    memset(x, 0, sizeof *x);
    u32 n = m->fn_count;
    // Ends as the smallest power of two, from 16 up, that is at least 2n + 2: 7 functions get 16
    // places, 8 get 32. A power of two lets the mask stand in for a division.
    u64 size = 16;
    while (size < 2ull * n + 2) size *= 2;
    x->mask = static_cast<u32>(size - 1);
    x->fn_count = n;
    x->keys = static_cast<u64 *>(calloc(n ? n : 1, sizeof(u64)));
    x->table = static_cast<i32 *>(calloc(size, sizeof(i32)));
    if (!x->keys || !x->table) {
        index_free(x);
        return false;
    }
    for (u32 i = 0; i < n; i++) {
        if (st && i < st->retired_len && st->retired[i]) continue;
        u64 a = fn_key(m, &m->fns[i]);
        // The first function of an identity gets a * k_mix, the second h_word(a, 1), the third
        // h_word(a, 2). Functions go in by number, so duplicates pair up with those of the other
        // module in order; with three in one module and two in the other, the third finds no
        // partner.
        u64 b = a * k_mix;
        u32 c = 1;
        u32 slot = static_cast<u32>(b >> 7) & x->mask;
        // The k-th function of one identity gets the k-th key of the chain.
        while (x->table[slot]) {
            // An equal key means the identity is already in the table: take the next key of the
            // chain and start at that key's own place. A different key is a mere collision: keep
            // the key and step on by one.
            if (x->keys[x->table[slot] - 1] == b) {
                b = h_word(a, c++);
                slot = static_cast<u32>(b >> 7) & x->mask;
            } else {
                slot = (slot + 1) & x->mask;
            }
        }
        x->table[slot] = static_cast<i32>(i + 1);
        x->keys[i] = b;
    }
    return true;
}

static i32 index_find(const HotFnIndex *x, u64 b) {
    // 0 is the key of a left-out slot, so a retired copy finds no counterpart. The probe must
    // start and step exactly as in fn_index_build.
    if (!b) return -1;
    u32 slot = static_cast<u32>(b >> 7) & x->mask;
    while (x->table[slot]) {
        if (x->keys[x->table[slot] - 1] == b) return x->table[slot] - 1;
        slot = (slot + 1) & x->mask;
    }
    return -1;
}

// ---- components, labels and messages -----------------------------------------

// A component's name: its descriptor's, or, for a descriptor without one,
// what its generated functions' names ("C$alloc" and the like) have before
// the '$'.
static bool comp_name(const TacModule *m, u32 c, const char **name, u32 *len) {
    const TacComponentDesc *d = &m->components[c];
    if (d->name && d->name_len) {
        *name = d->name;
        *len = d->name_len;
        return true;
    }
    // From "Row$alloc" the '$' at position 3 gives the name "Row". The scan starts at 1, so a '$'
    // at the front cannot give an empty name. When no function helps, the caller gets null and
    // length 0 along with false.
    for (u32 k = 0; k < TAC_COMP_FN_COUNT; k++) {
        i32 f = d->fns[k];
        if (f < 0 || static_cast<u32>(f) >= m->fn_count) continue;
        const TacFn *fn = &m->fns[f];
        for (u32 i = 1; fn->name && i < fn->name_len; i++)
            if (fn->name[i] == '$') {
                *name = fn->name;
                *len = i;
                return true;
            }
    }
    *name = nullptr;
    *len = 0;
    return false;
}

static bool starts_with_then(const char *s, u32 n, const char *p, u32 pn, const char *then) {
    u32 t = static_cast<u32>(strlen(then));
    // The length test comes first, so neither compare reads past the end of s.
    return s && n >= pn + t && memcmp(s, p, pn) == 0 && memcmp(s + pn, then, t) == 0;
}

// Goes by names alone and returns the first component that fits. To a component "Row" belong
// "Row__click", "Row$alloc" and a function whose owner is "Row__x"; "Rows__click" does not, since
// the separator must follow the name at once. -1 means code outside components.
static i32 comp_of_fn(const TacModule *m, const TacFn *f) {
    for (u32 c = 0; c < m->component_count && m->components; c++) {
        const char *n;
        u32 len;
        if (!comp_name(m, c, &n, &len) || len > 257) continue;
        if (starts_with_then(f->name, f->name_len, n, len, "__") || starts_with_then(f->owner, f->owner_len, n, len, "__") ||
            starts_with_then(f->name, f->name_len, n, len, "$"))
            return static_cast<i32>(c);
    }
    return -1;
}

// The component of `in` matching component n of `of`: same name, same occurrence.
static i32 find_comp(const TacModule *in, const TacModule *of, u32 n) {
    const char *name;
    u32 len;
    comp_name(of, n, &name, &len);
    // k counts the equal names before n. If n is the third "Row", k is 2: the first two matches in
    // the other module count it down to 0 and the third is returned. With fewer matches the result
    // is -1, which refused reads as added or removed.
    u32 k = 0;
    for (u32 i = 0; i < n; i++) {
        const char *o;
        u32 ol;
        comp_name(of, i, &o, &ol);
        if (hot_same_text(o, ol, name, len)) k++;
    }
    for (u32 i = 0; i < in->component_count && in->components; i++) {
        const char *o;
        u32 ol;
        comp_name(in, i, &o, &ol);
        if (hot_same_text(o, ol, name, len) && k-- == 0) return static_cast<i32>(i);
    }
    return -1;
}

// Rebuilds the per-function tables from names and descriptors, so it has to run again once either
// has changed. fn_comp holds the component number plus one, which leaves 0 for code outside
// components.
static bool index_fns(HotReloadState *st, const TacModule *m) {
    free(st->fn_comp);
    free(st->fn_role);
    st->fn_count = m->fn_count;
    st->fn_comp = static_cast<u32 *>(calloc(m->fn_count ? m->fn_count : 1, sizeof(u32)));
    st->fn_role = static_cast<u8 *>(calloc(m->fn_count ? m->fn_count : 1, 1));
    if (!st->fn_comp || !st->fn_role) {
        // A count of 0 makes vm_hot_poll's bounds test skip the tables, one of which may be null
        // now. The other is freed by the next call or by vm_hot_destroy.
        st->fn_count = 0;
        return false;
    }
    for (u32 i = 0; i < m->fn_count; i++) st->fn_comp[i] = static_cast<u32>(comp_of_fn(m, &m->fns[i]) + 1);
    for (u32 c = 0; c < m->component_count && m->components; c++) {
        // Role 1 marks a component's TAC_COMP_ALLOC function, role 2 its TAC_COMP_FREE_BLOCK
        // function; calloc left the others at 0.
        i32 a = m->components[c].fns[TAC_COMP_ALLOC], f = m->components[c].fns[TAC_COMP_FREE_BLOCK];
        if (a >= 0 && static_cast<u32>(a) < m->fn_count) st->fn_role[a] = 1;
        if (f >= 0 && static_cast<u32>(f) < m->fn_count) st->fn_role[f] = 2;
    }
    return true;
}

// Whether f is the body a function returning a string, slice, struct or
// array has beside it, named "F$ret": the user's own function F.
static bool ret_body_name(const TacFn *f) {
    // The length must exceed 4, so a function named just "$ret" does not count and callers can cut
    // off four characters and still have a name.
    return f->name && f->name_len > 4 && memcmp(f->name + f->name_len - 4, "$ret", 4) == 0;
}

// "module.owner.name", each of the first two left out when empty; a
// result-writing body is named as its function.
static char *fn_label(const TacModule *m, const TacFn *f, char *buf) {
    // buf must have room for 300 bytes; a longer label is cut off and still terminated. Module 0
    // gives no prefix. Function "load$ret" of a module named "ui" comes out as "ui.load".
    const char *mod = "";
    u32 ml = 0;
    if (m->module_names && f->module_index != 0 && f->module_index < m->module_count && m->module_names[f->module_index]) {
        mod = m->module_names[f->module_index];
        ml = m->module_name_lens ? m->module_name_lens[f->module_index] : static_cast<u32>(strlen(mod));
    }
    snprintf(buf, 300, "%.*s%s%.*s%s%.*s", static_cast<int>(ml), mod, ml ? "." : "", static_cast<int>(f->owner ? f->owner_len : 0),
             f->owner ? f->owner : "", f->owner && f->owner_len ? "." : "",
             static_cast<int>(f->name ? f->name_len - (ret_body_name(f) ? 4 : 0) : 0), f->name ? f->name : "");
    return buf;
}

static void say_fn(const TacModule *m, const TacFn *f, const char *msg) {
    char buf[300];
    fprintf(stderr, "hot: fn %s %s\n", fn_label(m, f, buf), msg);
    fflush(stderr);
}

// ---- refusals ----------------------------------------------------------------

static bool global_named(const TacGlobal *g, const char *n, u32 len) { return hot_same_text(g->name, g->name_len, n, len); }

// The running global matching global i of `of` by name and occurrence, or -1.
static i32 match_global(const TacModule *in, const TacModule *of, u32 i) {
    const TacGlobal *g = &of->globals[i];
    // Counts like find_comp: with one equal name before i, k is 1, so the first match is passed
    // over and the second returned. refused calls it in both directions, once to find added
    // globals and once to find removed ones.
    u32 k = 0;
    for (u32 j = 0; j < i; j++)
        if (global_named(&of->globals[j], g->name, g->name_len)) k++;
    for (u32 j = 0; j < in->global_count; j++)
        if (global_named(&in->globals[j], g->name, g->name_len) && k-- == 0) return static_cast<i32>(j);
    return -1;
}

// A parameter without a recorded kind counts as RK_I64, so a function with no kind table equals
// one whose table says RK_I64 for its parameters.
static u32 param_kind(const TacFn *f, u32 i) { return f->reg_kinds && i < f->reg_kind_cap ? static_cast<u32>(f->reg_kinds[i]) : RK_I64; }

static bool same_signature(const TacFn *a, const TacFn *b) {
    // The double negation compares whether a C signature is present, since the pointers themselves
    // belong to different modules and would differ anyway.
    if (a->param_count != b->param_count || a->ret_kind != b->ret_kind || a->exported != b->exported ||
        a->c_entry != b->c_entry || a->constant_time != b->constant_time || !a->cabi_sig != !b->cabi_sig ||
        a->lib_export != b->lib_export || a->stub != b->stub || a->host_entry != b->host_entry)
        return false;
    for (u32 i = 0; i < a->param_count; i++)
        if (param_kind(a, i) != param_kind(b, i)) return false;
    return true;
}

// A thread's own function (its __async, __run, __deliver or __drop): printed
// and true when j is one.
static bool thread_fn_refused(const TacModule *nm, const TacFn *f, bool added) {
    static const char *const k_suffix[] = {"__async", "__run", "__deliver", "__drop"};
    // Length of the name without its suffix, or the whole name if no suffix fits. So the function
    // the others are named after is caught as well: "load", "load__run" and "load__async" all lead
    // to a search for "load__async" in the same module.
    u32 base = f->name_len;
    for (const char *s : k_suffix)
        if (ends_with(f->name, f->name_len, s)) {
            base = f->name_len - static_cast<u32>(strlen(s));
            break;
        }
    if (base == 0 || base + 7 >= 300) return false;
    bool found = false;
    for (u32 i = 0; i < nm->fn_count && !found; i++) {
        const TacFn *g = &nm->fns[i];
        found = g->module_index == f->module_index && g->name_len == base + 7 && memcmp(g->name, f->name, base) == 0 &&
                memcmp(g->name + base, "__async", 7) == 0;
    }
    if (!found) return false;
    char label[300], dotted[300];
    fn_label(nm, f, label);
    u32 o = 0;
    for (u32 i = 0; label[i] && o < 299; i++) {
        // Shows "ui.load__run" as "ui.load.run". Two underscores at the very start of the label
        // stay as they are.
        if (i > 0 && label[i] == '_' && label[i + 1] == '_') {
            dotted[o++] = '.';
            i++;
        } else {
            dotted[o++] = label[i];
        }
    }
    dotted[o] = 0;
    fprintf(stderr, "hot: thread fn %s %s\n", dotted,
            added ? "was added: restart to apply (a thread's own functions are not reloaded)"
                  : "changed: restart to apply (a thread's own functions are not reloaded; what they call is)");
    fflush(stderr);
    return true;
}

// Returns true so that a refusal can be a single return statement. fmt has to take two pairs of
// length and text; a message with one name passes "" and 0 for the second pair, which then prints
// nothing.
static bool say(const char *fmt, const char *a, u32 al, const char *b, u32 bl) {
    fprintf(stderr, fmt, static_cast<int>(al), a ? a : "", static_cast<int>(bl), b ? b : "");
    fflush(stderr);
    return true;
}

// A member holding a coroutine frame whose suspension points the descriptor
// does not describe: its hash cannot tell a changed coroutine from the same
// one, so a suspended frame could resume in code whose points are numbered
// otherwise. A changed component with such a member and live instances is
// refused.
static bool undescribed_frame_refused(HotReloadState *st, const TacModule *om, const TacModule *nm, u32 i) {
    const TacComponentDesc *d = &nm->components[i];
    const HotInstanceList *l = hot_comp_list(st, find_comp(om, nm, i));
    // Without a live instance there is no suspended frame that could resume in the new code, so
    // the change is taken.
    if (!l || !l->count) return false;
    for (u32 k = 0; k < d->member_count && d->members; k++) {
        const TacComponentMember *v = &d->members[k];
        // A hash of 0 marks a member without a coroutine frame. A frame whose points are listed
        // passes as well.
        if (!v->co_points_hash || (v->co_frame && v->co_frame->points)) continue;
        const char *name;
        u32 len;
        comp_name(nm, i, &name, &len);
        return say("hot: %.*s.%.*s holds a coroutine frame: restart to apply (its suspension points are not described)\n", name,
                   len, v->name, v->name_len);
    }
    return false;
}

// True when the new module needs a restart; exactly one line was printed.
static bool refused(VmState *vm, HotReloadState *st, const TacModule *om, const TacModule *nm, const HotFnIndex *oi,
                    const HotFnIndex *ni, u8 *comp_changed, u8 *fn_changed) {
    const char *name;
    u32 len;
    // Set when any component's vars layout differs. The check for running functions further down
    // needs the final value, so the component loop has to be finished before the function loop
    // starts.
    bool relaid = false;
    for (u32 i = 0; i < nm->component_count && nm->components; i++) {
        i32 h = find_comp(om, nm, i);
        const TacComponentDesc *d = &nm->components[i];
        comp_name(nm, i, &name, &len);
        if (h < 0) return say("hot: component %.*s was added%.*s: restart to apply\n", name, len, "", 0);
        const TacComponentDesc *o = &om->components[h];
        if (o->shape_hash != d->shape_hash)
            return say("hot: %.*s's props, events, slots or dispatch signatures changed%.*s: restart to apply\n", name, len, "", 0);
        if (o->view_hash != d->view_hash)
            return say("hot: %.*s's view changed shape%.*s: restart to apply (a reload keeps a view's components and nesting "
                       "as they are, for now)\n",
                       name, len, "", 0);
        // With equal vars the component is not flagged yet; a difference in one of its functions
        // can still do that below.
        if (o->vars_hash == d->vars_hash) continue;
        comp_changed[i] = 1;
        relaid = true;
        const HotInstanceList *l = hot_comp_list(st, h);
        // The new layout has to fit the block an instance already has. With vars_offset 64, a new
        // instance_size of 96 and a block of 88 bytes, the message says 32 bytes are needed and 24
        // are there.
        for (u32 k = 0; l && k < l->count; k++)
            if (l->entries[k].size < d->instance_size) {
                fprintf(stderr, "hot: %.*s's vars need %u bytes, its instances have %u: restart to apply\n", static_cast<int>(len),
                        name, d->instance_size - d->vars_offset, l->entries[k].size - d->vars_offset);
                fflush(stderr);
                return true;
            }
    }
    for (u32 i = 0; i < om->component_count && om->components; i++)
        if (find_comp(nm, om, i) < 0) {
            comp_name(om, i, &name, &len);
            return say("hot: component %.*s was removed%.*s: restart to apply\n", name, len, "", 0);
        }
    for (u32 i = 0; i < nm->global_count; i++) {
        const TacGlobal *g = &nm->globals[i];
        i32 h = match_global(om, nm, i);
        if (h < 0) return say("hot: global %.*s %.*s: restart to apply\n", g->name, g->name_len, "was added", 9);
        const TacGlobal *o = &om->globals[h];
        // A global named with something before "$deps" may change its storage size, because apply
        // gives it a new block. For other globals a new size is refused: their value is kept, and
        // it lies in storage of the old size.
        bool deps = ends_with(g->name, g->name_len, "$deps") && g->name_len >= 6;
        if (o->kind != g->kind || o->count != g->count || (o->storage_size != g->storage_size && !deps))
            return say("hot: global %.*s %.*s: restart to apply\n", g->name, g->name_len, "changed", 7);
    }
    for (u32 i = 0; i < om->global_count; i++)
        if (match_global(nm, om, i) < 0)
            return say("hot: global %.*s was removed%.*s: restart to apply\n", om->globals[i].name, om->globals[i].name_len, "", 0);
    bool outside = false;
    for (u32 j = 0; j < nm->fn_count; j++) {
        const TacFn *f = &nm->fns[j];
        i32 c = comp_of_fn(nm, f);
        // Looks up the stored key and not fn_key, so that the second function of an identity meets
        // the second one of the running module.
        i32 u = index_find(oi, ni->keys[j]);
        bool same = u >= 0 && fn_print(om, &om->fns[u]) == fn_print(nm, f);
        if (c >= 0) {
            // A component's functions are replaced as a set, so a difference in one flags the
            // component and fn_changed stays 0. A function new to a known component, with u at -1,
            // is flagged the same way. The checks below are for code outside components.
            if (!same) comp_changed[c] = 1;
            continue;
        }
        if (same) continue;
        if (hot_same_text(f->name, f->name_len, "__zirk_init", 11)) {
            say_fn(nm, f, "changed: restart to apply (a global's initial value: the globals keep the values they have)");
            return true;
        }
        if (thread_fn_refused(nm, f, u < 0)) return true;
        if (u >= 0) {
            const TacFn *o = &om->fns[u];
            // A function without blocks has no body in the module. A switch from extern to an own
            // body, or back, is refused here too.
            if (!o->block_count || !f->block_count) {
                say_fn(nm, f, "changed: restart to apply (an extern fn)");
                return true;
            }
            // A caller's print holds the callee's identity alone, so an unchanged caller is not
            // replaced and would go on passing the old arguments. Equal signatures are what lets a
            // body be swapped under its callers.
            if (!same_signature(o, f)) {
                say_fn(nm, f, "changed its signature: restart to apply (its callers were compiled against the old one)");
                return true;
            }
            if (f->name_len >= 6 && ends_with(f->name, f->name_len, "__body")) {
                say_fn(nm, f, "changed: restart to apply (a plain coroutine: a suspended frame would resume in other code)");
                return true;
            }
        }
        // A call in progress keeps its old code, which reads the members of
        // a re-laid component at their old places: the instance it holds
        // would be read as stale bytes.
        if (relaid && u >= 0 && zirk_vm_fn_running(vm, static_cast<u32>(u))) {
            say_fn(nm, f, "is running with code compiled against a component's old vars: restart to apply");
            return true;
        }
        // A new function arrives here as well, with u at -1, and gets its slot in apply.
        fn_changed[j] = 1;
        outside = true;
    }
    for (u32 j = 0; j < om->fn_count; j++) {
        // Retired copies have key 0 and would otherwise look removed.
        if (j < st->retired_len && st->retired[j]) continue;
        if (index_find(ni, oi->keys[j]) >= 0) continue;
        i32 c = comp_of_fn(om, &om->fns[j]);
        if (c < 0) {
            say_fn(om, &om->fns[j], "was removed: restart to apply");
            return true;
        }
        // A function that vanished from a component is no reason for a restart; it flags the
        // component, whose functions are then replaced.
        i32 nc = find_comp(nm, om, static_cast<u32>(c));
        if (nc >= 0) comp_changed[nc] = 1;
    }
    // Tested after both function loops, so a refusal that names a particular function comes first.
    if (outside && st->ops->outside_name) {
        fprintf(stderr, "hot: %s changed: restart to apply (code outside components is compiled against it)\n",
                st->ops->outside_name);
        fflush(stderr);
        return true;
    }
    // Has to come last, because both function loops can still flag components.
    for (u32 i = 0; i < nm->component_count && nm->components; i++)
        if (comp_changed[i] && undescribed_frame_refused(st, om, nm, i)) return true;
    return false;
}

// ---- applying ------------------------------------------------------------------

// One entry per module of nm: the running module of the same path; modules
// the running one does not know are appended to its tables.
static u32 *map_modules(TacModule *om, const TacModule *nm) {
    u32 *map = static_cast<u32 *>(calloc(nm->module_count ? nm->module_count : 1, sizeof(u32)));
    // Entries left at 0 put a function into module 0, the one without a path. Null is returned
    // just when memory runs out; a missing path table is no failure.
    if (!map || !nm->module_paths || !om->module_paths || nm->module_count <= 1) return map;
    for (u32 i = 1; i < nm->module_count; i++) {
        const char *s = nm->module_paths[i] ? nm->module_paths[i] : "";
        bool found = false;
        for (u32 j = 1; j < om->module_count && !found; j++)
            if (om->module_paths[j] && strcmp(om->module_paths[j], s) == 0) {
                map[i] = j;
                found = true;
            }
        if (found) continue;
        // Modules are appended one at a time: with 4 modules running, the new one gets number 4
        // and the count becomes 5. A later module of nm with the same path then finds this entry.
        // The tables are replaced only after the longer copies are complete.
        u32 n = om->module_count;
        // In the running module's arena: the tables live as long as it does.
        if (!om->arena) continue;
        const char **paths = static_cast<const char **>(zirk_arena_alloc(om->arena, (n + 1) * sizeof(char *), 8));
        const char **names = static_cast<const char **>(zirk_arena_alloc(om->arena, (n + 1) * sizeof(char *), 8));
        u32 *lens = static_cast<u32 *>(zirk_arena_alloc(om->arena, (n + 1) * sizeof(u32), 4));
        if (!paths || !names || !lens) continue;
        for (u32 j = 0; j < n; j++) {
            paths[j] = om->module_paths[j];
            names[j] = om->module_names ? om->module_names[j] : nullptr;
            lens[j] = om->module_name_lens ? om->module_name_lens[j] : 0;
        }
        // The pointer is taken over, not the text, so nm's strings have to live as long as the
        // running module.
        paths[n] = s;
        names[n] = nm->module_names ? nm->module_names[i] : nullptr;
        lens[n] = nm->module_name_lens ? nm->module_name_lens[i] : 0;
        om->module_paths = paths;
        om->module_names = names;
        om->module_name_lens = lens;
        om->module_count = n + 1;
        map[i] = n;
    }
    return map;
}

// Changes the code in place, so it must run once per function: a second pass would shift strings
// and signatures again. With str_base 120, string 3 becomes 123; functions and globals go through
// the maps, which must be filled by then. Register operands are left alone.
static void renumber(TacFn *f, const TacModule *nm, u32 str_base, u32 sig_base, const u32 *fmap, const i32 *gmap) {
    for (u32 bi = 0; bi < f->block_count; bi++) {
        TacBlock *b = &f->blocks[bi];
        for (u32 k = 0; k < b->instr_count; k++) {
            TacInstr *in = &b->instrs[k];
            bool ia = in->a_kind == TAC_OPND_IMM;
            if (ia && (in->op == TAC_CONST_STR || in->op == TAC_TRAP)) in->a.value += str_base;
            else if (ia && (in->op == TAC_CALL || in->op == TAC_FN_ADDR) && in->a.value >= 0 &&
                     static_cast<u64>(in->a.value) < nm->fn_count)
                in->a.value = fmap[in->a.value];
            else if (ia && in->op >= TAC_LOAD_GLOBAL && in->op <= TAC_GLOBAL_ADDR && in->a.value >= 0 &&
                     static_cast<u64>(in->a.value) < nm->global_count)
                in->a.value = gmap[in->a.value];
            // 0 names no signature and must stay 0. With 5 signatures already in the running
            // module, operand 2 becomes 7.
            if (in->op == TAC_CALL_IND && in->b_kind == TAC_OPND_IMM && in->b.value > 0) in->b.value += sig_base;
        }
    }
}

// Patches the running module with the flagged functions and components of
// nm. False when memory or a slot runs out or generated code trapped.
static bool apply(VmState *vm, TacModule *om, TacModule *nm, const HotFnIndex *oi, const HotFnIndex *ni, const u8 *comp_changed,
                  const u8 *fn_changed) {
    HotReloadState *st = vm->hot;
    HotCarryRecord *carry = static_cast<HotCarryRecord *>(calloc(nm->component_count ? nm->component_count : 1, sizeof(HotCarryRecord)));
    u32 carry_n = 0;
    if (!carry) return false;
    // Components with new vars are saved before the module is patched, since reading the instances
    // takes the old layout. When a save fails, no function, string or descriptor has been touched
    // yet.
    for (u32 s = 0; s < nm->component_count && nm->components; s++) {
        i32 u = find_comp(om, nm, s);
        if (u < 0 || om->components[u].vars_hash == nm->components[s].vars_hash) continue;
        HotCarryRecord *r = &carry[carry_n++];
        r->old_comp = static_cast<u32>(u);
        // A copy, because the running descriptor is overwritten further down while the old layout
        // is still needed.
        r->old_desc = om->components[u];
        r->new_desc = nm->components[s];
        if (!hot_carry_save(vm, r)) {
            for (u32 k = 0; k < carry_n; k++) hot_carry_free(&carry[k]);
            free(carry);
            return false;
        }
    }
    // The new strings go behind the running ones, so code that is not replaced keeps its string
    // numbers. str_base is what renumber adds to the new ones.
    u32 str_base = tac_module_append_strings(om, nm);
    om->relocs_applied = 0;
    tac_module_apply_str_relocs(om);
    // Has to be read before the loop below adds signatures, as it is the offset of the first new
    // one.
    u32 sig_base = om->cabi_sig_count;
    i32 *gmap = static_cast<i32 *>(calloc(nm->global_count ? nm->global_count : 1, sizeof(i32)));
    u32 *fmap = static_cast<u32 *>(calloc(nm->fn_count ? nm->fn_count : 1, sizeof(u32)));
    // Declared ahead of the first goto, since C++ forbids jumping over an initialised variable,
    // and null so that the frees at done can run from any point.
    u32 *mmap = nullptr, *kept = nullptr;
    bool ok = false;
    // Slots below this number existed before the reload. From it on come first the new functions,
    // then the retired copies; later steps rely on that order.
    const u32 old_count = om->fn_count;
    u32 kept_n = 0;
    for (u32 i = 0; i < nm->cabi_sig_count; i++)
        if (tac_module_add_cabi_sig(om, nm->cabi_sigs[i]) == TAC_NONE) goto done;
    if (!gmap || !fmap) goto done;
    for (u32 i = 0; i < nm->global_count; i++) gmap[i] = match_global(om, nm, i);
    for (u32 i = 0; i < nm->global_count; i++) {
        const TacGlobal *g = &nm->globals[i];
        if (gmap[i] < 0 || g->name_len <= 5 || !ends_with(g->name, g->name_len, "$deps")) continue;
        TacGlobal *o = &om->globals[gmap[i]];
        if (o->storage_size == g->storage_size) continue;
        void *blk = vm_alloc_placed(vm, g->storage_size ? g->storage_size : 8, 0, true);  // as every storage global's
        u64 *slot = zirk_vm_global_slot(vm, static_cast<u32>(gmap[i]));
        // The old block is released only once the new one and the slot are both at hand, so a
        // failure leaves the old pointer in place. The old contents are not copied.
        if (!blk || !slot) {
            vm_dealloc_placed(vm, blk);
            goto done;
        }
        if (o->storage_size) vm_dealloc_placed(vm, reinterpret_cast<void *>(*slot));
        *slot = reinterpret_cast<u64>(blk);
        o->storage_size = g->storage_size;
    }
    // A matched function keeps its running slot, because code that is not replaced calls it by
    // that number. One without a match gets a fresh record at the end.
    for (u32 j = 0; j < nm->fn_count; j++) {
        i32 u = index_find(oi, ni->keys[j]);
        if (u >= 0 && static_cast<u32>(u) < old_count) {
            fmap[j] = static_cast<u32>(u);
            continue;
        }
        if (!tac_fn_create(om, nm->fns[j].name, nm->fns[j].name_len, nm->fns[j].param_count)) goto done;
        fmap[j] = om->fn_count - 1;
    }
    // A changed function with a call in progress: that call finishes in a
    // copy of the old record, retired to a slot at the end.
    kept = static_cast<u32 *>(calloc(nm->fn_count ? nm->fn_count : 1, sizeof(u32)));
    if (!kept) goto done;
    for (u32 j = 0; j < nm->fn_count; j++) {
        u32 f = fmap[j];
        // A slot from old_count on is new, so no call can be in progress there. Component
        // functions need no copy: vm_hot_poll traps when one of them is on the stack.
        if (!fn_changed[j] || f >= old_count || !zirk_vm_fn_running(vm, f)) continue;
        TacFn *c = tac_fn_create(om, om->fns[f].name, om->fns[f].name_len, om->fns[f].param_count);
        if (!c) goto done;
        *c = om->fns[f];
        kept[kept_n++] = f;
        say_fn(om, &om->fns[f], "is running: the call in progress keeps its old code");
    }
    if (!zirk_vm_fns_grown(vm, old_count)) goto done;
    // The copies are the last kept_n slots, in the order of kept. With 40 old functions, 2 new
    // ones and functions 7 and 12 running, the new ones take 40 and 41, function 7 is retired to
    // 42 and function 12 to 43.
    for (u32 k = 0; k < kept_n; k++) zirk_vm_retire_fn(vm, kept[k], om->fn_count - kept_n + k);
    if (kept_n) {
        u32 n = om->fn_count;
        // A reload that retires nothing leaves this table shorter than the function count, so
        // readers test their index against retired_len first. The part added here is zeroed, so
        // functions that came in between do not count as retired.
        if (st->retired_len < n) {
            u8 *r = static_cast<u8 *>(realloc(st->retired, n));
            if (!r) goto done;
            memset(r + st->retired_len, 0, n - st->retired_len);
            st->retired = r;
            st->retired_len = n;
        }
        for (u32 s = n - kept_n; s < n; s++) st->retired[s] = 1;
    }
    mmap = map_modules(om, nm);
    if (!mmap) goto done;
    for (u32 j = 0; j < nm->fn_count; j++) {
        i32 c = comp_of_fn(nm, &nm->fns[j]);
        // Three kinds get past this test: changed functions outside components, functions in new
        // slots, and the whole set of a flagged component, including those of its functions whose
        // print is the same.
        if (!fn_changed[j] && fmap[j] < old_count && (c < 0 || !comp_changed[c])) continue;
        TacFn *f = &nm->fns[j];
        renumber(f, nm, str_base, sig_base, fmap, gmap);
        if (f->module_index < nm->module_count) f->module_index = mmap[f->module_index];
        // The record is copied but not the blocks it points to, so the running module now shares
        // them with nm, which has to stay alive.
        om->fns[fmap[j]] = *f;
        zirk_vm_forget_fn(vm, fmap[j]);
    }
    // The running descriptors become the new ones, in the running numbers.
    for (u32 s = 0; s < nm->component_count && nm->components; s++) {
        i32 u = find_comp(om, nm, s);
        if (u < 0) continue;
        TacComponentDesc d = nm->components[s];
        // Mapped in a local copy, so nm's descriptor keeps its own numbers. Without the mapping
        // the running descriptor would name whatever functions have these numbers in the running
        // module.
        for (i32 &f : d.fns)
            if (f >= 0 && static_cast<u32>(f) < nm->fn_count) f = static_cast<i32>(fmap[f]);
        if (d.vt_global >= 0 && static_cast<u32>(d.vt_global) < nm->global_count) d.vt_global = gmap[d.vt_global];
        om->components[u] = d;
    }
    // Has to follow the loops above, because it reads the new function names and descriptors.
    if (!index_fns(st, om)) goto done;
    for (u32 k = 0; k < carry_n; k++) {
        // The descriptor passed here is the one in om, with running function numbers; new_desc in
        // the record still has those of nm.
        bool relaid = hot_carry_relay(vm, &carry[k], &om->components[carry[k].old_comp]);
        hot_carry_free(&carry[k]);
        if (!relaid) goto done;
    }
    // The records are freed by now, and done must not free them again.
    carry_n = 0;
    for (u32 s = 0; s < nm->component_count && nm->components && !vm->error; s++) {
        // Components flagged for their code alone are refreshed too, not just those with new vars.
        i32 u = comp_changed[s] ? find_comp(om, nm, s) : -1;
        if (u >= 0 && !hot_refresh_comp(vm, static_cast<u32>(u))) goto done;
    }
    for (u32 j = 0; j < nm->fn_count; j++)
        if (fn_changed[j]) {
            // Which components call a changed outside function is not recorded, so the instances
            // of all of them are marked. One changed function is enough, hence the break.
            for (u32 c = 0; c < st->comp_count; c++) hot_mark_dirty(&st->instances[c]);
            break;
        }
    // The refresh loop also ends on vm->error without a jump to done, so success is read from
    // there.
    ok = !vm->error;
done:
    for (u32 k = 0; k < carry_n; k++) hot_carry_free(&carry[k]);
    free(carry);
    free(gmap);
    free(fmap);
    free(mmap);
    free(kept);
    return ok;
}

// ---- state and poll ------------------------------------------------------------

HotReloadState *vm_hot_create(VmState *vm, VmHotOps *ops) {
    HotReloadState *st = static_cast<HotReloadState *>(calloc(1, sizeof(HotReloadState)));
    if (!st) return nullptr;
    // Kept by pointer, so ops has to outlive the state.
    st->ops = ops;
    // Stays fixed: a program with an added or removed component is refused, so list c remains that
    // of running component c.
    st->comp_count = vm->module->component_count;
    st->instances = static_cast<HotInstanceList *>(calloc(st->comp_count ? st->comp_count : 1, sizeof(HotInstanceList)));
    if (!st->instances || !index_fns(st, vm->module)) {
        // vm_hot_destroy copes with a half-built state, because calloc left the missing pointers
        // null.
        vm_hot_destroy(st);
        return nullptr;
    }
    return st;
}

void vm_hot_destroy(HotReloadState *st) {
    if (!st) return;
    for (u32 c = 0; c < st->comp_count && st->instances; c++) free(st->instances[c].entries);
    free(st->instances);
    free(st->fn_role);
    free(st->fn_comp);
    free(st->retired);
    free(st);
}

static bool generated_name(const TacFn *f) {
    if (f->name_len >= 2 && f->name[0] == '_' && f->name[1] == '_') return true;
    // "F$ret" counts as the user's own F, since there is no '$' before the suffix; "C$alloc$ret"
    // has one and counts as generated.
    if (ret_body_name(f)) return memchr(f->name, '$', f->name_len - 4) != nullptr;
    return f->name && memchr(f->name, '$', f->name_len) != nullptr;
}

// Whether the changed functions (fc) of m hold f's result-writing body
// too, which names f in the report.
static bool body_also_changed(const TacModule *m, const u8 *fc, u32 n, const TacFn *f) {
    if (!f->name || ret_body_name(f)) return false;
    // fn_label cuts off "$ret", so with F and F$ret both changed the report would name F twice.
    // vm_hot_poll leaves out F when this finds its body, and the body prints the name.
    for (u32 j = 0; j < n; j++) {
        const TacFn *g = &m->fns[j];
        if (fc[j] && ret_body_name(g) && g->name_len == f->name_len + 4 && memcmp(g->name, f->name, f->name_len) == 0 &&
            g->owner_len == f->owner_len && (!f->owner_len || memcmp(g->owner, f->owner, f->owner_len) == 0))
            return true;
    }
    return false;
}

// Returns 1 when a reload was taken, and 0 for no new program, no difference, a refusal or a
// failure. The flags cc and fc go by the numbers of nm, not by those of the running module.
i64 vm_hot_poll(VmState *vm) {
    HotReloadState *st = vm->hot;
    if (!st || !st->ops || !st->ops->recompile) return 0;
    // Looks through the whole call stack, not just at the direct caller, and does so before
    // recompiling. A component's functions are replaced without keeping the old body, so a frame
    // of one would go on in other code.
    for (u32 d = vm->depth; d-- > 0;) {
        const VmFrame *f = vm->frames[d];
        if (f->fn_index >= st->fn_count || !st->fn_comp[f->fn_index]) continue;
        SourcePos p = zirk_vm_frame_loc(vm, f);
        snprintf(vm->trap_buf, sizeof vm->trap_buf,
                 "trap: hot.poll() called inside a component's code (it would return into replaced code) at %s:%u:%u\n",
                 zirk_loc_file(p) ? zirk_loc_file(p) : "?", p.line, p.col);
        vm->error = vm->trap_buf;
        vm->trapped = true;
        return 0;
    }
    TacModule *nm = st->ops->recompile(st->ops->user);
    if (!nm) return 0;
    TacModule *om = vm->module;
    u8 *cc = static_cast<u8 *>(calloc(nm->component_count ? nm->component_count : 1, 1));
    u8 *fc = static_cast<u8 *>(calloc(nm->fn_count ? nm->fn_count : 1, 1));
    HotFnIndex oi, ni;
    // Zeroed up front because the condition below can stop before fn_index_build reaches ni, while
    // index_free runs on both in any case.
    memset(&oi, 0, sizeof oi);
    memset(&ni, 0, sizeof ni);
    i64 r = 0;
    // refused takes the running module as const and only fills the flags, so after a refusal the
    // old code runs on. The patching starts in apply.
    if (cc && fc && fn_index_build(&oi, om, st) && fn_index_build(&ni, nm, nullptr) && !refused(vm, st, om, nm, &oi, &ni, cc, fc)) {
        bool any = false;
        for (u32 j = 0; j < nm->fn_count && !any; j++) any = fc[j];
        for (u32 c = 0; c < nm->component_count && !any; c++) any = cc[c];
        // The report's names are read before apply renumbers the module of nm.
        u32 n = nm->fn_count;
        // With no flag set nothing is patched or printed, and the poll returns 0.
        if (any && apply(vm, om, nm, &oi, &ni, cc, fc)) {
            fputs("hot: reloaded", stderr);
            for (u32 c = 0; c < nm->component_count; c++) {
                if (!cc[c]) continue;
                const char *name;
                u32 len;
                // Read from nm, whose descriptors still have their own order and numbers, which is
                // what cc goes by.
                comp_name(nm, c, &name, &len);
                fprintf(stderr, " %.*s", static_cast<int>(len), name ? name : "");
            }
            u32 generated = 0, printed = 0;
            char buf[300];
            for (u32 j = 0; j < n; j++) {
                if (!fc[j]) continue;
                const TacFn *f = &nm->fns[j];
                if (generated_name(f)) {
                    generated++;
                    continue;
                }
                if (body_also_changed(nm, fc, n, f)) continue;
                // Labelled through om, because apply has changed f's module_index to the running
                // module's number.
                fprintf(stderr, " fn %s", fn_label(om, f, buf));
                printed++;
            }
            // Generated names mean little to the user, so they are counted and the count is shown
            // only when no function was named: " 1 generated fn" or " 3 generated fns".
            if (!printed && generated) fprintf(stderr, " %u generated fn%s", generated, generated >= 2 ? "s" : "");
            fputc('\n', stderr);
            fflush(stderr);
            // Moves on only after apply has succeeded, and before the callback, so the callback
            // already sees the new value.
            vm->code_gen++;
            if (st->ops->reloaded) st->ops->reloaded(st->ops->user);
            r = 1;
        }
    }
    free(cc);
    free(fc);
    index_free(&oi);
    index_free(&ni);
    return r;
}
