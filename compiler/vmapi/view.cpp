// Script views: a component's `__view` method records its tree of widget
// nodes through the serial module's `__vw` extern; the build checks every
// node's widget against the kinds the host names and keeps the view with the
// object; the host reads the nodes and asks which handler an event is bound
// to. What a view records is charged against the context's memory limit.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vm/vm_internal.h"
#include "vmapi_int.h"

// Records a widget tree while script code runs, then hands it to the object in one move.
// `__zirkvm_view_build` opens recording and runs the handler, whose calls land in
// `vmapi_serial_vw` and append to `building`; once the nodes pass the kind check, that tree
// replaces the one in the object's slot. Until then the slot's earlier view is not touched here.
// The order of recorder calls matters: events attach to the latest node, and the loop counters at
// that moment shape a node's identity. Count and node reads use the last view built, while the
// handler lookup takes an object handle.
enum : i64 { VW_NODE = 1, VW_ON = 2, VW_LOOP = 3, VW_NEXT = 4, VW_END = 5 };
enum : u32 { VW_MAX_VALUES = 4096, VW_MAX_LOOPS = 64 };

static bool valid(const ZirkvmInstance *in, u64 h) {
    if (h <= 0xFFFFFFFFull || !in->components || !in->vm) return false;
    u32 slot = static_cast<u32>(h & 0xFFFFFFFFull);
    return slot < in->slot_count && in->slots[slot].generation == static_cast<u32>(h >> 32);
}

// Mixes the eight bytes of `v` into `h`, lowest first, in the FNV-1a way (xor, then multiply).
// Shifting rather than reading memory gives the same hash whatever the machine's byte order.
static u64 fnv(u64 h, i64 v) {
    for (u32 i = 0; i < 8; i++) {
        h ^= static_cast<u8>(static_cast<u64>(v) >> (8 * i));
        h *= 0x100000001b3ull;
    }
    return h;
}

// A zero or negative limit comes back as 0, which `charge` takes as no limit.
static u64 mem_limit(const ZirkvmInstance *in) { return static_cast<u64>(in->context->limits[0] > 0 ? in->context->limits[0] : 0); }

// The machine's memory-limit trap: the build answers 6.
static u64 memory_trap(VmState *vm) {
    vm_error(vm, "memory limit exceeded");
    vm->trapped = true;
    vm->trap_kind = VM_TRAP_MEMORY;
    return 0;
}

// The 0 returned is also the index of a view's first node, so the failure is told by the machine's
// error and not by the value.
static u64 malformed(VmState *vm, const char *msg) {
    vm_error(vm, msg);
    return 0;
}

// Adds first and compares after: with a limit of 1000, a total of exactly 1000 passes and 1001
// fails. The sum starts at 0 for each build.
static bool charge(ZirkvmInstance *in, i64 bytes) {
    in->recorded_bytes += bytes;
    u64 limit = mem_limit(in);
    return !limit || static_cast<u64>(in->recorded_bytes) <= limit;
}

