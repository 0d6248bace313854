// Helpers the parser tests share: the diagnostic collector their parsers
// report to, and texts to compare trees and names with. Each test file gets
// its own copies (internal linkage), as with the helpers it defines itself.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "capture.h"
#include "front/ast_print.h"
#include "front/diag.h"

namespace {

// Diagnostic callback: appends "line:col: message" to the
// std::vector<std::string> behind `user`.
inline void collect(const Diagnostic *d, void *user) {
    auto *out = static_cast<std::vector<std::string> *>(user);
    out->push_back(std::to_string(d->loc.line) + ":" + std::to_string(d->loc.col) + ": " + d->message);
}

// A name or byte range as a string; "<null>" for none.
inline std::string txt(const char *s, u32 n) { return s ? std::string(s, n) : std::string("<null>"); }

// What a printer writes for a node.
inline std::string printed(void (*print)(const void *, FILE *), const void *node) {
    return capture_stream([&](FILE *f) { print(node, f); });
}

inline std::string type_str(const AstTypeRef *t) {
    return printed([](const void *n, FILE *f) { zirk_ast_dump_type(static_cast<const AstTypeRef *>(n), f); },
                   t);
}

inline std::string expr_str(const AstExpr *e) {
    return printed([](const void *n, FILE *f) { zirk_ast_dump_expr(static_cast<const AstExpr *>(n), f, 0); },
                   e);
}

// s written n times.
inline std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

}  // namespace
