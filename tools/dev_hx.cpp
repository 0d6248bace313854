// zirk-dev hx --mode 0|1|2 TYPE FILE.zirk: the host-exchange plan of one type
// written as a Zirk type (named types are those of the checked FILE), and its
// glue text: the readers and writers, one read, one write and the storing of
// a call's result at slot base 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/check.h"
#include "dev.h"
#include "front/regions.h"
#include "lower/hx.h"

// The lengths are compared first, so memcmp never reads past the shorter name and neither name
// needs a terminating NUL.
static bool name_is(const char *a, u32 al, const char *b, u32 bl) { return al == bl && memcmp(a, b, al) == 0; }

// Names resolve among the module's own structs, enums and tagged unions.
static bool lookup(void *, AstModule *m, const char *name, u32 len, AstStruct **os, AstEnum **oe, AstTagged **ot,
                   AstModule **om, char *text, u32 cap, char *err, u32 err_cap) {
    *om = m;
    // The out pointers are read as well as written: the caller must pass them null, since a struct
    // match is what keeps the enum and tagged loops from running. Structs therefore win over
    // enums, and enums over tagged unions; within one list the last match stays.
    for (AstStruct *s = m->structs; s; s = s->next)
        if (name_is(s->name, s->name_len, name, len)) *os = s;
    for (AstEnum *e = m->enums; e && !*os; e = e->next)
        if (name_is(e->name, e->name_len, name, len)) *oe = e;
    for (AstTagged *t = m->tagged; t && !*os && !*oe; t = t->next)
        if (name_is(t->name, t->name_len, name, len)) *ot = t;
    if (!*os && !*oe && !*ot) {
        if (err_cap) snprintf(err, err_cap, "'%.*s' names no struct, enum or tagged union here", static_cast<int>(len), name);
        return false;
    }
    // The name is cut to fit cap, terminator included.
    snprintf(text, cap, "%.*s", static_cast<int>(len), name);
    return true;
}

// Indexed directly by the plan's kind, so the order here must follow that enumeration's values.
static const char *const k_kinds[] = {"void", "bool", "integer", "enum", "f32", "f64", "string", "struct",
                                      "tagged union", "array", "optional", "T or E"};

int dev_hx(int argc, char **argv) {
    const char *mode_text = nullptr, *type = nullptr, *path = nullptr;
    // A third positional argument clears both type and path and ends the loop, which sends the
    // call to the usage message below.
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--mode") == 0 && i + 1 < argc) mode_text = argv[++i];
        else if (!type) type = argv[i];
        else if (!path) path = argv[i];
        else path = nullptr, type = nullptr, i = argc;
    }
    // Exactly one character from '0' to '2' passes, so the subtraction below yields 0, 1 or 2.
    if (!mode_text || !type || !path || strlen(mode_text) != 1 || mode_text[0] < '0' || mode_text[0] > '2') {
        fprintf(stderr, "usage: zirk-dev hx --mode 0|1|2 TYPE FILE.zirk\n");
        return 2;
    }
    i32 mode = mode_text[0] - '0';
    DevSource src;
    char *text;
    AstModule *m;
    if (!dev_open_checked(path, "hx", &src, &text, &m)) return 2;
    int rc = 1;
    // Opening can succeed with a null module; rc then stays 1 and only the cleanup runs.
    if (m) {
        // The type is read as the result of a declaration of its own.
        size_t tl = strlen(type);
        // The text around the type takes 21 bytes and the NUL one more, so 64 spare bytes are
        // enough.
        char *probe = static_cast<char *>(malloc(tl + 64));
        AstModule *pm = nullptr;
        if (probe) {
            snprintf(probe, tl + 64, "fn __hx_probe() -> %s;\n", type);
            pm = zirk_parse_source(src.arena, probe, strlen(probe), "<type>", zirk_diag_render_fn, &src.opts);
        }
        if (pm && pm->fns) {
            char err[256];
            // The probe is only parsed, not checked: passing m makes lookup search FILE's
            // declarations for the names it uses.
            HxPlan *p = zirk_hx_plan(src.arena, lookup, nullptr, m, pm->fns->result, err, sizeof err);
            if (!p) {
                fprintf(stderr, "zirk-dev hx: '%s' does not cross: %s\n", type, err);
            } else {
                printf("plan %s: %s, i64 slots %u, string slots %u, param flat %u, result flat %u\n", p->type_text,
                       k_kinds[p->kind], p->i64_count, p->str_count, zirk_hx_param_flat(p), zirk_hx_result_flat(p));
                HxBuffer b;
                // Zeroed so that text is null and oom false before the first write.
                memset(&b, 0, sizeof b);
                const char *host = mode == 1 ? "__hx_" : "host";
                u32 counter = 1;
                // Must come before the emit call, as the text is printed in the order it is
                // appended.
                if (mode == 1) zirk_hx_float_helpers(&b, host);
                zirk_hx_emit(&b, p, mode, "__hx_", host, &counter);
                zirk_hx_printf(&b, "read: ");
                zirk_hx_read(&b, p, mode, "__hx_", host, "0", "0");
                zirk_hx_printf(&b, "\nwrite: ");
                zirk_hx_write(&b, p, mode, "__hx_", host, "v", "0", "0");
                zirk_hx_printf(&b, "\nresult:\n");
                zirk_hx_write_result(&b, p, mode, "__hx_", host, "f()", "0", "0");
                // Running out of memory is tested once, after all the writers; the glue text is
                // then dropped whole and rc stays 1, though the plan line has already been
                // printed.
                if (b.oom) fprintf(stderr, "zirk-dev hx: out of memory\n");
                else {
                    fputs(b.text ? b.text : "", stdout);
                    rc = 0;
                }
                free(b.text);
            }
        }
        free(probe);
    }
    // A failed flush turns a successful run into exit code 1, so lost output is not reported as
    // success.
    if (fflush(stdout) != 0) rc = 1;
    zirk_arena_destroy(src.arena);
    free(text);
    return rc;
}