// Copies one node out of the script's memory and returns its index, which later nodes can pass as
// `parent`.
static u64 record_node(ZirkvmInstance *in, VmState *vm, const u64 *w) {
    const char *widget = reinterpret_cast<const char *>(w[1]);
    i64 wl = static_cast<i64>(w[2]);
    i64 parent = static_cast<i64>(w[3]);
    const char *slot = reinterpret_cast<const char *>(w[4]);
    i64 sl = static_cast<i64>(w[5]);
    i64 site = static_cast<i64>(w[6]);
    const i64 *vals = reinterpret_cast<const i64 *>(w[7]);
    i64 ns = static_cast<i64>(w[8]);
    const StringDesc *strs = reinterpret_cast<const StringDesc *>(w[9]);
    i64 nz = static_cast<i64>(w[10]);
    // Both counts are bounded on both sides: a negative count is no count.
    if (ns < 0 || ns > VW_MAX_VALUES || nz < 0 || nz > VW_MAX_VALUES || wl < 0 || sl < 0 || (ns && !vals) || (nz && !strs) ||
        (wl && !widget) || (sl && !slot))
        return malformed(vm, "the view recorder is malformed");
    ScriptView *v = &in->building;
    if (!vmapi_grow(reinterpret_cast<void **>(&v->nodes), &v->cap, v->count, sizeof(ViewNode), 16)) return memory_trap(vm);
    ViewNode *n = &v->nodes[v->count];
    memset(n, 0, sizeof *n);
    // -1 means no kind yet; the build fills it in after the handler has returned.
    n->kind = -1;
    // The identity hashes the site and then the counter of each open loop, outermost first. Site 7
    // on the third pass of one loop hashes 7, then 2, so passes of a loop get their own identities
    // while a rebuild with the same path repeats them.
    u64 id = fnv(0x14650fb0739d0383ull, site);
    for (u32 i = 0; i < in->loop_depth; i++) id = fnv(id, in->loops[i]);
    // 0 is kept for "no parent", so a hash of 0 becomes 1.
    n->identity = id ? id : 1;
    // The parent is stored as an identity, not an index, and must be an earlier node; a negative
    // or too large index makes a root.
    n->parent = parent >= 0 && static_cast<u64>(parent) < v->count ? v->nodes[parent].identity : 0;
    n->widget = vmapi_dup(widget, wl);
    n->widget_len = n->widget ? static_cast<u32>(wl) : 0;
    n->slot = vmapi_dup(slot, sl);
    n->slot_len = n->slot ? static_cast<u32>(sl) : 0;
    // Plain values come first, then a pointer and a length for each string: with ns = 2 and nz =
    // 1, the string sits in values[2] and values[3]. The extra word keeps the size above zero, so
    // null can only mean a failed allocation.
    n->values = static_cast<u64 *>(calloc(static_cast<size_t>(ns + 2 * nz + 1), sizeof(u64)));
    n->strings = nz ? static_cast<char **>(calloc(static_cast<size_t>(nz), sizeof(char *))) : nullptr;
    v->count++;  // freed with the view from here on, whatever failed
    bool ok = n->widget && n->slot && n->values && (!nz || n->strings);
    // A widget name of 10 bytes, a slot of 4, two values and one string of 5 bytes cost 10 + 4 +
    // 24 + 16 + 80 = 134, and 139 once the string is added below.
    i64 bytes = wl + sl + 24 * nz + 8 * ns + 80;
    if (ok) {
        for (i64 i = 0; i < ns; i++) n->values[i] = static_cast<u64>(vals[i]);
        n->ns = static_cast<u32>(ns);
        for (i64 i = 0; i < nz && ok; i++) {
            i64 len = strs[i].len > 0 ? strs[i].len : 0;
            n->strings[i] = vmapi_dup(reinterpret_cast<const char *>(strs[i].data), strs[i].data ? len : 0);
            if (!n->strings[i]) ok = false;
            else {
                // Raised string by string, so after a failed copy `nz` counts just the strings
                // that exist.
                n->nz = static_cast<u32>(i + 1);
                n->values[ns + 2 * i] = reinterpret_cast<u64>(n->strings[i]);
                n->values[ns + 2 * i + 1] = strs[i].data ? static_cast<u64>(len) : 0;
                bytes += strs[i].data ? len : 0;
            }
        }
    }
    if (!ok || !charge(in, bytes)) return memory_trap(vm);
    return v->count - 1;
}

