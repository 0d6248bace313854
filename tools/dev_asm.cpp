// zirk-dev asm FILE [--mode 0|1]: the machine code of every #bytecode
// function and code blob of a file, as the x86-64 assembler gives it.
//
// A file with a #bytecode region is read whole, through its regions. A file
// without region markers is read as one #bytecode region, which keeps bare
// instruction lists handy for tests: a parser in bytecode mode, whose function
// bodies are instruction lists, with @bits and @org read before each function
// the way the region merge reads them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dev.h"
#include "front/asm_x64.h"
#include "front/name_index.h"
#include "front/parser.h"
#include "front/regions.h"

int dev_asm(int argc, char **argv);

static const char k_usage[] =
    "usage: zirk-dev asm FILE [--mode 0|1]\n"
    "  Assembles every #bytecode function and code blob of FILE (a file without\n"
    "  region markers is read as one #bytecode region) for Win64 (mode 0, the\n"
    "  default) or System V\n"
    "  (mode 1) and prints, per function in file order:\n"
    "    NAME<TAB>HEX              the machine code, lowercase hex without spaces\n"
    "    '  reloc OFFSET INDEX FN' for each relocation: the 4-byte field at byte\n"
    "                              OFFSET (decimal) takes the displacement from the\n"
    "                              field's end to function FN, INDEX in the file's\n"
    "                              function list counting from 0\n"
    "    '  label OFFSET NAME'     for each label of a code blob, its byte offset\n"
    "                              from the blob's start (@org not added)\n"
    "  Assembler errors are rendered as diagnostics on standard error; the exit\n"
    "  status is then 1 (2 for a usage error or an unreadable file).\n";

struct FnList {
    AstFn **items;
    u32 count;
    NameIndex callable;  // the functions a call may name: items entries by name
};

// Indexes the functions that are no code blob and no stub, the first of each
// name kept; false when the arena fails.
static bool index_callable(ZirkArena *arena, FnList *list) {
    list->callable = NameIndex{};
    for (u32 i = 0; i < list->count; i++) {
        AstFn *fn = list->items[i];
        if (fn->blob_bits || fn->is_stub) continue;
        if (!zirk_name_add(arena, &list->callable, fn->name, fn->name_len, &list->items[i])) return false;
    }
    return true;
}

// The resolver the type checker gives the assembler: the position of the
// first function of that name that is not a code blob.
static i32 lookup(void *user, const char *name, u32 len) {
    const FnList *list = static_cast<const FnList *>(user);
    AstFn **at = static_cast<AstFn **>(zirk_name_find(&list->callable, name, len));
    return at ? (i32)(at - list->items) : -1;
}

// One `(number)` after @bits or @org, with an optional minus sign.
static i64 attr_number(Parser *p) {
    zp::expect(p, TOK_LPAREN, "expected '(' after the attribute");
    bool neg = false;
    if (p->tok.kind == TOK_MINUS && !p->stopped) {
        neg = true;
        zp::advance(p);
    }
    i64 v = 0;
    if (p->tok.kind != TOK_INT_LIT) {
        if (!p->stopped) zp::error(p, "expected a number");
    } else {
        v = zp::parse_int_literal(p, p->tok.text, p->tok.len);
        zp::advance(p);
    }
    zp::expect(p, TOK_RPAREN, "expected ')'");
    return neg ? (i64)(0 - (u64)v) : v;
}

// The functions of a #bytecode region, in order; count 0 and false after a
// syntax error (reported).
static bool read_region(Parser *p, ZirkArena *arena, FnList *out) {
    u32 cap = 16;
    out->count = 0;
    out->items = zirk_arena_array<AstFn *>(arena, cap);
    if (!out->items) return false;
    while (p->tok.kind != TOK_EOF && !p->stopped) {
        bool has_bits = false, has_org = false;
        i64 bits = 0, org = 0;
        while (p->tok.kind == TOK_AT && !p->stopped) {
            zp::advance(p);
            bool is_bits = zp::tok_is_word(p, "bits"), is_org = zp::tok_is_word(p, "org");
            if (!is_bits && !is_org) {
                zp::error(p, "a #bytecode region takes @bits(16|32) and @org(address) before a function");
                break;
            }
            zp::advance(p);
            i64 v = attr_number(p);
            if (p->stopped) break;
            if (is_bits && v != 16 && v != 32) {
                zp::error(p, "@bits is 16 or 32 (a code blob's start mode); bits(64) inside the body "
                             "switches to 64-bit");
                break;
            }
            if (is_bits) {
                has_bits = true;
                bits = v;
            } else {
                has_org = true;
                org = v;
            }
        }
        if (p->stopped) break;
        if ((has_bits || has_org) && p->tok.kind == TOK_EOF) {
            zp::error(p, "@bits/@org must be followed by a function");
            break;
        }
        bool is_pub = p->tok.kind == TOK_PUB;
        if (is_pub) zp::advance(p);
        if (p->tok.kind != TOK_FN) {
            zp::error(p, "a #bytecode region holds functions: [pub] fn name(params) { instructions }");
            break;
        }
        SrcLoc at = p->tok.loc;
        AstFn *fn = zp::parse_fn_decl(p, is_pub, false);
        if (p->stopped || !fn) break;
        if (has_org && !has_bits) {
            zp::fail_at(p, at, "@org needs @bits: it gives a code blob's run address");
            break;
        }
        fn->blob_bits = has_bits ? (u32)bits : 0;
        fn->has_org = has_org;
        fn->org = org;
        if (out->count == cap) {
            AstFn **grown = static_cast<AstFn **>(zirk_arena_realloc(
                arena, out->items, cap * sizeof(AstFn *), cap * 2 * sizeof(AstFn *), alignof(AstFn *)));
            if (!grown) {
                zp::out_of_memory(p);
                break;
            }
            out->items = grown;
            cap *= 2;
        }
        out->items[out->count++] = fn;
    }
    return !p->failed;
}

