// zirk-dev style: parses a whole source file and runs the style pass on it
// without an import lookup (as the type checker's module entry does), then
// prints the module as `parse FILE --dump` does, followed by the view tree
// of each of its components, so that the props a style inserted show.
//
//   style FILE   exit 0 when the file parsed and styled cleanly, 1 after
//                errors (diagnostics on stderr), 2 on usage or an
//                unreadable file
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dev.h"
#include "front/ast_print.h"
#include "front/regions.h"
#include "front/style.h"

static void indent(int depth) {
    for (int i = 0; i < depth; i++) fputs("  ", stdout);
}

static void print_nodes(const AstViewNode *n, int depth);

// One instantiation with its props, then its children and slot fills.
static void print_instance(const AstViewNode *n, int depth) {
    indent(depth);
    fwrite(n->name, 1, n->name_len, stdout);
    fputs(" {", stdout);
    for (u32 i = 0; i < n->prop_count; i++) {
        printf(" %.*s: ", (int)n->props[i].name_len, n->props[i].name);
        zirk_ast_dump_expr(n->props[i].value, stdout, depth);
        putchar(';');
    }
    if (!n->children && !n->slot_fill_count) {
        fputs(" }\n", stdout);
        return;
    }
    putchar('\n');
    print_nodes(n->children, depth + 1);
    for (u32 i = 0; i < n->slot_fill_count; i++) {
        indent(depth + 1);
        printf("slot %.*s {\n", (int)n->slot_fills[i].name_len, n->slot_fills[i].name);
        print_nodes(n->slot_fills[i].nodes, depth + 2);
        indent(depth + 1);
        fputs("}\n", stdout);
    }
    indent(depth);
    fputs("}\n", stdout);
}

// Nesting follows the tree (bounded by the parser's nesting guard); an
// else-if ladder is printed rung by rung in a loop.
static void print_nodes(const AstViewNode *n, int depth) {
    for (; n; n = n->next) {
        switch (n->kind) {
        case VIEW_INSTANCE: print_instance(n, depth); break;
        case VIEW_NAME:
            indent(depth);
            printf("%.*s;\n", (int)n->name_len, n->name);
            break;
        case VIEW_FOR:
            indent(depth);
            printf("for (%.*s in ", (int)n->var_name_len, n->var_name);
            zirk_ast_dump_expr(n->iter, stdout, depth);
            fputs(") {\n", stdout);
            print_nodes(n->body, depth + 1);
            indent(depth);
            fputs("}\n", stdout);
            break;
        case VIEW_IF: {
            indent(depth);
            const AstViewNode *rung = n;
            for (;;) {
                fputs("if (", stdout);
                zirk_ast_dump_expr(rung->cond, stdout, depth);
                fputs(") {\n", stdout);
                print_nodes(rung->then_nodes, depth + 1);
                indent(depth);
                const AstViewNode *rest = rung->else_nodes;
                if (rest && rest->kind == VIEW_IF && !rest->next) {
                    fputs("} else ", stdout);
                    rung = rest;
                    continue;
                }
                if (rest) {
                    fputs("} else {\n", stdout);
                    print_nodes(rest, depth + 1);
                    indent(depth);
                }
                fputs("}\n", stdout);
                break;
            }
            break;
        }
        default: break;
        }
    }
}

int dev_style(int argc, char **argv) {
    if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: zirk-dev style FILE\n");
        return 2;
    }
    const char *path = argv[1];
    u64 len = 0;
    char *text = dev_read_file(path, &len);
    if (!text) return 2;
    DevSource src;
    if (!dev_source_open(&src, path, text, len, "parse")) {
        free(text);
        return 2;
    }
    src.opts.style = 1;
    src.opts.color = dev_stderr_is_terminal();
    AstModule *m = zirk_parse_source(src.arena, text, len, path, zirk_diag_render_fn, &src.opts);
    int rc = 1;
    if (m && zirk_style_module(src.arena, m, nullptr, nullptr, zirk_diag_render_fn, &src.opts)) {
        rc = 0;
        zirk_ast_dump(m, stdout);
        for (const AstComponent *k = m->components; k; k = k->next) {
            if (!k->view) continue;
            printf("view of %.*s\n", (int)k->name_len, k->name);
            print_nodes(k->view, 1);
        }
    }
    if (fflush(stdout) != 0) rc = 1;
    zirk_arena_destroy(src.arena);
    free(text);
    return rc;
}