u64 vmapi_serial_vw(ZirkvmInstance *in, VmState *vm, const u64 *w, u32 argc) {
    if (argc < 11) return malformed(vm, "the view recorder is malformed");
    if (!in->recording) return malformed(vm, "a view's recorder outside a view build");
    switch (static_cast<i64>(w[0])) {
    case VW_NODE: return record_node(in, vm, w);
    case VW_ON: {
        ScriptView *v = &in->building;
        if (!v->count) return malformed(vm, "an event bound outside a node");
        i64 el = static_cast<i64>(w[2]);
        if (el < 0 || (el && !w[1])) return malformed(vm, "the view recorder is malformed");
        // An event belongs to the node recorded last, so it must be bound before the next node is
        // recorded.
        ViewNode *n = &v->nodes[v->count - 1];
        ViewEvent *e = static_cast<ViewEvent *>(realloc(n->events, (n->event_count + 1) * sizeof(ViewEvent)));
        if (!e) return memory_trap(vm);
        // Stored at once because `realloc` may have released the old block. The count goes up only
        // after the name is copied, so a failure in between leaves no half-filled event counted.
        n->events = e;
        e[n->event_count].name = vmapi_dup(reinterpret_cast<const char *>(w[1]), el);
        if (!e[n->event_count].name) return memory_trap(vm);
        e[n->event_count].name_len = static_cast<u32>(el);
        e[n->event_count].handler = static_cast<i64>(w[3]);
        n->event_count++;
        if (!charge(in, el + 16)) return memory_trap(vm);
        return 0;
    }
    case VW_LOOP:
        if (in->loop_depth >= VW_MAX_LOOPS) return malformed(vm, "a view's `for`s nest too deeply");
        // Starts at -1 so that the first VW_NEXT makes the counter 0.
        in->loops[in->loop_depth++] = -1;
        return 0;
    case VW_NEXT:
        if (in->loop_depth) in->loops[in->loop_depth - 1]++;
        return 0;
    case VW_END:
        if (in->loop_depth) in->loop_depth--;
        return 0;
    default: return malformed(vm, "the view recorder is malformed");
    }
}

// Answers 0 when the view is kept, 1 for a bad handle, 2 when busy, 3 for a failed handler or
// unknown widget, 4 for running out of time, 6 for memory, and 5 when there is no `__view` or a
// node belongs to another view.
extern "C" int32_t __zirkvm_view_build(ZirkvmInstance *in, uint64_t h, const char *view, uint64_t view_len, const char *kinds,
                                       int64_t kinds_len) {
    if (!in) return 1;
    if (vmapi_busy(in)) return 2;
    if (!valid(in, h)) return 1;
    in->crashed = 0;
    const ComponentSlot *s = &in->slots[h & 0xFFFFFFFFull];
    i32 fn = vmapi_handler(in, s->component, "__view", 6);
    if (fn < 0) return 5;
    vmapi_free_view(&in->building);
    in->recording = 1;
    in->loop_depth = 0;
    in->recorded_bytes = 0;
    u64 obj = s->object;
    bool ok = vmapi_handler_call(in, static_cast<u32>(fn), &obj, 1, true, nullptr);
    in->recording = 0;
    if (!ok) {
        vmapi_free_view(&in->building);
        return in->err_kind == ZIRKVM_ERR_DISPATCH_TIME ? 4 : in->err_kind == ZIRKVM_ERR_MEMORY ? 6 : 3;
    }
    ScriptView *v = &in->building;
    for (u32 i = 0; i < v->count; i++) {
        ViewNode *n = &v->nodes[i];
        const char *dot = static_cast<const char *>(memchr(n->widget, '.', n->widget_len));
        // The part before the first dot must be the view's name: for view "hud", "hud.Button"
        // passes and leaves "Button" to look up.
        if (!dot || static_cast<u64>(dot - n->widget) != view_len || memcmp(n->widget, view, view_len) != 0) {
            vmapi_free_view(v);
            return 5;
        }
        const char *w = dot + 1;
        u64 wl = n->widget_len - (w - n->widget);
        // The kind is the zero-based line of the name in `kinds`: "Text\nButton" gives Button 1.
        // Empty lines count as well, and a null or empty list matches nothing.
        i64 line = 0;
        const char *p = kinds, *end = kinds && kinds_len > 0 ? kinds + kinds_len : kinds;
        while (p && p < end) {
            const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
            const char *le = nl ? nl : end;
            if (static_cast<u64>(le - p) == wl && memcmp(p, w, wl) == 0) {
                n->kind = line;
                break;
            }
            line++;
            p = nl ? nl + 1 : end;
        }
        if (n->kind < 0) {
            char msg[700];
            snprintf(msg, sizeof msg, "the view's widget %.*s is not one the game's view_%.*s knows", static_cast<int>(n->widget_len > 300 ? 300 : n->widget_len),
                     n->widget, static_cast<int>(view_len > 200 ? 200 : view_len), view);
            vmapi_clear_error(in);
            in->err_kind = ZIRKVM_ERR_TRAP;
            in->err_message = vmapi_dup(msg, static_cast<i64>(strlen(msg)));
            in->err_file = vmapi_dup("", 0);
            in->crashed = 1;
            vmapi_free_view(v);
            return 3;
        }
    }
    // Script code has run since the first check, so the handle is tested again and the slot looked
    // up afresh before the view is stored.
    if (!valid(in, h)) {
        vmapi_free_view(v);
        return 1;
    }
    ComponentSlot *slot = &in->slots[h & 0xFFFFFFFFull];
    vmapi_free_view(&slot->view);
    slot->view = *v;
    // The copy above took over the node pointers. Clearing `building` keeps the next build from
    // freeing what the slot now owns.
    memset(v, 0, sizeof *v);
    in->last_view = h;
    return 0;
}

