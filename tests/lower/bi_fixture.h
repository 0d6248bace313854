// A module parsed and checked from source for the lowering tests of
// builtins, vectors, fingerprints and the analyses: lowered into a
// TacModule, or only its type tables filled into a LowerContext.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "check/check.h"
#include "front/regions.h"
#include "lower/lower_ctx.h"

struct BiModule {
    enum Mode { LOWER, TABLES, CHECK };
    ZirkArena *arena = nullptr;
    AstModule *ast = nullptr;
    TacModule *m = nullptr;
    LowerContext c;
    std::string text;
    std::vector<std::string> errors;  // severity-2 messages, as "LINE:COL message" when `at` is set
    bool at = false;

    BiModule(const std::string &src, Mode mode, bool with_positions = false) : text(src), at(with_positions) {
        arena = zirk_arena_create(1 << 20);
        memset(&c, 0, sizeof c);
        ast = zirk_parse_source(arena, text.data(), text.size(), "t.zirk", collect, this);
        if (!ast || !zirk_typecheck(arena, ast, collect, this) || !errors.empty()) {
            ast = nullptr;
            return;
        }
        if (mode == LOWER) m = zirk_lower(arena, ast, collect, this);
        if (mode != TABLES) return;
        c.arena = arena;
        c.ast = ast;
        c.module = tac_module_create(arena);
        lwr_fill_type_tables(&c);
        lwr_compute_type_layouts(&c);
        lwr_fill_op_tables(&c);
        lwr_compute_managed(&c);
    }
    ~BiModule() { zirk_arena_destroy(arena); }
    BiModule(const BiModule &) = delete;
    BiModule &operator=(const BiModule &) = delete;

    static void collect(const Diagnostic *d, void *user) {
        BiModule *b = static_cast<BiModule *>(user);
        if (d->severity != 2) return;
        if (b->at) b->errors.push_back(std::to_string(d->loc.line) + ":" + std::to_string(d->loc.col) + " " + d->message);
        else b->errors.push_back(d->message);
    }
    std::string all() const {
        std::string s;
        for (const std::string &e : errors) s += e + "\n";
        return s;
    }
    AstFn *decl(const char *name) const {
        for (AstFn *d = ast ? ast->fns : nullptr; d; d = d->next)
            if (d->name_len == strlen(name) && memcmp(d->name, name, d->name_len) == 0) return d;
        return nullptr;
    }
};
