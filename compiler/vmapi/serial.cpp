// Saving and restoring component objects through the host's serial callback:
// the stream of one object ("type", "layout", then the "vars" group its
// `__save` method writes), a restore that spawns the saved type and runs its
// `__load` and `on_reload`, and the serial module's `__sv` extern, which
// turns the script's Writer and Reader calls into callback operations.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vm/vm_internal.h"
#include "vmapi_int.h"

// Moves component state through one host callback, which sits on the instance for the length of a
// single save or restore and is cleared by `forget`. Both entry points run script handlers, and
// those come back in through `vmapi_serial_sv`, so host code and script share the same callback
// and the same `ask`. A restore reads in the order a save writes: type and layout first, then the
// group. Text from the callback waits in the instance's returned buffers and lasts only until the
// next `ask`, so it has to be taken at once.
enum : i64 {
    SV_BEGIN = 0, SV_END = 1, SV_INTEGER = 2, SV_UNSIGNED = 3, SV_TEXT = 6,
    SV_ENTER = 10, SV_LEAVE = 11, SV_RINT = 12, SV_RUINT = 13, SV_RREAL = 14, SV_RBOOL = 15, SV_RTEXT = 16,
    SV_HAS = 17, SV_RETYPED = 18,
};

// Makes `in` the current instance for the call and then puts the previous one back. Returned
// buffers are freed before the callback, not after it, so a text answer is still there for the
// caller. `answer` reads 0 when the callback leaves the field alone.
static i64 ask(ZirkvmInstance *in, i64 op, const char *name, u64 len, u64 a, u64 b, u64 *answer) {
    ZirkvmSerialRecord r = {name, len, a, b, 0};
    ZirkvmInstance *prev = vmapi_set_current(in);
    vmapi_free_returned(in);
    i64 res = in->serial_fn(in->serial_user, op, &r);
    vmapi_set_current(prev);
    if (answer) *answer = r.answer;
    return res;
}

static i64 ask_named(ZirkvmInstance *in, i64 op, const char *name) {
    return ask(in, op, name, strlen(name), 0, 0, nullptr);
}

static void forget(ZirkvmInstance *in) {
    vmapi_free_returned(in);
    in->serial_fn = nullptr;
    in->serial_user = nullptr;
}

// A handle holds the slot in its low 32 bits and the generation in its high 32: 0x300000005 is
// slot 5 at generation 3. Generation 0 is refused, so a bare slot number never passes.
static bool valid(const ZirkvmInstance *in, u64 h) {
    if (h <= 0xFFFFFFFFull || !in->components || !in->vm) return false;
    u32 slot = static_cast<u32>(h & 0xFFFFFFFFull);
    return slot < in->slot_count && in->slots[slot].generation == static_cast<u32>(h >> 32);
}

// Answers 1 for a bad handle, 2 when busy, 4 when the `__save` call fails and 3 when it returns
// nonzero. A component without `__save` still gets its type, its layout and an empty group. With a
// null `fn` the handler runs, but its serial calls answer 0.
extern "C" int32_t __zirkvm_save(ZirkvmInstance *in, uint64_t h, void *user, ZirkvmWriteFn fn) {
    if (!in) return 1;
    if (vmapi_busy(in)) return 2;
    if (!valid(in, h)) return 1;
    const ComponentSlot *s = &in->slots[h & 0xFFFFFFFFull];
    const TacComponentDesc *d = &in->module->components[s->component];
    u64 obj = s->object;
    i32 save = vmapi_handler(in, s->component, "__save", 6);
    in->serial_user = user;
    in->serial_fn = fn;
    if (fn) {
        ask(in, SV_TEXT, "type", 4, reinterpret_cast<u64>(d->name), d->name_len, nullptr);
        ask(in, SV_UNSIGNED, "layout", 6, d->vars_hash, 0, nullptr);
        ask_named(in, SV_BEGIN, "vars");
    }
    u64 r = 0;
    bool ok = true;
    if (save >= 0) ok = vmapi_handler_call(in, static_cast<u32>(save), &obj, 1, false, &r);
    // Sent after a failed `__save` too, so the group opened above is closed either way.
    if (fn) ask(in, SV_END, "", 0, 0, 0, nullptr);
    forget(in);
    if (!ok) return 4;
    return save >= 0 && r != 0 ? 3 : 0;
}

static void free_diags(ZirkvmInstance *in) {
    for (u32 i = 0; i < in->diag_count; i++) {
        free(in->diags[i].message);
        free(in->diags[i].file);
    }
    in->diag_count = 0;
}

// Despawns a restored object again; the crashed flag tells of the restore,
// not of the object's end.
static void drop_restored(ZirkvmInstance *in, u64 h) {
    u8 crashed = in->crashed;
    __zirkvm_despawn(in, h);
    in->crashed = crashed;
}

