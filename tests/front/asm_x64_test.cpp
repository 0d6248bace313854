/*
 * Tests the x64 assembler through asm_x64_encode, asm_x64_check and asm_x64_blob_label_offset, by
 * comparing bytes, error texts and columns, and by running the result. An Fn turns a line of
 * assembler text into the syntax tree the encoder takes, and assemble() turns the encoder's answer
 * into one string, either hex or an error, so that most tests are tables of text and expected
 * string. The running tests go through place() instead, which copies several encoded functions
 * into executable memory, patches the calls between them and hands back their entries. Names in
 * the tree point into the Fn's own text and its storage is the Fn's arena, so an Fn has to stay
 * alive and uncopied while its tree is in use.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "front/asm_x64.h"

namespace {

// ---------------------------------------------------------------------------
// Building functions

// Reads "mov(rax, [rbp - 8]); label(x)" into the AsmInstr records the parser
// makes of an instruction list. Every position is on line 1 at the byte's
// column, so a test can tell an instruction's position from an operand's.
struct Fn {
    // Holds fn, its parameter array and its instruction array, and is also what the tests pass to
    // the encoder for its output. The Fn owns it, so a copied Fn would destroy it twice; helpers
    // take an Fn by reference or pointer.
    ZirkArena *arena;
    AstFn *fn;
    // Mnemonics and operand names are stored as pointers into this string, so it must not change
    // once read() has run.
    std::string text;

    // With bits at 0 the text is a plain #bytecode function; 16 or 32 makes it a code blob that
    // starts in that mode. Parameter names are kept as pointers, not copied, so they have to
    // outlive the Fn, as string literals do.
    Fn(const char *src, std::initializer_list<const char *> params = {}, u32 bits = 0) : text(src) {
        arena = zirk_arena_create(0);
        fn = zirk_arena_new<AstFn>(arena);
        fn->loc = zirk_loc_in("t.zirk", 7, 1);
        fn->is_bytecode = 1;
        fn->blob_bits = bits;
        fn->param_count = (u32)params.size();
        // Asks for at least one element, so the arena never gets a request for an empty array;
        // param_count still says 0.
        fn->params = zirk_arena_array<AstParam>(arena, params.size() ? params.size() : 1);
        u32 i = 0;
        for (const char *p : params) {
            fn->params[i].name = p;
            fn->params[i++].name_len = (u32)strlen(p);
        }
        read();
    }
    ~Fn() { zirk_arena_destroy(arena); }

    // The flag is separate from the address, so that 0 and negative values count as real origins.
    // Call it before encoding.
    void org(i64 address) {
        fn->has_org = 1;
        fn->org = address;
    }

    // Turns a byte index into a one-based column: in "mov(rax, zz)" the z is byte 9, so an error
    // there ends in @10.
    SrcLoc at(size_t i) const { return zirk_loc_in("t.zirk", 1, (u32)i + 1); }
    static bool word(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }
    void space(size_t &i) const {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) i++;
    }
    // Base 0 lets the text use decimal and 0x forms. The value is parsed unsigned, so constants
    // with the top bit set keep their bits; the callers take off a minus sign first. Without a
    // digit at i nothing is consumed.
    i64 number(size_t &i) const {
        char *end = nullptr;
        u64 v = strtoull(text.c_str() + i, &end, 0);
        i = (size_t)(end - text.c_str());
        return (i64)v;
    }
    // The stored name has no terminating zero of its own; what follows it is the rest of the text,
    // so readers must go by name_len.
    void name(size_t &i, AsmOperand *op) const {
        op->name = text.c_str() + i;
        while (i < text.size() && word(text[i])) i++;
        op->name_len = (u32)(text.c_str() + i - op->name);
    }
    // Reads one operand starting at i and leaves i just behind it. The location is taken before
    // anything is consumed, so a memory operand is placed at its '[' and a negative number at its
    // sign: in "mov(rax, [cr0])" that is column 10, not the 11 of cr0.
    void operand(size_t &i, AsmOperand *op) const {
        op->loc = at(i);
        if (text[i] == '[') {
            op->kind = ASM_OPERAND_MEM;
            i++;
            space(i);
            name(i, op);
            space(i);
            // The displacement is optional. Without one, value keeps the 0 that read() cleared it
            // to.
            if (text[i] == '+' || text[i] == '-') {
                bool neg = text[i++] == '-';
                space(i);
                u64 d = (u64)number(i);
                // Negating in unsigned arithmetic avoids signed overflow at the extreme value; 0 -
                // 128 wraps and comes back as -128 after the cast.
                op->value = (i64)(neg ? 0 - d : d);
                space(i);
            }
            i++;  // ']'
        } else if (text[i] == '-' || (text[i] >= '0' && text[i] <= '9')) {
            bool neg = text[i] == '-';
            if (neg) i++;
            u64 v = (u64)number(i);
            op->kind = ASM_OPERAND_INT;
            op->value = (i64)(neg ? 0 - v : v);
        } else {
            // Whether the name is a register, a parameter, a label or a function is not decided
            // here; the encoder finds that out from the characters.
            op->kind = ASM_OPERAND_NAME;
            name(i, op);
        }
    }
    // Reads mnemonic, '(' , operands, ')' and an optional ';' until the text ends. There is no
    // syntax checking, so the text must be well formed: the skipped brackets are not compared, and
    // the operand loop ends at a ')' and nothing else.
    void read() {
        std::vector<AsmInstr> list;
        size_t i = 0;
        for (space(i); i < text.size(); space(i)) {
            AsmInstr ins;
            // Starts operand_count at 0 and clears the operand fields that operand() leaves alone,
            // such as the value of a plain name.
            memset(&ins, 0, sizeof ins);
            ins.loc = at(i);
            ins.mnemonic = text.c_str() + i;
            while (i < text.size() && word(text[i])) i++;
            ins.mnemonic_len = (u32)(text.c_str() + i - ins.mnemonic);
            i++;  // '('
            // An empty list, as in "label()", ends at once with no operands, which the error
            // tables rely on. Operands are written straight into the record's array without a
            // bound check, so a text must not hold more than the array takes; the longest list
            // used here has eight.
            for (space(i); text[i] != ')'; space(i)) {
                if (text[i] == ',') {
                    i++;
                    space(i);
                }
                operand(i, &ins.operands[ins.operand_count++]);
            }
            i++;  // ')'
            space(i);
            if (i < text.size() && text[i] == ';') i++;
            list.push_back(ins);
        }
        fn->asm_count = (u32)list.size();
        // The instructions are gathered in a vector first because their number is known only at
        // the end. As with the parameters, an empty text still gets a one-element array, and the
        // copy is skipped because there is nothing to take.
        fn->asm_ = zirk_arena_array<AsmInstr>(arena, list.size() ? list.size() : 1);
        if (!list.empty()) memcpy(fn->asm_, list.data(), list.size() * sizeof(AsmInstr));
    }
};

// Functions of the program, by name: f is index 3, g index 4.
i32 resolve_fg(void *, const char *name, u32 len) {
    // The length is compared before the character because the name is not zero-terminated. -1
    // means "no such function", which is how a name like zz ends up in the unknown-name error.
    if (len == 1 && name[0] == 'f') return 3;
    if (len == 1 && name[0] == 'g') return 4;
    return -1;
}

// The two vectors grow together in collect(), so the same index in both belongs to one report.
struct Diags {
    std::vector<std::string> messages;
    std::vector<SrcLoc> locs;
};

// The diagnostic callback, with a Diags as its user pointer. It copies the message into a string,
// so the text can be compared after the encoder has returned. Its expectations hold for every
// report that passes through it: errors without an attached note.
void collect(const Diagnostic *d, void *user) {
    Diags *ds = static_cast<Diags *>(user);
    EXPECT_EQ(d->severity, (u32)DIAG_ERROR);
    EXPECT_EQ(d->note, nullptr);
    ds->messages.push_back(d->message);
    ds->locs.push_back(d->loc);
}

// Two lower-case digits a byte, in memory order, so a little-endian 32-bit 1 reads "01000000".
// With n at 0 the pointer is not touched, so an empty blob gives "" whatever p is.
std::string hex(const u8 *p, u32 n) {
    std::string s;
    char b[4];
    for (u32 i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// The code as hex, or "error: MESSAGE @COLUMN" for the one error reported.
std::string assemble(Fn &f, u32 mode = ASM_ABI_WIN64, std::vector<AsmReloc> *relocs = nullptr) {
    Diags ds;
    u8 *code = nullptr;
    u32 len = 0;
    AsmReloc *rel = nullptr;
    u32 nrel = 0;
    bool ok = asm_x64_encode(f.arena, f.fn, mode, resolve_fg, nullptr, &code, &len, &rel, &nrel,
                             collect, &ds);
    if (!ok) {
        // A failed run has to give exactly one report. The expectation does not stop the function,
        // hence the separate test for an empty list before element 0 is read.
        EXPECT_EQ(ds.messages.size(), 1u);
        if (ds.messages.empty()) return "error without a report";
        return "error: " + ds.messages[0] + " @" + std::to_string(ds.locs[0].col);
    }
    EXPECT_TRUE(ds.messages.empty());
    EXPECT_EQ((uintptr_t)code % 16, 0u);
    // Copies the relocations out and replaces whatever an earlier call left in the caller's
    // vector.
    if (relocs) relocs->assign(rel, rel + nrel);
    return hex(code, len);
}

// ---------------------------------------------------------------------------
// Encodings

struct EncCase {
    const char *text;
    // bits(64) inside a blob's text can switch on to 64-bit code, which the rows with 64-bit blob
    // code use.
    u32 bits;          // 0: a #bytecode function; 16 or 32: a code blob
    // Spaces are there for the reader and are dropped before comparing. A #bytecode function gets
    // a closing c3 (ret) unless its last instruction already leaves, as jmp, ret, iretq and retfq
    // do; a label at the end brings the ret back. A blob gets none, so an empty one stays empty.
    const char *expect;
};

// The forms whose bytes the published encoding leaves a choice in, and the
// boundaries of the immediate and displacement forms. Every mnemonic is also
// compared with GNU as over the table in fixtures/asm (asm_gas_cli.sh).
TEST(AsmEncode, Forms) {
    // The immediate rows sit on the edge between forms. mov(rax, 1) fits the sign-extended 32-bit
    // form 48c7c0, but 0x80000000 would turn negative there and takes the 64-bit form 48b8.
    // add(ecx, 0xFFFFFFFF) is -1 at 32 bits, so the one-byte form 83c1ff does. Jumps count from
    // their own end: in "label(top); jne(top)" the jne is 6 bytes long, giving -6, or faffffff; in
    // 16-bit code jmp(x) to itself is 3 bytes, giving -3, or fdff. A base of rsp or r12 needs an
    // extra byte (24), and rbp or r13 an explicit zero displacement.
    static const EncCase cases[] = {
        {"", 0, "c3"},
        {"", 16, ""},
        {"mov(rax, 1)", 0, "48c7c001000000c3"},
        {"mov(rax, 0x100000000)", 0, "48b80000000001000000c3"},
        {"mov(rax, -1)", 0, "48c7c0ffffffffc3"},
        {"mov(rax, 0x80000000)", 0, "48b80000008000000000c3"},
        {"mov(eax, 0xFFFFFFFF)", 0, "b8ffffffffc3"},
        {"mov(eax, -2147483648)", 0, "b800000080c3"},
        {"mov(ax, -32768)", 0, "66b80080c3"},
        {"mov(al, -128)", 0, "b080c3"},
        {"mov(r9b, 255)", 0, "41b1ffc3"},
        {"mov(sil, al)", 0, "4088c6c3"},
        {"mov(al, sil)", 0, "4088f0c3"},
        {"mov(r8, rax)", 0, "4989c0c3"},
        {"add(rcx, 1)", 0, "4883c101c3"},
        {"add(ecx, 0xFFFFFFFF)", 0, "83c1ffc3"},
        {"add(cx, 300)", 0, "6681c12c01c3"},
        {"add(cx, 0xFF80)", 0, "6683c180c3"},
        {"add(rcx, 127)", 0, "4883c17fc3"},
        {"add(rcx, 128)", 0, "4881c180000000c3"},
        {"add(rcx, -2147483648)", 0, "4881c100000080c3"},
        {"sub(bl, 255)", 0, "80ebffc3"},
        {"shl(rax, 1)", 0, "48d1e0c3"},
        {"shl(eax, cl)", 0, "d3e0c3"},
        {"shl(rax, 0)", 0, "48c1e000c3"},
        {"sar(rax, 63)", 0, "48c1f83fc3"},
        {"push(5)", 0, "6a05c3"},
        {"push(-128)", 0, "6a80c3"},
        {"push(128)", 0, "6880000000c3"},
        {"push(r12)", 0, "4154c3"},
        {"pop(rbx)", 0, "5bc3"},
        {"mov(rax, [rsp])", 0, "488b0424c3"},
        {"mov(rax, [r12 + 8])", 0, "498b442408c3"},
        {"mov(rax, [rbp])", 0, "488b4500c3"},
        {"mov(rax, [r13])", 0, "498b4500c3"},
        {"mov(rax, [rbx - 128])", 0, "488b4380c3"},
        {"mov(rax, [rbx + 128])", 0, "488b8380000000c3"},
        {"mov(rax, [rbx - 2147483648])", 0, "488b8300000080c3"},
        {"mov(rax, [gs + 0x30])", 0, "65488b042530000000c3"},
        {"in(al, dx)", 0, "ecc3"},
        {"in(ax, 0x60)", 0, "66e560c3"},
        {"out(dx, eax)", 0, "efc3"},
        {"ltr(ax)", 0, "0f00d8c3"},
        {"jmp(rax)", 0, "ffe0"},
        {"call(r11)", 0, "41ffd3c3"},
        // Data, alignment and labels.
        {"db(-128, 255); dw(65535); dd(-1); dq(-1)", 16, "80ffffffffffffffffffffffffffffff"},
        {"nop(); align(4)", 16, "90909090"},
        {"align(1); align(4096)", 16, ""},
        {"label(top); jne(top)", 0, "0f85faffffffc3"},
        {"jmp(done); nop(); label(done)", 0, "e90100000090c3"},
        {"jmp(done); label(done); nop()", 0, "e90000000090c3"},
        {"label(end)", 0, "c3"},
        {"label(x); jmp(x)", 16, "e9fdff"},
        {"nop(); label(x); mov(eax, x)", 32, "90b801000000"},
        {"label(x); lea(eax, x)", 32, "8d0500000000"},
        {"label(x); lea(ax, x)", 16, "8d060000"},
        {"bits(64); lea(rax, x); label(x)", 32, "488d0500000000"},
        {"bits(64); mov(rax, [x + 2]); label(x)", 32, "488b0502000000"},
        {"bits(64); label(x); mov(rax, x)", 32, "48b80000000000000000"},
        {"mov(ax, [bp])", 16, "8b4600"},
        {"mov(ax, [bx])", 16, "8b07"},
        {"mov(ax, [si + 300])", 16, "8b842c01"},
        {"mov(ax, [di - 32768])", 16, "8b850080"},
        {"mov(ax, [bx + 65535])", 16, "8b87ffff"},
        {"mov(eax, [ebx])", 16, "67668b03"},
        {"mov(eax, [fs + 8])", 16, "6467668b042508000000"},
        {"mov(eax, [fs + 8])", 32, "648b042508000000"},
        {"push(ax); push(eax)", 16, "5066 50"},
        {"push(0x1234)", 16, "683412"},
        {"label(x); ljmp(8, x)", 16, "ea00000800"},
        {"label(x); ljmpl(8, x)", 16, "66ea0000000008 00"},
        {"lgdt([bx])", 16, "660f0117"},
        {"fxsave([rax])", 0, "480fae00c3"},
        {"clflushopt([rdi])", 0, "660fae3fc3"},
        {"lock_cmpxchg([gs + 16], rcx)", 0, "65f0480fb10c2510000000c3"},
        {"lock_xadd([rax], r8d)", 0, "f0440fc100c3"},
        {"xchg(rcx, rbx)", 0, "4887cbc3"},
        {"mov(ds, ax)", 0, "668ed8c3"},
        {"mov(ax, ds)", 0, "8cd8c3"},
        {"mov(rax, ds)", 0, "488cd8c3"},
        {"mov(cr8, rax)", 0, "440f22c0c3"},
        {"mov(cr0, eax)", 32, "0f22c0"},
        {"rdrand(r10w)", 0, "66410fc7f2c3"},
        {"iretq()", 0, "48cf"},
        {"retfq()", 0, "48cb"},
        {"ret()", 0, "c3"},
    };
    for (const EncCase &c : cases) {
        Fn f(c.text, {}, c.bits);
        std::string expect;
        for (const char *p = c.expect; *p; p++)
            if (*p != ' ') expect += *p;
        EXPECT_EQ(assemble(f), expect) << c.text << " (bits " << c.bits << ")";
    }
}

// Parameters stand for the registers the convention passes them in, sized by
// the other register of a two-register form, else 64-bit.
TEST(AsmEncode, ParametersByMode) {
    // The first four parameters are rcx, rdx, r8, r9 in the win64 column and rdi, rsi, rdx, rcx in
    // the sysv one. So mov(c, d) is mov r8, r9 in one and mov rdx, rcx in the other, and arg3
    // names the same register as d. In mov(eax, b) the parameter shrinks to edx or esi to match
    // eax.
    struct Case {
        const char *text;
        const char *win64;
        const char *sysv;
    } cases[] = {
        {"mov(rax, a)", "4889c8c3", "4889f8c3"},
        {"mov(eax, b)", "89d0c3", "89f0c3"},
        {"mov(c, d)", "4d89c8c3", "4889ca c3"},
        {"mov(rax, arg3)", "4c89c8c3", "4889c8c3"},
        {"mov(rax, [c + 8])", "498b4008c3", "488b4208c3"},
        {"mov(a, 1); mov(rax, a)", "48c7c1010000004889c8c3", "48c7c7010000004889f8c3"},
        {"ltr(a)", "0f00d9c3", "0f00dfc3"},
        {"push(c); pop(c)", "41504158c3", "525ac3"},
        {"shl(a, cl)", "48d3e1c3", "48d3e7c3"},
    };
    for (const Case &c : cases) {
        // The loop counter doubles as the mode argument: 0 is the Windows convention and 1 is
        // System V. The other loops over modes below rely on the same numbering.
        for (u32 mode = 0; mode < 2; mode++) {
            Fn f(c.text, {"a", "b", "c", "d", "e"});
            std::string expect;
            for (const char *p = mode ? c.sysv : c.win64; *p; p++)
                if (*p != ' ') expect += *p;
            EXPECT_EQ(assemble(f, mode), expect) << c.text << " mode " << mode;
        }
    }
    // A fifth parameter has no register name.
    Fn fifth("mov(rax, e)", {"a", "b", "c", "d", "e"});
    EXPECT_EQ(assemble(fifth),
              "error: 'e' is not a register, control register, parameter, label or function @10");
}

TEST(AsmEncode, FunctionRelocations) {
    // A reference to a function leaves four zero bytes and a relocation with the offset of those
    // bytes, not of the instruction. The call is at 0 with its field at 1, the jmp at 5 with its
    // field at 6, and the lea at 10 has three bytes before its field at 13.
    Fn f("call(f); jmp(g); lea(r9, f)", {});
    std::vector<AsmReloc> relocs;
    EXPECT_EQ(assemble(f, ASM_ABI_WIN64, &relocs), "e800000000e9000000004c8d0d00000000c3");
    ASSERT_EQ(relocs.size(), 3u);
    EXPECT_EQ(relocs[0].offset, 1u);
    EXPECT_EQ(relocs[0].fn_index, 3u);
    EXPECT_EQ(relocs[1].offset, 6u);
    EXPECT_EQ(relocs[1].fn_index, 4u);
    EXPECT_EQ(relocs[2].offset, 13u);
    EXPECT_EQ(relocs[2].fn_index, 3u);

    // Without relocation outputs, or without an arena, nothing is copied.
    Fn g("call(f); jmp(f)");
    // The odd starting values show that the outputs are really written: the run without an arena
    // still succeeds, but must reset them to null and 0.
    u8 *code = (u8 *)1;
    u32 len = 9;
    EXPECT_TRUE(asm_x64_encode(g.arena, g.fn, 0, resolve_fg, nullptr, &code, &len, nullptr, nullptr,
                               nullptr, nullptr));
    EXPECT_EQ(hex(code, len), "e800000000e900000000");
    EXPECT_TRUE(asm_x64_encode(nullptr, g.fn, 1, resolve_fg, nullptr, &code, &len, nullptr, nullptr,
                               nullptr, nullptr));
    EXPECT_EQ(code, nullptr);
    EXPECT_EQ(len, 0u);
    // Two runs on one function give the same bytes.
    EXPECT_EQ(assemble(f), assemble(f));
}

TEST(AsmEncode, Origin) {
    // A label's address is origin plus offset. The nop puts x at offset 1, so its address is
    // 0x7C01, and that value is written in 8, 2 and 4 bytes by the dq, the dw and the mov. In g
    // the 2 is added on top, giving 0x7C02, stored as 027c.
    Fn f("nop(); label(x); dq(x); dw(x); mov(eax, x)", {}, 16);
    f.org(0x7C00);
    EXPECT_EQ(assemble(f), "90017c000000000000017c66b8017c0000");
    Fn g("label(x); mov(ax, [x + 2])", {}, 16);
    g.org(0x7C00);
    EXPECT_EQ(assemble(g), "8b06027c");
    // A relative target ignores the origin.
    Fn h("jmp(x); label(x)", {}, 32);
    h.org(0x100000);
    EXPECT_EQ(assemble(h), "e900000000");
}

// ---------------------------------------------------------------------------
// Errors

struct ErrCase {
    const char *text;
    u32 bits;
    const char *expect;  // message and the column it is reported at
};

TEST(AsmErrors, Messages) {
    // The column is part of what is tested. Some complaints are placed at the instruction and
    // others at the operand: mov(al, 256) is refused at 1, where the mov starts, while db(1, 256)
    // is refused at 7, where the 256 stands. Changing the spacing of a row therefore changes its
    // expected column.
    static const ErrCase cases[] = {
        // Labels
        {"label()", 0, "label(name) takes one name @1"},
        {"nop(); label(1)", 0, "label(name) takes one name @8"},
        {"label(x, y)", 0, "label(name) takes one name @1"},
        {"label(rax)", 0, "label 'rax' has the name of a register or parameter @7"},
        {"label(a)", 0, "label 'a' has the name of a register or parameter @7"},
        {"label(arg2)", 0, "label 'arg2' has the name of a register or parameter @7"},
        {"label(cr3)", 0, "label 'cr3' has the name of a register or parameter @7"},
        {"label(gs)", 0, "label 'gs' has the name of a register or parameter @7"},
        {"label(x); nop(); label(x)", 0, "label 'x' is defined twice @24"},
        // Names and memory operands
        {"mov(rax, zz)", 0, "'zz' is not a register, control register, parameter, label or function @10"},
        {"mov(rax, [cr0])", 0,
         "'cr0': a memory operand's base is a register, a parameter, a label (in a blob), fs or gs @10"},
        {"mov(rax, [ds + 8])", 0,
         "'ds': a memory operand's base is a register, a parameter, a label (in a blob), fs or gs @10"},
        {"mov(rax, [f])", 0,
         "'f': a memory operand's base is a register, a parameter, a label (in a blob), fs or gs @10"},
        {"mov(rax, [eax])", 0,
         "'eax': a memory operand's base is a 64-bit register or a parameter (or fs, gs); the 16- and "
         "32-bit registers are a base in a code blob @10"},
        {"mov(al, [bl])", 16,
         "'bl': a memory operand's base is a 64-bit register or a parameter (or fs, gs); the 16- and "
         "32-bit registers are a base in a code blob @9"},
        {"label(x); mov(rax, [x])", 0, "a label as memory ([label]) is in a code blob only @20"},
        {"mov(rax, [rbx + 0x80000000])", 0, "displacement does not fit in 32 bits @10"},
        {"mov(rax, [fs - 2147483649])", 0, "displacement does not fit in 32 bits @10"},
        // Blobs and modes
        {"bits(64); call(f)", 32, "a code blob may not name a zirk function @11"},
        {"bits(64); mov(rax, arg0)", 32, "a code blob may not use arg0-arg3 (it makes no zirk call) @11"},
        {"bits(64); mov(rax, [arg1])", 32, "a code blob may not use arg0-arg3 (it makes no zirk call) @11"},
        {"mov(cr8, eax)", 32, "cr8 needs 64-bit code @1"},
        {"mov(rax, 1)", 32, "a 64-bit register, r8-r15, or spl/bpl/sil/dil is not available in 16- or 32-bit code @1"},
        {"mov(r8w, 1)", 16, "a 64-bit register, r8-r15, or spl/bpl/sil/dil is not available in 16- or 32-bit code @1"},
        {"mov(dil, 1)", 32, "a 64-bit register, r8-r15, or spl/bpl/sil/dil is not available in 16- or 32-bit code @1"},
        {"mov(eax, [r8])", 32, "r8-r15 is not a memory base in 16- or 32-bit code @1"},
        {"mov(eax, [r9d])", 16, "r8-r15 is not a memory base in 16- or 32-bit code @1"},
        {"mov(eax, [bx])", 32, "16-bit addressing (bx, si, di, bp) is only in 16-bit code @1"},
        {"bits(64); mov(rax, [ebx])", 16,
         "a 32-bit register is not a memory base in 64-bit code (use a 64-bit register) @11"},
        {"mov(eax, [rax])", 32, "a 64-bit register is not a memory base in 16- or 32-bit code @1"},
        {"mov(ax, [ax])", 16, "a 16-bit memory base is bx, si, di or bp @9"},
        {"mov(ax, [sp + 2])", 16, "a 16-bit memory base is bx, si, di or bp @9"},
        {"mov(ax, [bx + 65536])", 16, "displacement does not fit in 16 bits @9"},
        {"mov(ax, [bp - 32769])", 16, "displacement does not fit in 16 bits @9"},
        // Directives
        {"align(0)", 0, "align(n) pads with nop to a multiple of n bytes (1..4096) @1"},
        {"align(4097)", 0, "align(n) pads with nop to a multiple of n bytes (1..4096) @1"},
        {"align(rax)", 0, "align(n) pads with nop to a multiple of n bytes (1..4096) @1"},
        {"align()", 0, "align(n) pads with nop to a multiple of n bytes (1..4096) @1"},
        {"bits(8)", 16, "bits(16), bits(32) or bits(64) switches the mode @1"},
        {"bits(16, 32)", 16, "bits(16), bits(32) or bits(64) switches the mode @1"},
        {"bits(32)", 0, "bits(...) is only in a code blob (a @bits #bytecode function) @1"},
        {"db(1, 256)", 16, "the value does not fit in 1 byte @7"},
        {"db(-129)", 16, "the value does not fit in 1 byte @4"},
        {"dw(65536)", 16, "the value does not fit in 2 bytes @4"},
        {"dd(-2147483649)", 16, "the value does not fit in 4 bytes @4"},
        {"dd(4294967296)", 16, "the value does not fit in 4 bytes @4"},
        {"label(x); dq(x)", 0, "a label as a data value is in a code blob only @14"},
        {"db()", 16, "'db' does not take these operands @1"},
        {"dd(1, [bx])", 16, "'dd' does not take these operands @1"},
        {"mov(rax, eax)", 0, "'mov': the operands have different sizes @1"},
        {"xchg(al, bx)", 0, "'xchg': the operands have different sizes @1"},
        {"movq(rax, 1)", 0,
         "unknown instruction 'movq': #bytecode takes the instructions listed at "
         "https://zirk-lang.org/docs/regions/bytecode @1"},
        // Fixups
        {"jmp(far); nop(); align(4096); nop(); align(4096); nop(); align(4096); nop(); align(4096);"
         "nop(); align(4096); nop(); align(4096); nop(); align(4096); nop(); align(4096);"
         "nop(); align(4096); nop(); align(4096); label(far)",
         16, "a jump is too far for its displacement @1"},
        {"label(back); align(4096); nop(); align(4096); nop(); align(4096); nop(); align(4096);"
         "nop(); align(4096); nop(); align(4096); nop(); align(4096); nop(); align(4096); nop();"
         "align(4096); jne(back)",
         16, "a jump is too far for its displacement @185"},
        // Mnemonics
        {"mov(al, 256)", 0, "'mov': the immediate does not fit the register @1"},
        {"mov(al, -129)", 0, "'mov': the immediate does not fit the register @1"},
        {"mov(ax, 65536)", 0, "'mov': the immediate does not fit the register @1"},
        {"mov(ecx, 0x100000000)", 0, "'mov': the immediate does not fit the register @1"},
        {"add(rax, 0x80000000)", 0, "'add': the immediate does not fit @1"},
        {"cmp(bl, 256)", 0, "'cmp': the immediate does not fit @1"},
        {"or(cx, -32769)", 0, "'or': the immediate does not fit @1"},
        {"test(ecx, 0x100000000)", 0, "'test': the immediate does not fit @1"},
        {"push(0x80000000)", 0, "'push': the immediate does not fit @1"},
        {"push(65536)", 16, "'push': the immediate does not fit @1"},
        {"mov([rax], 1)", 0, "'mov': a store of an immediate has no size; move it to a register first @1"},
        {"label(x); mov(rax, x)", 0, "a label as a value is in a code blob only @11"},
        {"label(x); ljmp(8, x)", 0, "a far jump (ljmp/ljmpl) is in a code blob only @11"},
        {"bits(64); label(x); ljmpl(8, x)", 32, "ljmp/ljmpl is not available in 64-bit code @21"},
        {"label(x); ljmp(65536, x)", 16, "a far jump's selector is a 16-bit value @11"},
        {"label(x); ljmp(-1, x)", 16, "a far jump's selector is a 16-bit value @11"},
        {"in(al, 256)", 0, "'in': the port is dx or an 8-bit immediate (mov(dx, port) first) @1"},
        {"in(al, dl)", 0, "'in': the port is dx or an 8-bit immediate (mov(dx, port) first) @1"},
        {"out(-1, al)", 0, "'out': the port is dx or an 8-bit immediate (mov(dx, port) first) @1"},
        {"syscall()", 32, "'syscall' is a 64-bit instruction: not available in 16- or 32-bit code @1"},
        {"fxsave([ebx])", 32, "'fxsave' is a 64-bit instruction: not available in 16- or 32-bit code @1"},
        {"fxsave([rax])", 32, "a 64-bit register is not a memory base in 16- or 32-bit code @1"},
        {"pushfq()", 16, "'pushfq' is a 64-bit instruction: not available in 16- or 32-bit code @1"},
    };
    // The two long rows overflow a signed 16-bit displacement. In the first, ten steps of nop and
    // align put far at 40960, which is 40957 past the end of the 3-byte jmp and over the limit of
    // 32767. In the second, back is at 0 and the jne starts at 32768, so the distance from its end
    // is below -32768.
    for (const ErrCase &c : cases) {
        // The parameter a is what makes label(a) a clash. arg2 is refused as a label too, although
        // there is no third parameter.
        Fn f(c.text, {"a"}, c.bits);
        EXPECT_EQ(assemble(f), std::string("error: ") + c.expect) << c.text << " (bits " << c.bits << ")";
    }
}

// Forms a mnemonic does not have.
TEST(AsmErrors, OperandForms) {
    // Several rows are refused for one detail and not for the mnemonic. A shift count must stay
    // below the register's width, so 64, 32 and 8 fail for rax, eax and al, while sar(rax, 63)
    // encodes in the table above. push(eax) is refused in 64-bit code but encodes in a 16-bit
    // blob. f resolves to a function here, yet mov and je do not take one, unlike call, jmp and
    // lea.
    static const char *const cases[] = {
        "nop(1)",          "ret(rax)",         "mov(rax)",          "mov(rax, rbx, rcx)",
        "mov(cs, ax)",     "mov(ds, al)",      "mov(al, ds)",       "mov([rax], ds)",
        "mov(cr0, eax)",   "mov(eax, cr3)",    "mov(rax, f)",       "lea(al, [rax])",
        "lea(rax, rbx)",   "lea(rax, [fs + 0])", "lea(rax, 5)",     "push(eax)",
        "push(ax)",        "push([rax])",      "pop(5)",            "pop()",
        "add([rax], 1)",   "add(rax)",         "add(1, rax)",       "test(rax, [rbx])",
        "test([rax], 1)",  "shl(rax, 64)",     "shl(eax, 32)",      "shl(al, 8)",
        "shl(rax, -1)",    "shl(rax, bl)",     "shl(rax, a)",       "shl([rax], 1)",
        "inc([rax])",      "neg(5)",           "not()",             "rdrand(al)",
        "rdseed([rax])",   "jmp(5)",           "jmp([rax])",        "jmp(eax)",
        "call(ax)",        "jne(rax)",         "je(f)",             "jz()",
        "in(bl, dx)",      "in(rax, dx)",      "in(a, dx)",         "in(dx)",
        "out(dx, cx)",     "lgdt(rax)",        "lgdt([fs + 0])",    "invlpg()",
        "xchg(rax, 1)",    "xchg([rax], [rbx])", "lock_cmpxchg(rax, rbx)", "lock_xadd([rax], 1)",
        "ltr(eax)",        "ltr([rax])",       "ljmp(rax, 8)",        "cpuid(rax)",
    };
    for (const char *text : cases) {
        Fn f(text, {"a"}, 0);
        // The expected message is built from the characters before the '('. A row must therefore
        // begin with the mnemonic at fault, which also puts the error in column 1.
        std::string m(text, strchr(text, '(') - text);
        EXPECT_EQ(assemble(f), "error: '" + m + "' does not take these operands @1") << text;
    }
    // Far jumps take a label, calls no label, in 16-bit code too.
    Fn g("label(x); call(x)", {}, 16);
    EXPECT_EQ(assemble(g), "error: 'call' does not take these operands @11");
    // The 64-bit push is accepted, which shows that the refusals of push(eax) and push(ax) are
    // about size.
    Fn h("push(rax)", {}, 0);
    EXPECT_EQ(assemble(h), "50c3");
}

// Registers written above a parameter's read, in text order.
TEST(AsmErrors, ParameterOverwritten) {
    const char *win =
        "parameter 'a' arrives in rcx on Windows and UEFI, which an instruction above overwrites: "
        "read the parameters before writing their registers @";
    // The error is placed at the instruction that reads the parameter, column 14, not at the write
    // before it. On System V a is in rdi, so the same text is accepted there.
    Fn f("mov(rcx, 1); mov(rax, a)", {"a"});
    EXPECT_EQ(assemble(f, ASM_ABI_WIN64), std::string("error: ") + win + "14");
    EXPECT_EQ(assemble(f, ASM_ABI_SYSV), "48c7c1010000004889f8c3");
    Diags ds;
    // The check takes no mode because it covers both conventions. It still gives a single report,
    // for it stops at the first failure.
    EXPECT_FALSE(asm_x64_check(f.fn, resolve_fg, nullptr, collect, &ds));
    ASSERT_EQ(ds.messages.size(), 1u);

    // A call counts as overwriting the registers the callee may change. b is the third parameter
    // here, so it is r8 in one mode and rdx in the other, and both are lost.
    Fn g("call(f); mov(rax, b)", {"a", "x", "b"});
    EXPECT_EQ(assemble(g, ASM_ABI_WIN64),
              "error: parameter 'b' arrives in r8 on Windows and UEFI, which an instruction above "
              "overwrites: read the parameters before writing their registers @10");
    EXPECT_EQ(assemble(g, ASM_ABI_SYSV),
              "error: parameter 'b' arrives in rdx on Linux, macOS and Vexo, which an instruction "
              "above overwrites: read the parameters before writing their registers @10");

    struct Case {
        // A row fails in a mode when an earlier instruction writes the register of a parameter
        // that is read later. Implied writes count as well: cpuid changes ecx and edx, so Windows
        // loses a and b, while System V loses c (rdx) and keeps a and b in rdi and rsi. syscall
        // changes rcx, which is d on System V. A write through the parameter's own name is
        // accepted as intended, but one through arg0 is treated like a write to the bare register.
        const char *text;
        bool win64_ok;
        bool sysv_ok;
    } cases[] = {
        {"mov(a, 1); mov(rax, a)", true, true},       // through the parameter's own name
        {"mov(arg0, 1); mov(rax, a)", false, false},  // arg0 is a register name
        {"mov(rax, [a]); mov(ecx, 0); mov(rax, [a])", false, true},
        {"mov(rax, b); mov(rbx, a)", true, true},     // reads only
        {"cpuid(); mov(rax, a)", false, true},        // rcx in Windows
        {"cpuid(); mov(rax, b)", false, true},        // rdx, rsi
        {"cpuid(); mov(rax, c)", true, false},        // r8, rdx
        {"rdtsc(); mov(rax, b)", false, true},
        {"syscall(); mov(rax, d)", true, false},      // rcx is d's on System V
        {"rep_movsb(); mov(rax, a)", false, false},
        {"rep_stosq(); mov(rax, b)", true, true},     // rsi untouched
        {"rep_movsq(); mov(rax, b)", true, false},
        {"xchg(rbx, rdx); mov(rax, b)", false, true},
        {"lock_xadd([rax], r9); mov(rax, d)", false, true},
        {"lock_cmpxchg([rax], rbx); mov(rbx, a)", true, true},
        {"in(al, dx); mov(rbx, a)", true, true},      // writes rax
        {"pop(rdx); mov(rax, b)", false, true},
        {"cmp(rcx, 1); mov(rax, a)", true, true},     // cmp writes nothing
        {"call(f); mov(rax, d)", false, false},
        {"call(f); mov(rax, [d])", false, false},
        {"jmp(x); mov(rcx, 1); label(x); mov(rax, a)", false, true},  // text order
    };
    // The last row fixes that the rule follows the text and not the flow of control: the jmp skips
    // mov(rcx, 1), yet the later read of a is refused on Windows.
    for (const Case &c : cases) {
        for (u32 mode = 0; mode < 2; mode++) {
            Fn h(c.text, {"a", "b", "c", "d"});
            std::string out = assemble(h, mode);
            // Hex output has no letter r, so code can never be mistaken for a result that begins
            // with "error".
            bool ok = out.rfind("error", 0) != 0;
            EXPECT_EQ(ok, mode ? c.sysv_ok : c.win64_ok) << c.text << " mode " << mode << ": " << out;
            // A refusal must be this rule's own message; a row that fails for another reason, such
            // as a misspelt mnemonic, does not pass as an expected failure.
            if (!ok) {
                EXPECT_NE(out.find("parameter '"), std::string::npos) << out;
            }
        }
    }
}

TEST(AsmErrors, Limits) {
    // 256 labels are accepted; the 257th is refused at its name.
    std::string text;
    // Names run from l0 to l256, so the text holds one label too many; the resize further down
    // cuts off just that last one.
    for (int i = 0; i < 257; i++) text += "label(l" + std::to_string(i) + ");";
    {
        Fn f(text.c_str(), {}, 16);
        std::string out = assemble(f);
        EXPECT_EQ(out.rfind("error: too many labels @", 0), 0u) << out;
        EXPECT_EQ(out, "error: too many labels @" + std::to_string(text.rfind("l256") + 1));
    }
    text.resize(text.rfind("label(l256)"));
    {
        Fn f(text.c_str(), {}, 16);
        // Labels take up no bytes, so a blob of 256 labels is empty.
        EXPECT_EQ(assemble(f), "");
    }
    // 1,024 label references; the 1,025th is refused.
    text = "label(x);";
    // 128 lines of eight references make exactly 1,024. Each is two bytes, so the output is 2,048
    // bytes, or 4,096 hex digits.
    for (int i = 0; i < 128; i++) text += "dw(x, x, x, x, x, x, x, x);";
    {
        Fn f(text.c_str(), {}, 16);
        EXPECT_EQ(assemble(f).size(), 128u * 16 * 2);
    }
    // One reference more goes over the limit. It is a jump this time, so data values and jumps
    // draw on the same count.
    text += "jmp(x)";
    {
        Fn f(text.c_str(), {}, 16);
        EXPECT_EQ(assemble(f), "error: too many label references in one function @" +
                                   std::to_string(text.rfind("jmp") + 1));
    }
    // 1,024 function references; the 1,025th is refused.
    text.clear();
    for (int i = 0; i < 1024; i++) text += "call(f);";
    {
        Fn f(text.c_str());
        std::vector<AsmReloc> relocs;
        // Each call is 5 bytes and the closing ret adds one: 5,121 bytes, or 10,242 digits. The
        // last call starts at 1023 * 5 and its field lies one byte further on.
        EXPECT_EQ(assemble(f, ASM_ABI_WIN64, &relocs).size(), (1024u * 5 + 1) * 2);
        EXPECT_EQ(relocs.size(), 1024u);
        EXPECT_EQ(relocs[1023].offset, 1023u * 5 + 1);
    }
    text += "jmp(g)";
    {
        Fn f(text.c_str());
        EXPECT_EQ(assemble(f), "error: too many function references @" + std::to_string(text.rfind("jmp") + 1));
    }
}

TEST(AsmErrors, LabelAddressWidths) {
    // The address, origin plus offset, has to fit the field as an unsigned number. With origin 254
    // one nop puts x at 255, which db can hold, and a second makes it 256, which it cannot. A
    // negative address is refused in the narrower fields, so [x - 1] at origin 0 fails. dq takes
    // any 64-bit pattern: INT64_MAX plus 1 wraps to 0x8000000000000000. Data values are reported
    // at the instruction, memory operands at their '['.
    struct Case {
        const char *text;
        i64 org;
        const char *expect;
    } cases[] = {
        {"nop(); label(x); db(x)", 254, "90ff"},
        {"nop(); nop(); label(x); db(x)", 254, "error: a label's address does not fit the value's width @25"},
        {"label(x); dw(x)", 65535, "ffff"},
        {"label(x); dw(x)", 65536, "error: a label's address does not fit the value's width @11"},
        {"label(x); mov(ax, [x])", 65536, "error: a label's address does not fit the value's width @19"},
        {"label(x); mov(ax, [x - 1])", 0, "error: a label's address does not fit the value's width @19"},
        {"label(x); dd(x)", 0xFFFFFFFFLL, "ffffffff"},
        {"label(x); dd(x)", 0x100000000LL, "error: a label's address does not fit the value's width @11"},
        {"label(x); dd(x)", -1, "error: a label's address does not fit the value's width @11"},
        {"label(x); dq(x)", -1, "ffffffffffffffff"},
        {"nop(); label(x); dd(x)", INT64_MAX, "error: a label's address does not fit the value's width @18"},
        {"nop(); label(x); dq(x)", INT64_MAX, "900000000000000080"},
    };
    for (const Case &c : cases) {
        Fn f(c.text, {}, 16);
        f.org(c.org);
        EXPECT_EQ(assemble(f), c.expect) << c.text << " org " << c.org;
    }
}

// The first error ends the run: nothing after it is reported, and a null
// callback silences the report but not the failure.
TEST(AsmErrors, FirstErrorOnly) {
    // The text has three errors, and the one reported comes last. Label names are checked before
    // the operands and mnemonics are encoded, so label(rax) is found ahead of zz and movq.
    Fn f("mov(rax, zz); movq(); label(rax)", {"a"});
    Diags ds;
    // The resolver and the output pointers may be null as well; the run must still reach its one
    // report.
    EXPECT_FALSE(asm_x64_encode(f.arena, f.fn, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, collect, &ds));
    ASSERT_EQ(ds.messages.size(), 1u);
    EXPECT_EQ(ds.messages[0], "label 'rax' has the name of a register or parameter");
    Fn g("mov(rax, zz); movq()");
    EXPECT_FALSE(asm_x64_encode(g.arena, g.fn, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr));
    EXPECT_FALSE(asm_x64_check(g.fn, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(asm_x64_encode(g.arena, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr));
    EXPECT_FALSE(asm_x64_encode(g.arena, g.fn, 2, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr));
    // A long name is cut to the message buffer, not past it.
    std::string name(1000, 'q');
    Fn h(("mov(rax, " + name + ")").c_str());
    std::string out = assemble(h);
    // The bound is on the whole string from assemble(), so it includes the "error: " in front and
    // the column behind the message.
    EXPECT_LT(out.size(), 320u);
    EXPECT_EQ(out.rfind("error: 'qqq", 0), 0u);
}

TEST(AsmBlob, LabelOffsets) {
    // Offsets count from the start of the blob and leave out the origin: a1 is 1, not 0x1001, and
    // end is 5, after the nop and the four bytes of dd.
    Fn f("nop(); label(a1); dd(a1); label(end)", {}, 32);
    f.org(0x1000);
    // 99 is neither a label's offset here nor the -1 for a missing one, so a result that was not
    // written would show.
    i64 off = 99;
    EXPECT_TRUE(asm_x64_blob_label_offset(f.fn, "a1", 2, &off, nullptr, nullptr));
    EXPECT_EQ(off, 1);
    EXPECT_TRUE(asm_x64_blob_label_offset(f.fn, "end", 3, &off, nullptr, nullptr));
    EXPECT_EQ(off, 5);
    // A label that does not exist is not a failure: the call returns true and sets the offset to
    // -1. Callers have to test the offset as well as the result.
    EXPECT_TRUE(asm_x64_blob_label_offset(f.fn, "none", 4, &off, nullptr, nullptr));
    EXPECT_EQ(off, -1);
    // No resolver: a function name is unknown.
    Fn g("call(f)", {}, 32);
    Diags ds;
    // The lookup processes the whole blob, so an error elsewhere in it fails the call even though
    // the label asked for has nothing to do with that line.
    EXPECT_FALSE(asm_x64_blob_label_offset(g.fn, "x", 1, &off, collect, &ds));
    EXPECT_EQ(off, -1);
    ASSERT_EQ(ds.messages.size(), 1u);
    EXPECT_EQ(ds.messages[0], "'f' is not a register, control register, parameter, label or function");
}

TEST(AsmBlob, CheckRunsBothModes) {
    Fn ok("mov(rax, a); add(rax, b)", {"a", "b"});
    EXPECT_TRUE(asm_x64_check(ok.fn, resolve_fg, nullptr, nullptr, nullptr));
    // Clean in mode 0, refused in mode 1 (rdx holds c there).
    Fn late("mov(edx, 0); mov(rax, c)", {"a", "b", "c"});
    Diags ds;
    // Writing edx counts as writing rdx, since both are the same register. On Windows c is in r8
    // and stays intact, so the failure has to come from the System V run.
    EXPECT_FALSE(asm_x64_check(late.fn, resolve_fg, nullptr, collect, &ds));
    ASSERT_EQ(ds.messages.size(), 1u);
    EXPECT_NE(ds.messages[0].find("arrives in rdx on Linux, macOS and Vexo"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Running the code

struct ExecBuffer {
    // Stays null when the system refuses the memory, so a test must check it before placing code.
    // The buffer owns the mapping; pass it by reference, because a copy would release it twice.
    u8 *p = nullptr;
    // 64 KiB. place() does not check this bound, so the functions of one call have to fit,
    // including the padding between them.
    size_t size = 1 << 16;
    ExecBuffer() {
#ifdef _WIN32
        // The pages are writable and executable together because place() writes into them again
        // after earlier code has already run.
        p = static_cast<u8 *>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
#else
        void *m = mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure as MAP_FAILED, not as null. Turning it into null lets the tests and
        // the destructor use one check on both systems.
        p = m == MAP_FAILED ? nullptr : static_cast<u8 *>(m);
#endif
    }
    ~ExecBuffer() {
#ifdef _WIN32
        // MEM_RELEASE frees the whole reservation and requires a size of 0; munmap below needs the
        // real size.
        if (p) VirtualFree(p, 0, MEM_RELEASE);
#else
        if (p) munmap(p, size);
#endif
    }
};

// The attributes fix the calling convention whatever the host uses, so both modes run on one
// machine. Functions with fewer than three parameters are called through these types too and
// ignore the extra registers.
typedef i64 (*SysvFn3)(i64, i64, i64) __attribute__((sysv_abi));
typedef i64 (*WinFn3)(i64, i64, i64) __attribute__((ms_abi));

// Places the code of each function one after the other (16-byte aligned),
// patches the relocations against the entries and returns the entries.
std::vector<u8 *> place(ExecBuffer &buf, std::vector<Fn *> fns, u32 mode) {
    // Two passes are needed: a relocation may point at a function that comes later in the list, so
    // the entries must be complete before a field is patched.
    std::vector<u8 *> entries;
    std::vector<std::vector<AsmReloc>> relocs(fns.size());
    // Each call starts again at the front of the buffer, so entries returned by an earlier call
    // are no longer valid.
    size_t at = 0;
    for (size_t i = 0; i < fns.size(); i++) {
        u8 *code = nullptr;
        u32 len = 0;
        AsmReloc *rel = nullptr;
        u32 nrel = 0;
        Diags ds;
        // Function k of the list is index k.
        auto by_name = [](void *user, const char *name, u32 len) -> i32 {
            // The lambda captures nothing, so that it converts to the plain function pointer the
            // encoder takes; the list of names arrives through the user pointer instead.
            auto *list = static_cast<std::vector<std::string> *>(user);
            for (size_t k = 0; k < list->size(); k++)
                if ((*list)[k] == std::string(name, len)) return (i32)k;
            return -1;
        };
        // The position of a name must match the position of its function in fns, because fn_index
        // is later used to index entries. A list that leaves out a function must not call it
        // either: with a single function placed, a call to f would resolve to index 1 and have no
        // entry.
        static std::vector<std::string> names = {"g", "f", "h"};
        EXPECT_TRUE(asm_x64_encode(fns[i]->arena, fns[i]->fn, mode, by_name, &names, &code, &len,
                                   &rel, &nrel, collect, &ds))
            << (ds.messages.empty() ? "" : ds.messages[0]);
        memcpy(buf.p + at, code, len);
        entries.push_back(buf.p + at);
        relocs[i].assign(rel, rel + nrel);
        // Rounds up to the next multiple of 16: a first function of 5 bytes gives (0 + 5 + 15) &
        // ~15 = 16, and one of exactly 16 bytes also ends at 16, without a gap.
        at = (at + len + 15) & ~(size_t)15;
    }
    for (size_t i = 0; i < fns.size(); i++)
        for (const AsmReloc &r : relocs[i]) {
            u8 *field = entries[i] + r.offset;
            // The processor adds the displacement to the address after the 4-byte field. A field
            // at byte 36 that calls an entry at byte 0 therefore gets 0 - 40 = -40.
            i32 disp = (i32)(entries[r.fn_index] - (field + 4));
            // The field can lie at any byte offset, so it is written with memcpy and not through
            // an i32 pointer.
            memcpy(field, &disp, 4);
        }
    return entries;
}

TEST(AsmRun, BothConventions) {
    ExecBuffer buf;
    ASSERT_NE(buf.p, nullptr);
    // g(x) = x + 100; f(a, b, c) = g(a) + 2b - c, through a relocated call;
    // h(n) = 1 + 2 + ... + n in a loop over labels.
    Fn g("lea(rax, [x + 100])", {"x"});
    // rbx and rsi are saved because the caller may expect them back, rsi under the Windows
    // convention. b is rsi on System V, so it is read into rbx before rsi is written. The 40 bytes
    // are the 32 that a Windows callee may use plus 8 that bring the stack to a multiple of 16
    // after the return address and two pushes. f(1, 20, 3) keeps 20 + 20 - 3 = 37 in rsi and adds
    // g(1) = 101, giving 138.
    Fn f("push(rbx); push(rsi); mov(rbx, b); add(rbx, rbx); sub(rbx, c); mov(rsi, rbx);"
         "mov(arg0, a); sub(rsp, 40); call(g); add(rsp, 40); add(rax, rsi); pop(rsi); pop(rbx)",
         {"a", "b", "c"});
    // Counts n down while adding it to rax, so 10 gives 55, and the test at the top makes 0 return
    // 0 without a round. The loop reads n after dec(n) has changed it, which is allowed because
    // the write uses the parameter's own name.
    Fn h("xor(eax, eax); label(top); test(n, n); je(done); add(rax, n); dec(n); jmp(top);"
         "label(done); ret()",
         {"n"});
    for (u32 mode = 0; mode < 2; mode++) {
        std::vector<u8 *> at = place(buf, {&g, &f, &h}, mode);
        if (mode == ASM_ABI_SYSV) {
            EXPECT_EQ(((SysvFn3)(void *)at[0])(5, 0, 0), 105);
            EXPECT_EQ(((SysvFn3)(void *)at[1])(1, 20, 3), 138);
            EXPECT_EQ(((SysvFn3)(void *)at[2])(10, 0, 0), 55);
        } else {
            EXPECT_EQ(((WinFn3)(void *)at[0])(5, 0, 0), 105);
            EXPECT_EQ(((WinFn3)(void *)at[1])(1, 20, 3), 138);
            EXPECT_EQ(((WinFn3)(void *)at[2])(10, 0, 0), 55);
        }
    }
}

// Operand sizes, flags and memory forms, run: the assembler's bytes do what
// they say.
TEST(AsmRun, Arithmetic) {
    ExecBuffer buf;
    ASSERT_NE(buf.p, nullptr);
    struct Case {
        // A row must leave the stack pointer as it found it, because the appended ret takes the
        // return address from there, and may change only registers the caller does not expect
        // back. In the lock_xadd row memory holds 7 and rax 5; afterwards memory holds 12 and rax
        // the old 7, which add up to 19.
        const char *text;
        i64 a, b;
        i64 expect;
    } cases[] = {
        {"mov(rax, a); shl(rax, 4); or(rax, b)", 3, 5, 53},
        {"mov(eax, 0xFFFFFFFF); add(eax, 2)", 0, 0, 1},  // 32-bit writes zero the top
        {"mov(rax, -1); mov(ax, 7)", 0, 0, -65529},      // 16-bit writes keep it
        {"mov(rax, a); neg(rax); not(rax)", 41, 0, 40},
        {"mov(rax, a); mov(rcx, b); sar(rax, cl)", -64, 3, -8},
        {"push(b); push(a); pop(rax); pop(rdx); sub(rax, rdx)", 10, 4, 6},
        {"push(a); mov(rax, [rsp]); add(rsp, 8); xchg(rax, b)", 9, 2, 2},
        {"mov(eax, 1); cmp(a, b); jl(less); mov(eax, 2); label(less)", 1, 2, 1},
        {"mov(eax, 1); cmp(a, b); jl(less); mov(eax, 2); label(less)", 3, 2, 2},
        {"sub(rsp, 16); mov([rsp + 8], a); mov(rax, 5); lock_xadd([rsp + 8], rax);"
         "add(rax, [rsp + 8]); add(rsp, 16)", 7, 0, 19},
        {"mov(rax, a); test(al, 1); jne(odd); mov(eax, 0); label(odd)", 6, 0, 0},
        {"mov(rax, 0x123456789); rdtsc(); mov(eax, 0x55)", 0, 0, 0x55},
    };
    for (u32 mode = 0; mode < 2; mode++) {
        for (const Case &c : cases) {
            Fn fn(c.text, {"a", "b"});
            std::vector<u8 *> at = place(buf, {&fn}, mode);
            // The third argument is unused; it is there because the shared function types have
            // three parameters.
            i64 got = mode ? ((SysvFn3)(void *)at[0])(c.a, c.b, 0) : ((WinFn3)(void *)at[0])(c.a, c.b, 0);
            EXPECT_EQ(got, c.expect) << c.text << " mode " << mode;
        }
    }
}

}  // namespace