// The handle is checked on each read, so once the object is gone the count is 0 and node reads
// give null.
static const ScriptView *last(ZirkvmInstance *in) {
    if (!in || !valid(in, in->last_view)) return nullptr;
    return &in->slots[in->last_view & 0xFFFFFFFFull].view;
}

extern "C" uint64_t __zirkvm_view_count(ZirkvmInstance *in) {
    const ScriptView *v = last(in);
    return v ? v->count : 0;
}

// `out` needs room for five words and is zeroed even on failure. Since 0 is also a valid kind, the
// null result is what marks a bad index. The pointers belong to the view and die when a later
// build replaces it.
extern "C" const uint64_t *__zirkvm_view_node(ZirkvmInstance *in, int64_t index, uint64_t *out) {
    const ScriptView *v = last(in);
    if (out) memset(out, 0, 5 * sizeof(uint64_t));
    if (!v || index < 0 || static_cast<u64>(index) >= v->count) return nullptr;
    const ViewNode *n = &v->nodes[index];
    if (out) {
        out[0] = static_cast<u64>(n->kind);
        out[1] = n->identity;
        out[2] = n->parent;
        out[3] = reinterpret_cast<u64>(n->widget);
        out[4] = n->widget_len;
    }
    return n->values;
}

// Takes the widget name without its view prefix. -2 means a bad handle, no such identity, or a
// node that is now another widget; -1 means the node is there but does not bind the event.
extern "C" int64_t __zirkvm_view_handler(ZirkvmInstance *in, uint64_t h, uint64_t identity, const char *widget, uint64_t wl,
                                         const char *event, uint64_t el) {
    if (!in || !valid(in, h)) return -2;
    const ScriptView *v = &in->slots[h & 0xFFFFFFFFull].view;
    for (u32 i = 0; i < v->count; i++) {
        const ViewNode *n = &v->nodes[i];
        if (n->identity != identity) continue;
        const char *dot = static_cast<const char *>(memchr(n->widget, '.', n->widget_len));
        const char *k = dot ? dot + 1 : n->widget;
        u64 kl = n->widget_len - (k - n->widget);
        if (kl != wl || memcmp(k, widget, wl) != 0) return -2;
        for (u32 e = 0; e < n->event_count; e++)
            if (n->events[e].name_len == el && memcmp(n->events[e].name, event, el) == 0) return n->events[e].handler;
        return -1;
    }
    return -2;
}
