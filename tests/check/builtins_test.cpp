// Builtin calls: each family's argument rules and messages at their
// positions, and result types shown by programs that check only when the
// builtin has the type the rules give it.
#include <gtest/gtest.h>

#include "check_fixture.h"

namespace {

struct BuiltinCase {
    const char *name;
    const char *body;  // statements of fn f's body
    const char *want;  // one diagnostic, "line:col: message"; line 1 is the body's first line
};

// Every case's body sits in a function whose parameters give typed values.
const char *k_head =
    "@packed struct Pp { a: u8, b: u32, n: Pk, ws: [2]u32 }\nstruct Pk { a: u8, b: u32 }\nco fn walk(n: i64) { yield; } type Small = i8;\n"
    "fn f(p: *u32, q: *u8, c: *const i64, v: u8, x: i32, u: u64, a: i16x8, b: u16x8, w: u64x2, k: u8x16,\n"
    "     i8v: i8x16, i64v: i64x2, u32v: u32x4, pp: *Pp, fr: *walk, arr: *[4]u8, s: i32, cc: u32, ok: bool,\n"
    "     vp: *volatile u32, np: ?*u32) {\n";
const u32 k_head_lines = 6;

// The body follows the header's last line break directly, so its columns need no correction: after
// "let r = " a call starts at column 9. f declares no result, so a body needs no return.
std::string program(const char *body) { return std::string(k_head) + body + "\n}\n"; }

// This builds the string collect_diag makes for an error: at(2, 9, "x") gives "8:9: x". Warnings
// and notes carry a marker after the position, so one with the same wording doesn't match.
std::string at(u32 line, u32 col, const char *msg) {
    return std::to_string(line + k_head_lines) + ":" + std::to_string(col) + ": " + msg;
}

struct Want {
    const char *name;
    const char *body;
    u32 line, col;
    // The complete message, compared as a whole, so a change of wording in the checker has to be
    // repeated here.
    const char *msg;
};

// The column shows what a message blames. 9 is the call after "let r = ", 1 is a call standing as
// a statement, and a larger one is an argument: in "let r = @splat(u32x4, 1.5);" the value starts
// at 23. The three packed atomics reach a word directly, through a struct that isn't packed
// itself, and through an array element, so the checker has to look along the whole path and not
// just at the last field. Messages that depend on operand types quote them, so a case also fixes
// how a type is spelled, such as '*!u32' for the address of a local.
const Want k_msgs[] = {
    // Vector intrinsics
    {"splat float", "let r = @splat(u32x4, 1.5);", 1, 23, "@splat's value is an integer (the lane type of 'u32x4')"},
    {"splat usage", "let r = @splat(7);", 1, 9, "@splat takes a vector type and a value: @splat(u32x4, x)"},
    {"widen 64", "let r = @widen_lo(i64v);", 1, 9, "@widen_lo widens a vector of 8-, 16- or 32-bit lanes, got 'i64x2'"},
    {"widen count", "let r = @widen_hi(a, a);", 1, 9, "@widen_hi takes one vector"},
    {"narrow T", "let r = @narrow(i8x16, a, a);", 1, 9, "@narrow(T, a, b) takes u8x16 or u16x8 as T"},
    {"narrow typed", "let r = @narrow(u8x16, u32v, u32v);", 1, 9,
     "@narrow(u8x16, a, b) takes two i16x8, got 'u32x4' and 'u32x4'"},
    {"narrow 8-bit", "let r = @narrow(k, k);", 1, 9,
     "@narrow takes two vectors of one type with 16- or 32-bit lanes, got 'u8x16' and 'u8x16'"},
    {"narrow count", "let r = @narrow(k);", 1, 9,
     "@narrow takes two vectors of one type: @narrow(a, b), or a type and two: @narrow(T, a, b)"},
    {"eq count", "let r = @eq(k);", 1, 9, "a lane comparison takes two vectors: @eq(a, b)"},
    {"lt types", "let r = @lt(k, a);", 1, 9, "@lt compares two vectors of one type, got 'u8x16' and 'i16x8'"},
    {"madd u16", "let r = @madd(b, b);", 1, 9, "'u16x8' has no @madd (i16x8 does)"},
    {"avg i16", "let r = @avg(a, a);", 1, 9, "'i16x8' has no @avg (u8x16 and u16x8 do)"},
    {"add_sat 64", "let r = @add_sat(w, w);", 1, 9, "'u64x2' has no @add_sat (8- and 16-bit lanes do)"},
    {"mul_hi vec 8", "let r = @mul_hi(k, k);", 1, 9, "'u8x16' has no @mul_hi (i16x8 and u16x8 do)"},
    {"lane op count", "let r = @interleave_lo(k);", 1, 9, "@interleave_lo takes two vectors of one type: @interleave_lo(a, b)"},
    {"lane op types", "let r = @even_lanes(k, a);", 1, 9, "@even_lanes takes two vectors of one type, got 'u8x16' and 'i16x8'"},
    {"min 64", "let r = @min(w, w);", 1, 9, "'u64x2' has no @min (8-, 16- and 32-bit lanes do)"},
    {"max scalar", "let r = @max(x, x);", 1, 9, "@max takes two vectors of one type, got 'i32' and 'i32'"},
    {"min_lanes 64", "let r = @min_lanes(w);", 1, 9, "@min_lanes takes a vector of 8-, 16- or 32-bit lanes, got 'u64x2'"},
    {"keygen constant", "let r = @aes_keygen_assist(k, 256);", 1, 31,
     "@aes_keygen_assist's round constant is an integer literal 0..255 (it is part of the instruction)"},
    {"keygen count", "let r = @aes_keygen_assist(k);", 1, 9,
     "@aes_keygen_assist takes a u8x16 and a round constant: @aes_keygen_assist(v, 0x01)"},
    {"aes_imc count", "let r = @aes_imc(k, k);", 1, 9, "@aes_imc takes one u8x16"},
    {"aes_enc count", "let r = @aes_enc(k);", 1, 9, "@aes_enc takes two u8x16"},
    {"clmul type", "let r = @clmul_lo(w, k);", 1, 22,
     "@clmul_lo takes u64x2, got 'u8x16' (reinterpret another vector with `as u64x2`)"},
    {"any bool", "let r = @any(ok);", 1, 9, "@any takes a vector, got 'bool'"},
    {"all count", "let r = @all();", 1, 9, "@all takes one vector"},
    // Constant time and selection
    {"declassify outside", "let r = @declassify(x);", 1, 9,
     "@declassify outside a @constant_time function: only there are values secret, so there is nothing to declassify"},
    {"declassify count", "let r = @declassify(x, x);", 1, 9, "@declassify takes one value: @declassify(e)"},
    {"cpu_has", "let r = @cpu_has(avx3);", 1, 9,
     "@cpu_has takes a processor feature: aes, clmul, sha, sse41, sse42, avx2, neon, crc32, rdrand, rdseed"},
    {"select count", "let r = @select(ok, 1);", 1, 9, "@select takes a bool and two values of one type: @select(c, a, b)"},
    {"select cond", "let r = @select(x, v, v);", 1, 17, "@select's condition is a bool, got 'i32'"},
    {"select types", "let r = @select(ok, v, x);", 1, 9, "@select's two values have one type, got 'u8' and 'i32'"},
    {"select strings", "let r = @select(ok, \"a\", \"b\");", 1, 9,
     "@select chooses between integers, bools, enum values or vectors, got 'string'"},
    // Atomics
    {"atomic u8", "let r = @atomic_add(q, 1);", 1, 9, "@atomic_add works on a word: a *i32, *u32, *i64 or *u64, not a '*u8'"},
    {"atomic count", "let r = @atomic_cas(p, 1);", 1, 9,
     "@atomic_cas takes a pointer, the value expected and the new value: @atomic_cas(p, old, new)"},
    {"atomic const", "@atomic_store(c, 1);", 1, 1, "@atomic_store writes through its pointer: a pointer to const can't be one"},
    {"atomic volatile", "let r = @atomic_load(vp);", 1, 9,
     "@atomic_load takes no *volatile pointer: device memory has no atomic operations; they are for ordinary memory "
     "that threads share"},
    {"atomic nullable", "let r = @atomic_load(np);", 1, 9, "@atomic_load takes a pointer, not a '?*u32': unwrap it first (p!)"},
    {"atomic packed", "let r = @atomic_add(&pp.b, 1);", 1, 9,
     "an atomic operation needs an aligned word; this field of a @packed struct may not be"},
    {"atomic in a struct in a packed one", "let r = @atomic_add(&pp.n.b, 1);", 1, 9,
     "an atomic operation needs an aligned word; this field of a @packed struct may not be"},
    {"atomic in an array in a packed one", "let r = @atomic_add(&pp.ws[1], 1);", 1, 9,
     "an atomic operation needs an aligned word; this field of a @packed struct may not be"},
    {"atomic operand", "let r = @atomic_cas(p, 1, ok);", 1, 27,
     "the new value is an integer of the word's type, not a 'bool': @atomic_cas(p, old, new)"},
    // Frames
    {"frame_layout", "let r = @frame_layout(nope);", 1, 9,
     "@frame_layout takes a coroutine's frame type: @frame_layout(walk_route)"},
    {"frame_save count", "let r = @frame_save(fr);", 1, 9,
     "@frame_save takes two arguments: @frame_save(&frame, &writer) (a serial.Writer)"},
    {"frame_save first", "let r = @frame_save(p, p);", 1, 21,
     "the first argument is a pointer to a coroutine frame of this module: @frame_save(&frame, &writer) (a serial.Writer)"},
    {"frame_load second", "let r = @frame_load(fr, p);", 1, 25,
     "the second argument is a pointer to a Reader of the module serial: @frame_load(&frame, &reader) (a serial.Reader)"},
    // Memory and arithmetic
    {"offset array", "let r = @offset(arr, 2);", 1, 9,
     "@offset steps by a pointer's element, and a pointer to an array has a whole array as its element"},
    {"offset count", "let r = @offset(p);", 1, 9, "@offset takes a pointer and a number of elements: @offset(p, n)"},
    {"offset not pointer", "let r = @offset(x, 1);", 1, 9, "@offset's first argument is a pointer, given i32"},
    {"offset count type", "let r = @offset(p, ok);", 1, 20, "@offset's second argument is a number of elements, given bool"},
    {"mul_hi scalar", "let r = @mul_hi(x, x);", 1, 9, "@mul_hi takes two u64s or two i64s: @mul_hi(a as u64, b as u64)"},
    {"replace empty", "var t: i32 = 1;\nlet r = @replace(&t);", 2, 9,
     "@replace(&place) leaves a string or a container empty: give the value to leave for any other type, "
     "@replace(&place, value)"},
    {"replace const", "let r = @replace(c, 1);", 1, 18, "@replace writes the place: a pointer to const can't be one"},
    {"replace value", "let r = @replace(p, ok);", 1, 21, "@replace's value is of the place's type"},
    {"carry out", "var cc2: u32 = 0;\nlet r = @add_carry(u, u, 0, &cc2);", 2, 9,
     "@add_carry's carry out is a *u64 it writes 0 or 1 into (&carry), got '*!u32'"},
    {"borrow operand", "var o: u64 = 0;\nlet r = @sub_borrow(x, u, 0, &o);", 2, 21,
     "@sub_borrow's first operand is a u64, got 'i32' (convert it: x as u64)"},
    {"carry count", "let r = @add_carry(u, u);", 1, 9,
     "@add_carry takes two u64s, a carry in and a *u64 for the carry out: @add_carry(a, b, carry, &carry)"},
    {"trap variable", "let m = \"x\";\n@trap(m);", 2, 1, "@trap takes one string literal: @trap(\"message\")"},
    {"drop", "@drop(x);", 1, 1, "@drop takes a pointer to the value to drop: @drop(p)"},
    {"sqrt int", "let r = @sqrt(x);", 1, 15, "@sqrt takes an f64 or an f32: @sqrt(x as f64) for an integer"},
    {"sqrt count", "let r = @sqrt();", 1, 9, "@sqrt takes one float: @sqrt(x)"},
    {"move_bytes const", "@move_bytes(c, p, 4);", 1, 13,
     "@move_bytes writes through its destination: a pointer to const can't be one"},
    {"move_bytes src", "@move_bytes(p, x, 4);", 1, 16,
     "the source of @move_bytes is a pointer: @move_bytes(dst: *T, src: *const T, n: i64)"},
    {"fill_bytes byte", "@fill_bytes(p, ok, 4);", 1, 16,
     "the byte @fill_bytes writes is an integer (its low 8 bits): @fill_bytes(dst: *T, byte: u8, n: i64)"},
    {"fill_bytes count", "@fill_bytes(p, 1);", 1, 1,
     "@fill_bytes takes three arguments: @fill_bytes(dst: *T, byte: u8, n: i64)"},
    {"fill_bytes length", "@fill_bytes(p, 1, ok);", 1, 19,
     "the length of @fill_bytes is an integer number of bytes: @fill_bytes(dst: *T, byte: u8, n: i64)"},
    {"task slices", "@__task_slices(p, 1, 2);", 1, 1, "@__task_slices(place, mode, \"name\") is the generated thread code's"},
    // Names
    {"compile-time", "@print(1);", 1, 1, "@print is a compile-time builtin: use it inside @zirk { }, a @zirk fn or a @zirk const"},
    {"unknown", "let r = @sqrtt(1.0);", 1, 9, "unknown builtin '@sqrtt'"},
};

// Each body is a program of its own, so one case's errors can't hide or cause another's. The
// wanted text may stand among other diagnostics, but the check as a whole has to fail.
TEST(CheckBuiltins, MessagesAtTheirPositions) {
    for (const Want &c : k_msgs) {
        Checked r(program(c.body));
        EXPECT_FALSE(r.ok) << c.name;
        std::string want = at(c.line, c.col, c.msg);
        // EXPECT and not ASSERT, so one wrong message doesn't stop the rest of the table. The full
        // list is printed because a shifted position is easiest to see next to the wanted one.
        EXPECT_TRUE(r.has(want)) << c.name << ": wanted\n  " << want << "\ngot\n" << r.all();
    }
}

TEST(CheckBuiltins, OffsetArrayHasItsNote) {
    // This is the call of the "offset array" case, whose table entry covers the message alone.
    Checked r(program("let r = @offset(arr, 2);"));
    // collect_diag stores a hint as an entry of its own, with a prefix and no position, so the
    // string is written out here and not built with at(). It is found in diags; the errors list
    // leaves hints out.
    EXPECT_TRUE(r.has("  hint: point at the array's first element instead: @offset(&a[0], n)")) << r.all();
}

// A declared type the builtin's result must match: each case checks clean.
const char *k_typed[] = {
    "let r: u32x4 = @splat(u32x4, 7);",
    "let r: i16x8 = @widen_lo(i8v);",
    "let r: u8x16 = @narrow(u8x16, a, a);",
    "let r: u16x8 = @narrow(u32v, u32v);",
    "let r: i32x4 = @madd(a, a);",
    "let r: u8 = @min_lanes(k);",
    "let r: u8x16 = @eq(k, k);",
    "let r: u16x8 = @mul_hi(b, b);",
    "let r: u8x16 = @aes_enc(k, k);",
    "let r: u8x16 = @aes_keygen_assist(k, 0x01);",
    "let r: u64x2 = @clmul_hi(w, w);",
    "let r: bool = @all(k);",
    "let r: bool = @cpu_has(avx2);",
    "let r: u8 = @select(ok, 1, v);",
    "let r: u32 = @atomic_add(p, 1);",
    "let r: i64 = @atomic_load(c);",
    "let r: bool = @atomic_cas(p, 1, 2);",
    "@atomic_store(p, 3);",
    "var k2 = Pk { a: 1, b: 2 };\nlet r: u32 = @atomic_add(&k2.b, 1);",
    "let r: u64 = @frame_layout(walk);",
    "let r: *u32 = @offset(p, 2);",
    "let r: u64 = @mul_hi(u, u);",
    "let r: u32 = @replace(p, 0);",
    "var o: u64 = 0;\nlet r: u64 = @add_carry(u, u, 0, &o);",
    "let r: f64 = @sqrt(2.0);",
    "@move_bytes(p, p, 4);\n@fill_bytes(p, 0, 4);",
    "@trap(\"stop\");",
    "let r: i64 = @sizeof(Pk);",
    // A primitive's word, string and an alias of a primitive are types too.
    "let r: i64 = @sizeof(i8) + @sizeof(u64) + @sizeof(f32) + @sizeof(bool) + @alignof(i16);",
    "let r: i64 = @sizeof(string) + @alignof(string);",
    "let r: i64 = @sizeof(Small) + @alignof(Small);",
};

// A declaration with the wrong type would be an error, so a clean check proves the result type
// without asking the checker for it. Entries with no declared result, such as @atomic_store or
// @trap, show only that a correct call is accepted. The atomic on &k2.b is the counterpart of the
// packed cases above: the same kind of field in a struct that isn't packed passes.
TEST(CheckBuiltins, ResultTypes) {
    for (const char *body : k_typed) {
        // A fresh program for each entry also lets nearly all of them reuse the name r.
        Checked r(program(body));
        EXPECT_TRUE(r.ok) << body << "\n" << r.all();
    }
}

// The results the rules give are the types, not i64: a declared i64 meets them.
TEST(CheckBuiltins, ResultsAreNotI64) {
    // The same three calls pass in k_typed with the types u32x4, bool and u32. Were the checker to
    // accept whatever type is declared, that table would still pass in full and only this test
    // would fail.
    const char *bodies[] = {"let r: i64 = @splat(u32x4, 7);", "let r: i64 = @cpu_has(avx2);", "let r: bool = @atomic_add(p, 1);"};
    for (const char *body : bodies) {
        Checked r(program(body));
        EXPECT_FALSE(r.ok) << body;
    }
}

TEST(CheckBuiltins, DeclassifyKeepsItsArgumentsType) {
    // This program is written out because the f of k_head is not @constant_time. Returning the
    // result as u32, the type of x, shows that the type is carried through.
    Checked r("@constant_time fn f(x: u32) -> u32 { return @declassify(x); }\n");
    EXPECT_TRUE(r.ok) << r.all();
    // Outside such a function the call is an error, but it still has the type of its argument.
    Checked two(program("let r: i32 = @declassify(x);"));
    EXPECT_FALSE(two.ok);
    // Exactly one error: x is an i32 and so is r, so the misuse must not bring a second complaint
    // about the declaration.
    EXPECT_EQ(two.errors.size(), 1u) << two.all();
}

const char *k_blob =
    "#code\nfn f() -> i64 {\n    BODY\n    return 0;\n}\n#bytecode\n@bits(32) fn blob() { nop(); label(a1); dd(a1); }\n";

// Only the placeholder's four characters are replaced, so the indent before it stays and applies
// to the first line. Later lines of a body bring their own indent, as the two-line body in
// CodeBlobs does.
std::string blob_program(const std::string &body) {
    std::string s = k_blob;
    s.replace(s.find("BODY"), 4, body);
    return s;
}

TEST(CheckBuiltins, CodeBlobs) {
    Checked r(blob_program("let o: i64 = @label_offset(blob, a1);\n    let b: []const u8 = @bytes_of(blob);"));
    // The test asks only that no error points at the two statements and doesn't require r.ok, so a
    // report about another line of the template would not fail it.
    for (const std::string &e : r.errors) EXPECT_EQ(e.find("3:"), std::string::npos) << r.all();
    for (const std::string &e : r.errors) EXPECT_EQ(e.find("4:"), std::string::npos) << r.all();
    Checked miss(blob_program("let o = @label_offset(blob, zz);"));
    // The position is the label's and not the call's: the call starts at 13, "@label_offset("
    // takes 14 columns, so blob is at 27 and zz at 33.
    EXPECT_TRUE(miss.has("3:33: code blob 'blob' has no label 'zz'")) << miss.all();
    Checked notblob(blob_program("let o = @bytes_of(f);"));
    // f exists but is an ordinary function, so the name is found and then refused for its kind.
    // Column 23 is the argument, 10 past the call's start.
    EXPECT_TRUE(notblob.has("3:23: 'f' is not a code blob (a @bits #bytecode function)")) << notblob.all();
    Checked usage(blob_program("let o = @bytes_of(blob, blob);"));
    // A wrong number of arguments is reported at the call itself, column 13, because no single
    // argument is to blame.
    EXPECT_TRUE(usage.has("3:13: @bytes_of(f) names a code blob: @bytes_of(ap_start)")) << usage.all();
    Checked usage2(blob_program("let o = @label_offset(blob);"));
    EXPECT_TRUE(usage2.has("3:13: @label_offset(f, name) names a code blob and a label in it")) << usage2.all();
}

// Long names are cut in messages, never written past the buffer.
TEST(CheckBuiltins, LongNamesAreCut) {
    // 3000 characters is far more than the 512 allowed below, so a message that kept the whole
    // name could not pass.
    std::string name(3000, 'z');
    Checked r("fn f() { let r = @" + name + "(1); }\n");
    // These two stop the test, because errors[0] is read next.
    ASSERT_FALSE(r.ok);
    ASSERT_FALSE(r.errors.empty());
    // The bound covers the position and the message together. A hint would not count, being a
    // separate entry that errors leaves out.
    EXPECT_LT(r.errors[0].size(), 512u);
    // The start of the name has to survive the cut, so the reader can still tell which builtin is
    // meant.
    EXPECT_NE(r.errors[0].find("unknown builtin '@zzz"), std::string::npos);
}

}  // namespace