static void print_fn(const AstFn *fn, const FnList *list, const u8 *code, u32 len,
                     const AsmReloc *relocs, u32 nrel) {
    if (fn->receiver) printf("%.*s.", (int)fn->receiver_len, fn->receiver);
    printf("%.*s\t", (int)fn->name_len, fn->name);
    for (u32 i = 0; i < len; i++) printf("%02x", code[i]);
    putchar('\n');
    for (u32 i = 0; i < nrel; i++) {
        const AstFn *target = relocs[i].fn_index < list->count ? list->items[relocs[i].fn_index] : nullptr;
        printf("  reloc %u %u %.*s\n", relocs[i].offset, relocs[i].fn_index,
               target ? (int)target->name_len : 1, target ? target->name : "?");
    }
    if (!fn->blob_bits) return;
    for (u32 i = 0; i < fn->asm_count; i++) {
        const AsmInstr *ins = &fn->asm_[i];
        if (ins->mnemonic_len != 5 || memcmp(ins->mnemonic, "label", 5) != 0) continue;
        const AsmOperand *op = &ins->operands[0];
        i64 off = -1;
        if (asm_x64_blob_label_offset(fn, op->name, op->name_len, &off, nullptr, nullptr) && off >= 0)
            printf("  label %lld %.*s\n", (long long)off, (int)op->name_len, op->name);
    }
}

int dev_asm(int argc, char **argv) {
    const char *path = nullptr;
    u32 mode = ASM_ABI_WIN64;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--mode") == 0 && i + 1 < argc &&
            (strcmp(argv[i + 1], "0") == 0 || strcmp(argv[i + 1], "1") == 0)) {
            mode = argv[++i][0] == '1' ? ASM_ABI_SYSV : ASM_ABI_WIN64;
        } else if (!path && argv[i][0] != '-') {
            path = argv[i];
        } else {
            path = nullptr;
            break;
        }
    }
    if (!path) {
        fputs(k_usage, stderr);
        return 2;
    }
    u64 len = 0;
    char *text = dev_read_file(path, &len);
    if (!text) return 2;
    DevSource src;
    if (!dev_source_open(&src, path, text, len, "read")) {
        free(text);
        return 2;
    }
    ZirkArena *arena = src.arena;
    ZirkScanner *scanner = src.scanner;
    DiagRenderOptions &opts = src.opts;

    FnList list;
    bool ok;
    SourceText st{path, text, len};
    SourceRegions regions;
    bool has_bytecode = false;
    if (zirk_split_regions(&st, &regions, nullptr, nullptr) == 0)
        for (u32 i = 0; i < regions.count; i++) has_bytecode |= regions.regions[i].kind == REGION_BYTECODE;
    if (has_bytecode) {
        // Function positions count the module's whole function list, as the
        // type checker's resolver does.
        AstModule *m = zirk_parse_source(arena, text, len, path, zirk_diag_render_fn, &opts);
        ok = m != nullptr;
        list.count = 0;
        for (AstFn *f = m ? m->fns : nullptr; f; f = f->next) list.count++;
        list.items = zirk_arena_array<AstFn *>(arena, list.count ? list.count : 1);
        if (!list.items) ok = false;
        u32 n = 0;
        for (AstFn *f = ok ? m->fns : nullptr; f; f = f->next) list.items[n++] = f;
    } else {
        Parser p;
        zp::parser_init(&p, arena, scanner, zirk_diag_render_fn, &opts);
        p.bytecode_mode = true;
        ok = read_region(&p, arena, &list);
    }
    if (ok && !index_callable(arena, &list)) {
        fprintf(stderr, "zirk-dev: %s\n", zirk_arena_oom_message());
        ok = false;
    }
    bool failed = !ok;
    for (u32 i = 0; ok && i < list.count; i++) {
        if (!list.items[i]->is_bytecode) continue;
        u8 *code = nullptr;
        u32 code_len = 0;
        AsmReloc *relocs = nullptr;
        u32 nrel = 0;
        if (asm_x64_encode(arena, list.items[i], mode, lookup, &list, &code, &code_len, &relocs, &nrel,
                           zirk_diag_render_fn, &opts))
            print_fn(list.items[i], &list, code, code_len, relocs, nrel);
        else
            failed = true;  // reported, or the encoder could not be allocated
    }
    zirk_arena_destroy(arena);
    free(text);
    if (fflush(stdout) != 0) return 1;
    return failed ? 1 : 0;
}