extern "C" int64_t __zirkvm_restore(ZirkvmInstance *in, void *user, ZirkvmWriteFn fn) {
    if (!in) return -1;
    if (vmapi_busy(in)) return -5;
    if (!in->module) return -1;
    free_diags(in);
    in->serial_user = user;
    in->serial_fn = fn;
    char type[256];
    u32 type_len = 0;
    u64 saved_layout = 0;
    bool have = false;
    if (fn && ask_named(in, SV_RTEXT, "type") != 0) {
        if (in->returned_count && in->returned[0]) {
            i64 n = in->returned_len[0];
            // At most 255 bytes are kept, which leaves one for the terminator. The copy must come
            // before the layout is asked for, since that `ask` frees the returned text.
            type_len = static_cast<u32>(n > 255 ? 255 : n);
            memcpy(type, in->returned[0], type_len);
        }
        type[type_len] = 0;
        have = ask(in, SV_RUINT, "layout", 6, 0, 0, &saved_layout) != 0;
    }
    // A missing callback, type or layout ends here, before anything is spawned.
    if (!have) {
        forget(in);
        return -3;
    }
    i64 h = __zirkvm_spawn(in, type, type_len);
    if (h < 0) {
        forget(in);
        // Spawn numbers its failures differently: its -4 becomes -5, the busy answer above, and
        // its -3 becomes -4, because -3 here means an unusable stream.
        switch (h) {
        case -4: return -5;
        case -2: return -2;
        case -1: return -1;
        case -3: return -4;
        default: return -6;
        }
    }
    const ComponentSlot *s = &in->slots[static_cast<u64>(h) & 0xFFFFFFFFull];
    const TacComponentDesc *d = &in->module->components[s->component];
    u32 k = s->component;
    u64 obj = s->object;
    snprintf(in->restoring, sizeof in->restoring, "%.*s", static_cast<int>(d->name_len > 127 ? 127 : d->name_len), d->name);
    // No SV_LEAVE follows a refused SV_ENTER, since no group was entered.
    if (ask_named(in, SV_ENTER, "vars") == 0) {
        forget(in);
        drop_restored(in, static_cast<u64>(h));
        return -3;
    }
    i64 result = 0;
    i32 load = vmapi_handler(in, k, "__load", 6);
    if (load >= 0) {
        // The second argument tells `__load` whether the saved layout hash equals the type's
        // present one.
        u64 args[2] = {obj, saved_layout == d->vars_hash ? 1u : 0u};
        u64 r = 0;
        if (!vmapi_handler_call(in, static_cast<u32>(load), args, 2, false, &r)) result = -6;
        else if (r != 0) result = -3;
    }
    // Leaving comes before the result is looked at, so a failed load closes the group too. After
    // `forget`, serial calls made from `on_reload` answer 0.
    ask(in, SV_LEAVE, "", 0, 0, 0, nullptr);
    forget(in);
    if (result != 0) {
        drop_restored(in, static_cast<u64>(h));
        return result;
    }
    i32 reload = vmapi_handler(in, k, "on_reload", 9);
    if (reload >= 0 && !vmapi_handler_call(in, static_cast<u32>(reload), &obj, 1, false, nullptr)) {
        drop_restored(in, static_cast<u64>(h));
        return -6;
    }
    return h;
}

u64 vmapi_serial_sv(ZirkvmInstance *in, VmState *vm, const u64 *args, u32 argc) {
    if (argc < 5 || !in->serial_fn) return 0;
    i64 op = static_cast<i64>(args[0]);
    const char *name = reinterpret_cast<const char *>(args[1]);
    u64 len = name ? args[2] : 0;
    u64 a = args[3], b = args[4];
    if ((op >= SV_BEGIN && op <= SV_TEXT) || (op >= SV_ENTER && op <= SV_RTEXT)) {
        u64 answer = 0;
        i64 r = ask(in, op, name, len, a, b, &answer);
        // For the read operations `a` is the address to fill, or 0 to test for the name alone.
        // When the callback answers 0 nothing is written, and the variable keeps what it held.
        if (r != 0 && a != 0 && op >= SV_RINT) {
            if (op <= SV_RREAL) {
                memcpy(reinterpret_cast<void *>(a), &answer, 8);
            } else if (op == SV_RBOOL) {
                *reinterpret_cast<u8 *>(a) = answer != 0 ? 1 : 0;
            } else {
                StringDesc *sd = reinterpret_cast<StringDesc *>(a);
                zirk_vm_string_drop(vm, sd);
                bool got = in->returned_count && in->returned[0];
                if (!vmapi_new_string(vm, got ? in->returned[0] : "", got ? in->returned_len[0] : 0, sd)) {
                    vmapi_free_returned(in);
                    vm_error(vm, "out of memory");
                    return 0;
                }
                vmapi_free_returned(in);
            }
        }
        return static_cast<u64>(r);
    }
    if (op == SV_HAS) {
        // A saved group counts as present; it is left at once, as the question must not leave the
        // reader inside it.
        if (ask(in, SV_ENTER, name, len, 0, 0, nullptr) != 0) {
            ask(in, SV_LEAVE, "", 0, 0, 0, nullptr);
            return 1;
        }
        // Op 13 is not asked: a name saved only as an unsigned is not present.
        const i64 reads[4] = {SV_RINT, SV_RREAL, SV_RBOOL, SV_RTEXT};
        for (u32 i = 0; i < 4; i++) {
            i64 r = ask(in, reads[i], name, len, 0, 0, nullptr);
            vmapi_free_returned(in);
            if (r != 0) return 1;
        }
        return 0;
    }
    if (op == SV_RETYPED) {
        // The name is cut to 300 bytes and `restoring` was filled with at most 127, so the whole
        // message fits.
        char msg[700];
        snprintf(msg, sizeof msg, "var '%.*s' of '%s' was saved as another type: it keeps its initializer",
                 static_cast<int>(len > 300 ? 300 : len), name ? name : "", in->restoring);
        vmapi_store_text(in, DIAG_WARNING, ZIRKVM_STAGE_COMPILE, "", 0, 0, msg);
        return 1;
    }
    return 0;
}
