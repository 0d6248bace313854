// Link modules and platform libraries.
#include "links.h"

#include <cstdio>
#include <cstring>

#include "../front/scanner.h"
#include "../front/target.h"

namespace tc {

static bool is_target_value(const AstExpr *e) { return e && e->kind == EXPR_STRING && e->source == AST_STRING_TARGET; }
static bool is_plain_string(const AstExpr *e) { return e && e->kind == EXPR_STRING && e->source == AST_STRING_LITERAL; }

// Bounded by the parser's nesting limit; the depth guard keeps a hand-built
// tree from running away.
static bool target_cond_d(const AstExpr *e, u32 depth) {
    if (!e || depth > 256) return false;
    if (e->kind == EXPR_UNARY) return e->op == TOK_BANG && target_cond_d(e->operand, depth + 1);
    if (e->kind != EXPR_BINARY) return false;
    if (e->op == TOK_EQ || e->op == TOK_NE)
        return (is_target_value(e->lhs) && is_plain_string(e->rhs)) || (is_plain_string(e->lhs) && is_target_value(e->rhs));
    if (e->op == TOK_AND_AND || e->op == TOK_OR_OR) return target_cond_d(e->lhs, depth + 1) && target_cond_d(e->rhs, depth + 1);
    return false;
}

bool target_cond(const AstExpr *e) { return target_cond_d(e, 0); }

static bool selection_d(const AstStmt *chain, u32 depth) {
    if (depth > 256) return false;
    for (const AstStmt *st = chain; st; st = st->next) {
        switch (st->kind) {
        case STMT_IF:
            if (!target_cond(st->cond) || !selection_d(st->then, depth + 1)) return false;
            if (st->else_ && !selection_d(st->else_, depth + 1)) return false;
            break;
        case STMT_EMIT:
            if (st->emit_kind > EMIT_CONST && st->emit_kind != EMIT_LINK) return false;
            break;
        case STMT_BLOCK:
            if (!selection_d(st->stmts, depth + 1)) return false;
            break;
        default: return false;
        }
    }
    return true;
}

// A branch is a STMT_BLOCK, or a STMT_IF for `else if`: judged as a one-statement chain.
bool platform_selection(const AstStmt *chain) { return selection_d(chain, 0); }

static bool has(const char *s, u32 len, const char *word) {
    u32 wl = (u32)strlen(word);
    for (u32 i = 0; i + wl <= len; i++)
        if (memcmp(s + i, word, wl) == 0) return true;
    return false;
}

// The target a platform library belongs to, guessed from its name.
static const char *guess_target(const char *n, u32 len) {
    if (memchr(n, '\\', len) || (len >= 2 && n[1] == ':') || has(n, len, ".dll")) return "win64";
    if (has(n, len, ".dylib") || has(n, len, ".framework")) return "macos";
    if ((len == 7 && memcmp(n, "libobjc", 7) == 0) || (len == 9 && memcmp(n, "libSystem", 9) == 0)) return "macos";
    if (has(n, len, ".vxo") || (len >= 4 && memcmp(n, "vexo", 4) == 0)) return "vexo";
    for (u32 i = 0; i + 3 <= len; i++)
        if (memcmp(n + i, ".so", 3) == 0 && (i + 3 == len || n[i + 3] == '.')) return "linux";
    bool dot = memchr(n, '.', len) != nullptr;
    if (len >= 3 && memcmp(n, "lib", 3) == 0 && !dot) return "linux";
    if (dot || (len && n[0] == '/')) return "...";
    return "win64";
}

void platform_link_error(CheckState *s, SrcLoc at, const char *lib, u32 len, bool emitted) {
    if (!lib) return;
    int l = (int)(len > 200 ? 200 : len);
    tc_errorf(s, at,
              "'%.*s' is a platform library: link it inside `@zirk { if (@target == \"%s\") { @emit @link(\"%.*s\"); } }` "
              "and @emit the extern fns it binds there too; a %s in t1 or t2 is for a library every target has, named "
              "without an extension",
              l, lib, guess_target(lib, len), l, lib, emitted ? "@link emitted outside a @target branch" : "bare @link");
}

static void emitted_links_d(CheckState *s, const AstStmt *chain, u32 depth) {
    if (depth > 256) return;
    for (const AstStmt *st = chain; st; st = st->next) {
        switch (st->kind) {
        case STMT_IF:
            if (target_cond(st->cond)) break;
            emitted_links_d(s, st->then, depth + 1);
            emitted_links_d(s, st->else_, depth + 1);
            break;
        case STMT_BLOCK: emitted_links_d(s, st->stmts, depth + 1); break;
        case STMT_EMIT:
            if (st->emit_kind == EMIT_LINK && st->emit_info->emitted &&
                zirk_link_is_platform_library(static_cast<const char *>(st->emit_info->emitted), st->emit_info->emitted_len))
                platform_link_error(s, st->loc, static_cast<const char *>(st->emit_info->emitted), st->emit_info->emitted_len, true);
            break;
        default: break;
        }
    }
}

void check_emitted_links(CheckState *s, const AstStmt *chain) { emitted_links_d(s, chain, 0); }

}  // namespace tc
