// Helpers the checker tests share: parsing a source text and checking it as
// a one-module program, with every diagnostic collected as
// "line:col: message" (warnings and notes marked as such).
#pragma once

#include <string>
#include <vector>

#include "check/check.h"
#include "front/arena.h"
#include "front/regions.h"

namespace {

inline void collect_diag(const Diagnostic *d, void *user) {
    auto *out = static_cast<std::vector<std::string> *>(user);
    std::string kind = d->severity == DIAG_WARNING ? "warning: " : d->severity == DIAG_NOTE ? "note: " : "";
    out->push_back(std::to_string(d->loc.line) + ":" + std::to_string(d->loc.col) + ": " + kind + d->message);
    if (d->note) out->push_back(std::string("  hint: ") + d->note);
}

// One check of a source text; the arena lives as long as the record.
struct Checked {
    std::string text;  // the tree points into it
    ZirkArena *arena = nullptr;
    AstModule *module = nullptr;
    bool parsed = false;
    bool ok = false;
    std::vector<std::string> diags;    // parse and check diagnostics, in order
    std::vector<std::string> errors;   // the errors alone, without hints

    explicit Checked(const std::string &src) : text(src) {
        arena = zirk_arena_create(0);
        module = zirk_parse_source(arena, text.data(), text.size(), "t.zirk", collect_diag, &diags);
        parsed = module != nullptr;
        if (parsed) ok = zirk_typecheck(arena, module, collect_diag, &diags);
        for (const std::string &d : diags)
            if (d.rfind("  hint: ", 0) != 0 && d.find(": warning: ") == std::string::npos &&
                d.find(": note: ") == std::string::npos)
                errors.push_back(d);
    }
    ~Checked() { zirk_arena_destroy(arena); }
    Checked(const Checked &) = delete;
    Checked &operator=(const Checked &) = delete;

    bool has(const std::string &d) const {
        for (const std::string &x : diags)
            if (x == d) return true;
        return false;
    }
    std::string all() const {
        std::string s;
        for (const std::string &x : diags) s += x + "\n";
        return s;
    }
};

}  // namespace
