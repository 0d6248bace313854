// Messages of the type checker at their positions: one source per case, the
// diagnostic it must produce (a case may produce others as well only when
// the table says so), and programs that must check clean.
#include <gtest/gtest.h>

#include "check_fixture.h"

namespace {

// `want` takes one of three forms. "1:24: 'y' is not defined" is an error with its line and
// column, both counted from 1. A text that starts with "  hint:" is a note that goes with an error
// and has no position of its own. An empty text asks for no diagnostic: EachAtItsPosition passes
// over such a case, and only EveryErrorTypeIsReported runs it. `name` serves the failure output
// alone.
struct MsgCase {
    const char *name;
    const char *src;
    const char *want;  // one diagnostic, "line:col: message"
};

// A column points at the start of the expression at fault, and for an operator at its left
// operand: in `fn f() { let x = "a" * 2; }` that is 18, the opening quote. Parentheses do not
// count: `(n as *H).zz` is reported at `n`, not at the bracket before it. Messages about an
// earlier definition contain "t.zirk:1", so they depend on the name the sources are checked under.
// Some sources appear twice, as "undefined near" and "near local" do, once for the error and once
// for its hint. Any change to a source's spacing moves the columns after it.
const MsgCase k_cases[] = {
    // Lifting errors into a variant, enum accessors
    {"lift not errors",
     "enum IoErr { Eof }\ntagged AppErr { Io { e: IoErr } Other }\nfn read() -> i32 or IoErr { return 1; }\n"
     "fn g() -> i32 { let v = read() or return AppErr.Io; return v; }\n",
     "4:42: 'or return AppErr.Io' lifts the error into a variant of this function's error type, but this function "
     "returns 'i32', not errors"},
    {"lift no variant",
     "enum IoErr { Eof }\ntagged AppErr { Io { e: IoErr } Other }\nfn read() -> i32 or IoErr { return 1; }\n"
     "fn g() -> i32 or AppErr { let v = read() or return AppErr.Nope; return v; }\n",
     "4:52: 'AppErr' has no variant 'Nope'"},
    {"lift field type",
     "enum IoErr { Eof }\nenum Other { X }\ntagged AppErr { Io { e: Other } }\nfn read() -> i32 or IoErr { return 1; }\n"
     "fn g() -> i32 or AppErr { let v = read() or return AppErr.Io; return v; }\n",
     "5:52: 'AppErr.Io' holds a 'Other' (field 'e'), but the error passed on is a 'IoErr': the field's type must be "
     "the error's type"},
    {"from_value enum", "enum C { A }\nfn f() { let c = C.from_value(C.A); }\n",
     "2:31: C.from_value takes an integer, got 'C' (it is already an enum value)"},
    {"no parameter note", "fn g(alpha: i32, beta: i32) {}\nfn f() { g(zzz: 1); }\n", "  hint: the parameters are alpha, beta"},
    {"near parameter", "fn g(alpha: i32, beta: i32) {}\nfn f() { g(alpah: 1, beta: 2); }\n", "  hint: did you mean 'alpha'?"},
    {"near local", "fn f(count: i32) -> i32 { return cont; }\n", "  hint: did you mean 'count'?"},
    {"no-self method", "struct P { x: i32 }\nfn P.make() -> P { return P { x: 1 }; }\nfn f(p: P) { let q = p.make(); }\n",
     "3:22: 'make' takes no self: call it on the type, not on a value"},
    {"mutating method on let", "struct P { x: i32 }\nfn P.bump(*self) { self.x += 1; }\nfn f() { let p = P { x: 1 }; p.bump(); }\n",
     "3:30: 'p' is a let: bump changes it"},
    // Coroutine frames
    {"frame view across yield",
     "co fn gen(n: i64) {\n    var a: [4]i64 = [1, 2, 3, 4];\n    let s = a[0..2];\n    yield;\n    let t = s[0];\n}\n",
     "5:13: a view of a local, 's', is live across the yield at line 4: a frame holds no pointer into itself"},
    {"frame view in loop",
     "co fn gen(n: i64) {\n    var x: i64 = 1;\n    var p = &x;\n    while (n > 0) { let u = *p; yield; }\n}\n",
     "4:30: a view of a local, 'p', is live across a yield in this loop: a frame holds no pointer into itself"},
    {"unknown builtin", "fn f() { let x = @nosuch(1); }\n", "1:18: unknown builtin '@nosuch'"},
    {"compile-time builtin", "fn f() { @print(1); }\n",
     "1:10: @print is a compile-time builtin: use it inside @zirk { }, a @zirk fn or a @zirk const"},
    {"method through type", "struct P { x: i32 }\nfn P.get(*const self) -> i32 { return self.x; }\nfn f(p: P) -> i32 { return P.get(p); }\n",
     "3:28: 'P.get' is a method: call it on the value, `p.get()`"},
    // Types and declarations
    {"unknown type", "fn f(x: Foo) {}\n", "1:9: unknown type 'Foo'"},
    {"any", "fn f(x: any) {}\n",
     "1:9: 'any' is not a type: zirk has no dynamic values; give the value its type, or declare a tagged union for "
     "values of several kinds"},
    {"nested optional", "fn f(x: ??i32) {}\n", "1:9: nested optionals are forbidden"},
    {"array size name", "const N = 1 + 1;\nfn f(x: [N]i32) {}\n",
     "2:9: array size 'N' is not an integer constant of this module"},
    {"bitfield width", "struct S { a: u7 }\n",
     "1:15: 'u7' is not a type: integers are 8, 16, 32 or 64 bits, and zirk has no bitfields. Declare the integer "
     "that holds the bits and read and write them with shifts and masks"},
    {"recursive alias", "type A = A;\nfn f(x: A) {}\n", "2:9: recursive type alias"},
    {"fallible error side", "fn f() -> i32 or string { return 1; }\n",
     "1:11: 'i32 or string': the error type 'string' is not an enum or tagged union; declare one for the errors "
     "(`enum MyError : u8 { Failed; }`, or a tagged union to carry data) and return its variants"},
    {"duplicate fn", "fn f() {}\nfn f() {}\n", "2:1: `f` is already defined at t.zirk:1"},
    {"enum method name", "enum H { A }\nfn H.name(self) -> i64 { return 1; }\n",
     "2:1: method `H.name` has the name of the enum's built-in accessor, which every call of it reaches; rename the "
     "method"},
    {"enum method desc", "enum H { A: \"a\" }\nfn H.desc(*const self) -> []const u8 { return \"x\"; }\n",
     "2:1: method `H.desc` has the name of the enum's built-in accessor, which every call of it reaches; rename the "
     "method"},
    {"enum method from_value", "enum H { A }\nfn H.from_value(self) -> i64 { return 1; }\n", ""},
    {"enum method other", "enum H { A }\nfn H.label(self) -> []const u8 { return self.name(); }\n", ""},
    {"struct method name", "struct S { x: i64 }\nfn S.name(self) -> i64 { return self.x; }\n", ""},
    {"duplicate kinds", "fn f() {}\nconst f = 1;\n", "2:1: `f` is already defined at t.zirk:1, as a fn"},
    {"duplicate field", "struct P { x: i32, x: i32 }\n", "1:1: field `x` is declared twice in struct `P`"},
    {"vector name", "struct i32x4 { a: i32 }\n", "1:1: a vector type's name: pick another struct name"},
    {"default not constant", "fn g() -> i32 { return 1; }\nfn f(a: i32 = g()) {}\n",
     "2:15: default parameter value must be a compile-time constant"},
    {"required after default", "fn f(a: i32 = 1, b: i32) {}\n",
     "1:1: required parameter after parameter with default value"},
    {"op_neq", "struct V { x: i32 }\nfn V.op_neq(self, o: V) -> bool { return true; }\n",
     "2:1: op_neq cannot be defined manually; it is auto-derived from op_eq"},
    {"field default not constant", "fn g() -> i32 { return 1; }\nstruct P { x: i32 = g() }\n",
     "2:21: the default of P.x is not a constant: a field default is a literal (a number, string, bool, color, null, "
     "[] for a slice, or an array literal of these), an enum variant, a const, or integer arithmetic on them"},
    {"field default shift", "struct P { x: i64 = 1 << 64 }\n",
     "1:21: the default of P.x is not a constant: a field default is a literal (a number, string, bool, color, null, "
     "[] for a slice, or an array literal of these), an enum variant, a const, or integer arithmetic on them"},
    {"field default slice", "struct P { x: [2]i32 = [] }\n",
     "1:24: the default of P.x: '[]' is the default of a slice; a fixed array left out of a literal needs '..' to "
     "be zero"},
    {"module var inferred vector", "let v: [2]i32x4 = [];\n",
     "1:1: a vector lives in a local: '[2]i32x4' cannot be a global"},
    {"extern outside link", "extern fn puts(s: *const u8) -> i32;\n",
     "1:8: extern fn 'puts' outside a link module: declare @link(\"library\") before it, and keep the module to the "
     "binding"},
    // Names and fields
    {"undefined", "fn f() -> i32 { return y; }\n", "1:24: 'y' is not defined"},
    {"undefined near", "fn f(count: i32) -> i32 { return cont; }\n", "1:34: 'cont' is not defined"},
    {"enum variant", "enum C { Red }\nfn f() { let c = C.Blue; }\n", "2:18: enum 'C' has no variant 'Blue'"},
    {"tagged variant", "tagged S { A B }\nfn f() { let s = S.X; }\n", "2:18: tagged union 'S' has no variant 'X'"},
    {"tagged fields as value", "tagged S { A { i: i32, s: string } B }\nfn f() { let v = S.A; }\n",
     "2:18: 'S.A' has fields (i, s): a variant with fields is built with its literal, S.A { i: ...; s: ...; }"},
    {"no such field", "struct P { x: i32 }\nfn f(p: P) -> i32 { return p.y; }\n", "2:28: no such field in struct"},
    // A member a component lacks names the component, or the type a cast wrote.
    {"instance no field", "component H { prop v: i64 = 1; }\nfn f() -> i64 { let h = H { v: 2 }; return h.zz; }\n",
     "2:44: 'H' has no field 'zz'"},
    {"instance param no field", "component H { prop v: i64 = 1; }\nfn f(h: *H) -> i64 { return h.zz; }\n",
     "2:29: 'H' has no field 'zz'"},
    {"cast pointer no field", "component H { prop v: i64 = 1; }\nfn f(n: i64) -> i64 { return (n as *H).zz; }\n",
     "2:31: '*H' has no field 'zz'"},
    {"cast instance no field", "component H { prop v: i64 = 1; }\nfn f(n: i64) -> i64 { return (n as H).zz; }\n",
     "2:31: 'H' has no field 'zz'"},
    {"cast alias no field",
     "component H { prop v: i64 = 1; }\ntype HP = *H;\nfn f(n: i64) -> i64 { return (n as HP).zz; }\n",
     "3:31: 'HP' has no field 'zz'"},
    {"number no field", "fn f(n: i64) -> i64 { return n.zz; }\n", "1:30: 'i64' has no field 'zz'"},
    {"byte pointer no field", "fn f(n: i64) -> i64 { return (n as *u8).zz; }\n", "1:31: '*u8' has no field 'zz'"},
    {"index outside", "fn f() { let a: [3]i64 = [1, 2, 3]; let b = a[3]; }\n",
     "1:47: index 3 is outside 'a': its length is 3"},
    {"index not integer", "fn f(a: []i32) -> i32 { return a[true]; }\n", "1:34: index must be integer"},
    {"cannot index", "fn f(a: i32) -> i32 { return a[0]; }\n", "1:30: cannot index a value of type 'i32'"},
    {"pointer slice no end", "fn f(p: *u8) { let s = p[2..]; }\n",
     "1:24: a pointer has no length: give the end of the range (p[a..b] or p[..b])"},
    {"type value", "fn f() { let x = i32; }\n", ""},
    // Operators
    {"string times", "fn f() { let x = \"a\" * 2; }\n",
     "1:18: arithmetic on a string ('string' and 'i64'): a string is not a number"},
    {"string join", "fn f() { let x = \"a\" + 5; }\n",
     "1:18: '+' joins a string only with a string or a []const u8, not 'string' and 'i64': interpolate the value "
     "instead (\"text{n}\")"},
    {"float int mix", "fn f(x: f32, n: i32) -> f32 { return x + n; }\n",
     "1:38: cannot mix 'f32' and 'i32': convert the integer with 'as' (n as f32)"},
    {"pointer compare int", "fn f(p: *i32) -> bool { return p == 0; }\n",
     "1:32: cannot compare a pointer with an integer: compare with null (p == null, p != null), or convert one side "
     "with `as`"},
    {"null compare", "fn f(n: i32) -> bool { return n == null; }\n", "1:31: cannot compare non-optional type to null"},
    {"optional compare", "fn f(o: ?i32) -> bool { return o == 3; }\n",
     "1:32: cannot compare '?i32' with 'i64': an optional compares only with null (x == null, x != null); compare its "
     "value once unwrapped (x! == v), or check x != null first"},
    {"enum compare", "enum C { A }\nfn f(c: C) -> bool { return c == 1; }\n",
     "2:29: cannot compare 'C' with 'i64': an enum compares only with its own enum; convert with 'as' (e as i64, or n "
     "as E)"},
    {"bool and int", "fn f() { let x = true & 1; }\n",
     "1:18: '&' takes two bools or two integers, got 'bool' and 'i64' (convert the bool with `as`, b as u8)"},
    {"logical", "fn f() { let x = 1 && true; }\n", "1:18: logical operator requires bool operand"},
    {"unary not", "fn f() { let x = !1; }\n", "1:18: unary '!' requires bool operand"},
    {"deref", "fn f(x: i32) { let y = *x; }\n",
     "1:24: dereference requires pointer type (note: `*p as T` parses as `*(p as T)` — use `(*p) as T`)"},
    {"unwrap", "fn f() { let x = 5!; }\n", "1:18: cannot unwrap non-optional type"},
    {"cast optional", "fn f(e: ?i32) -> i64 { return e as i64; }\n",
     "1:31: cannot cast '?i32' as 'i64': only numbers, enums, bools and addresses convert to a number (unwrap the "
     "optional first: x!)"},
    {"cast view to int", "fn f(s: []const u8) -> i32 { return s as i32; }\n",
     "1:37: cannot cast '[]const u8' as 'i32': a view converts only to another view or to its first byte's address "
     "(as *const u8); its length is '.len'"},
    {"cast string to bool", "fn f(s: string) -> bool { return s as bool; }\n",
     "1:34: cannot cast 'string' as 'bool': a view converts only to another view or to its first byte's address (as "
     "*const u8); its length is '.len'"},
    {"cast view to optional int", "fn f(s: []const u8) { let o = s as ?i64; }\n",
     "1:31: cannot cast '[]const u8' as '?i64': a view converts only to another view or to its first byte's address "
     "(as *const u8); its length is '.len'"},
    {"cast struct to optional int", "struct P { x: i64 }\nfn f(p: P) { let o = p as ?i64; }\n",
     "2:22: cannot cast 'P' as '?i64': only numbers, enums, bools and addresses convert to a number"},
    {"cast array to optional int", "fn f(a: [2]u8) { let o = a as ?i32; }\n",
     "1:26: cannot cast '[2]u8' as '?i32': only numbers, enums, bools and addresses convert to a number"},
    {"cast to optional", "enum E { A }\nfn f(n: i32, e: E, p: *u8) { let a = n as ?i64; let b = e as ?i64; let c = p as ?i64; }\n", ""},
    {"cast view to view", "fn f(s: []const u8, a: [2]u8) { let t = s as string; let u = a as []const u8; let p = s as *const u8; }\n", ""},
    {"cast fn to pointer", "fn g() {}\nfn f() { let p = g as *u8; }\n",
     "2:18: cannot cast 'fn()' as '*u8': a function pointer is not a data pointer; go through an integer: (x as i64) "
     "as *u8"},
    {"enum arithmetic", "enum C { A }\nfn f(c: C) { let x = c + 1; }\n",
     "2:22: arithmetic on enum 'C': convert it with 'as' first (e as i64)"},
    {"vector mul u8", "fn f(a: u8x16, b: u8x16) { let c = a * b; }\n",
     "1:36: 'u8x16' has no '*' (16- and 32-bit lanes do)"},
    {"vector shr i64", "fn f(a: i64x2) { let c = a >> 1; }\n", "1:26: 'i64x2' has no '>>' (shift a u64x2)"},
    {"vector div", "fn f(a: i32x4, b: i32x4) { let c = a / b; }\n", "1:36: this operator is not defined on 'i32x4'"},
    // Calls
    {"arity", "fn g(a: i32) {}\nfn f() { g(1, 2); }\n", "2:10: 'g' takes 1 argument, given 2"},
    {"argument mismatch", "fn g(a: i32) {}\nfn f() { g(\"x\"); }\n",
     "2:12: argument 1 of 'g' is 'a', i32, given string"},
    {"duplicate argument", "fn g(a: i32, b: i32) {}\nfn f() { g(a: 1, a: 2); }\n", "2:21: duplicate argument"},
    {"missing argument", "fn g(a: i32, b: i32) {}\nfn f() { g(b: 1); }\n", "2:10: missing required argument"},
    {"no parameter", "fn g(a: i32, b: i32) {}\nfn f() { g(y: 1); }\n", "2:10: 'g' has no parameter 'y'"},
    {"call non-fn", "fn f(x: i64) { x(); }\n", "1:16: cannot call a value of type 'i64'"},
    {"no method", "struct P { x: i32 }\nfn f(p: P) { p.go(); }\n", "2:14: 'P' has no method 'go'"},
    {"len method", "fn f(s: string) { let n = s.len(); }\n", "1:27: 'string' has no method 'len'"},
    {"ignored error", "enum E { Bad }\nfn g() -> i32 or E { return 1; }\nfn f() { g(); }\n",
     "3:10: the error this call can return is ignored: propagate it with `or return`, handle it with `or { ... }`, "
     "or discard it explicitly with `or {}`"},
    // Statements
    {"let void", "fn g() {}\nfn f() { let x = g(); }\n", "2:10: 'x' can't be bound to a 'void' result: void is not a value"},
    {"no type no init", "fn f() { var x; }\n", "1:10: variable requires type annotation or initializer"},
    {"null to plain", "fn f() { let x: u8 = null; }\n", "1:10: cannot assign null to non-optional type"},
    {"init mismatch", "fn f() { let x: i32 = \"a\"; }\n", "1:10: 'x' is i32, given string"},
    {"shadow", "fn f() { let x = 1; let x = 2; }\n",
     "1:21: `x` is already defined at t.zirk:1: a local can't take the name of one still in scope; rename one of them"},
    {"assign let", "fn f() { let x = 1; x = 2; }\n", "1:21: 'x' is a let: it can't change"},
    {"assign param", "fn f(a: i32) { a = 2; }\n", "1:16: 'a' is a parameter: it can't change"},
    {"assign const", "const K = 1;\nfn f() { K = 2; }\n", "2:10: 'K' is a const: it can't change"},
    {"write let part", "fn f() { let a: [2]i32 = [1, 2]; a[0] = 3; }\n",
     "1:34: cannot write to part of 'a': a 'let' binding is read-only, its elements and fields included; declare it "
     "'var' to change it"},
    {"string byte", "fn f(s: string) { var t = s; t[0] = 1; }\n",
     "1:30: cannot write a string's bytes: they are read-only; build a new string, or copy the bytes into a [N]u8 or "
     "[]u8 buffer to change them"},
    {"condition", "fn f() { if (1) {} }\n", "1:14: condition must be bool"},
    {"return mismatch", "fn f() -> i32 { return \"a\"; }\n", "1:17: return type mismatch"},
    {"return narrowing", "fn f(w: f64) -> f32 { return w; }\n",
     "1:23: the return value is f32, given f64: convert with 'as' (w as f32)"},
    {"compound narrowing", "fn f() { var x: f32 = 1.0; let y: f64 = 2.0; x += y; }\n",
     "1:46: 'x' is f32, given f64: convert with 'as' (y as f32)"},
    {"compound narrowing of a field",
     "struct P { v: f32; }\nfn f() { var p = P { v: 1.0 }; let y: f64 = 2.0; p.v -= y; }\n",
     "2:50: 'p.v' is f32, given f64: convert with 'as' (y as f32)"},
    {"for over a string range", "fn f() { for (x in \"a\"..\"c\") {} }\n",
     "1:20: 'for' over a range of 'string': a range steps through integers, floats or an enum's values"},
    {"for over a bool range", "fn f(n: i64) { for (x in 0..(n > 1)) {} }\n",
     "1:26: 'for' over a range of 'bool': a range steps through integers, floats or an enum's values"},
    {"interp function", "fn g() -> i64 { return 1; }\nfn f() -> string { return \"{g}\"; }\n",
     "2:29: cannot interpolate the function 'fn() -> i64': call it to print its result"},
    {"slice unwrapped temporary", "fn g() -> ?string { return \"ab\"; }\nfn f() -> i64 { let s = g()![1..]; return s.len; }\n",
     "2:25: cannot slice a temporary string: the []const u8 view would outlive it; bind the string to a name first"},
    {"return missing value", "fn f() -> i32 { return; }\n", "1:17: non-void function must return a value"},
    {"missing return", "fn f() -> i32 { if (true) { return 1; } }\n",
     "1:1: 'f' returns i32 but can reach the end of its body without a return: return a value on every path"},
    {"break in defer", "fn f() { while (true) { defer { break; } } }\n",
     "1:33: no 'break' in a defer: it runs as its scope exits and cannot leave a loop around it (a loop inside it can "
     "be left)"},
    {"return in defer", "fn f() { defer { return; } }\n",
     "1:18: no 'return' in a defer: it runs as its scope exits and cannot leave the function itself"},
    {"yield outside", "fn f() { yield; }\n", "1:10: 'yield' is only in a coroutine's body: declare the function 'co fn'"},
    {"for over int ok, over bool", "fn f() { for (x in true) {} }\n",
     "1:20: 'for' iterates a slice, an array (or a pointer to one), a string, a range, an integer count or a struct "
     "with a 'next(*self) -> ?T' method"},
    {"for empty literal", "fn f() { for (x in []) {} }\n",
     "1:10: 'for' over an empty array literal: '[]' has no elements and no element type"},
    {"compound bool", "fn f() { var b = true; b += 1; }\n", "1:24: compound assignment requires numeric target"},
    {"uninitialized string", "fn f() { @uninitialized var s: string; }\n",
     "1:10: 's' can't be @uninitialized: a string holds values that must start empty (a string, a slice, an "
     "optional, a tagged union); only numbers, bools, pointers, enums and arrays and structs of them start "
     "uninitialized"},
    // Matches
    {"not exhaustive", "enum E { A B C }\nfn f(e: E) { match (e) { E.A => {} } }\n",
     "2:14: match on 'E' is not exhaustive: E.B, E.C are not handled; add arms for them or a '_ => { }' arm"},
    {"variant twice", "enum E { A B }\nfn f(e: E) { match (e) { E.A => {} E.A => {} E.B => {} } }\n",
     "2:36: match arm 'E.A' is listed twice (first at line 2): each variant has one arm"},
    {"unknown match variant", "enum E { A }\nfn f(e: E) { match (e) { E.Z => {} _ => {} } }\n",
     "2:26: enum 'E' has no variant 'Z'"},
    {"match int range", "fn f(x: u8) { match (x) { 256 => {} _ => {} } }\n",
     "1:27: match arm 256 is out of range for 'u8': it can never match"},
    {"match needs default", "fn f(x: i32) { match (x) { 1 => {} } }\n",
     "1:16: a match on an integer needs a '_' arm: its values are not all listed (add '_ => { }')"},
    {"match text twice", "fn f(s: string) { match (s) { \"a\" => {} \"a\" => {} _ => {} } }\n",
     "1:41: match arm \"a\" is listed twice (first at line 1): each value has one arm"},
    {"match bad scrutinee", "fn f(x: f64) { match (x) { _ => {} } }\n",
     "1:23: match takes an enum, a tagged union, an integer, a string or a []const u8; the value matched is 'f64'"},
    // Literals
    {"unknown struct", "fn f() { let p = Pointt { x: 1 }; }\n", "1:18: unknown struct type in literal"},
    {"unknown field", "struct P { x: i32 }\nfn f() { let p = P { x: 1, z: 2 }; }\n",
     "2:18: unknown field 'z' in struct literal: 'P' has no such field"},
    {"leaves out", "struct P { x: i32, y: i32 }\nfn f() { let p = P { x: 1 }; }\n",
     "2:18: P { ... } leaves out y (give it, add '..' to zero the rest, or declare a default)"},
    {"leaves out two", "struct P { x: i32, y: i32 }\nfn f() { let p = P { }; }\n",
     "2:18: P { ... } leaves out x, y (give them, add '..' to zero the rest, or declare a default)"},
    {"unknown variant lit", "tagged S { A { r: f64 } }\nfn f() { let s = S.Q { r: 1.0 }; }\n",
     "2:18: unknown variant in tagged type"},
    {"or on plain", "fn f(x: i32) { let y = x or { 0 }; }\n", "1:24: cannot use 'or' on non-optional, non-fallible type"},
    {"or trailing semicolon", "fn f(x: ?i64) { let y = x or { 0; }; }\n",
     "1:32: this `or { }` block has no value: a trailing ';' makes it void. Drop the ';' to make the last expression "
     "the block's value (`or { 0 }`), or end the block with `return`, `break`, `continue`, `@trap` or "
     "`@compile_error`"},
    {"or return null", "fn f(x: ?i32) -> i32 { let y = x or return; return y; }\n",
     "1:32: 'or return' on a null '?i32' has no value to return: this function returns 'i32'; write `or return "
     "<value>` or handle it with `or { ... }`"},
    {"or return map", "enum A { X }\nenum B { Y }\nfn g() -> i32 or A { return 1; }\nfn f() -> i32 or B { let v = g() or return; return v; }\n",
     "4:30: 'or return' passes on a 'A' error, but this function returns 'B' errors: map it (`or return B.X;` or `or "
     "{ return ...; }`)"},
    {"interp struct", "struct P { x: i32 }\nfn f(p: P) { let s = \"v {p}\"; }\n",
     "2:26: cannot interpolate 'P': name the field or element to print"},
    {"if value", "fn f(c: bool) { let x = if (c) { 1 } else { 2 }; }\n",
     "1:25: 'if' is a statement, not an expression: declare a 'var' and assign it in both branches, or choose with "
     "@select(c, a, b)"},
};

// An operator method on a non-value type whose result is one too gets both
// reports, the receiver's and the result's.
TEST(CheckMessages, OperatorMethodGetsBothValueTypeReports) {
    // R holds a string, so it is no value type, and op_add both takes R as its receiver and
    // returns it. One declaration thus breaks two rules. The case stands outside the table because
    // a MsgCase has room for one wanted diagnostic, and here the presence of both is the point.
    Checked r("struct R { s: string }\nfn R.op_add(self, o: R) -> R { return o; }\n");
    // Not fatal, so that the two messages are still looked for, and printed, when the verdict is
    // wrong.
    EXPECT_FALSE(r.ok);
    // The receiver's report. It has the same position as the result's, 2:1, the start of the
    // method's declaration, so a checker that kept one report for each position would lose one of
    // the two.
    EXPECT_TRUE(r.has("2:1: operator methods require value types (no string, slice, pointer, or optional fields)")) << r.all();
    // The result's report. It must come even though the receiver has already been refused: the
    // checker may not stop at the first rule the method breaks.
    EXPECT_TRUE(r.has("2:1: operator return type must be a value type (no string, slice, pointer, or optional fields)"))
        << r.all();
}

// Runs each case that has a wanted text through three questions in turn: whether the source
// parses, whether the check refuses it, and whether the wanted diagnostic is among the reports.
// The order helps in reading a failure, as each question makes sense only once the one before it
// is answered. A new message needs no code here, only a row in the table.
TEST(CheckMessages, EachAtItsPosition) {
    for (const MsgCase &c : k_cases) {
        // An empty want names no diagnostic to look for, and the checks below expect a refusal,
        // which a legal program such as "enum method other" must not get. That one defines
        // `H.label`, a name that is no built-in accessor of an enum, next to the refused `H.name`
        // and `H.desc`.
        if (!*c.want) continue;
        // A new Checked for each case, so that the diagnostics of one source are not mixed with
        // those of another.
        Checked r(c.src);
        // The table is about the type checker, so a source the parser refuses is a mistake in the
        // case itself. ASSERT leaves the whole test, not just this turn of the loop: the cases
        // after a source that does not parse are not run until it is mended.
        ASSERT_TRUE(r.parsed) << c.name << "\n" << r.all();
        // Asked apart from the message, because a diagnostic could be reported while the check
        // still returned success, and a caller that looks only at the result would then go on with
        // a bad program. A failure here does not stop the case, so the message is looked for as
        // well.
        EXPECT_FALSE(r.ok) << c.name;
        // Looks for the one diagnostic and does not compare the whole list, so a case may give
        // others too: "near parameter" misspells `alpha` as `alpah` and wants only the hint. The
        // output shows the wanted text and then everything reported, so a shifted column can be
        // told from a changed wording at a glance.
        EXPECT_TRUE(r.has(c.want)) << c.name << ": wanted\n  " << c.want << "\ngot\n" << r.all();
    }
}

// A type written where a value is expected is refused, whatever the parser
// made of it; the error type never comes without a report.
TEST(CheckMessages, EveryErrorTypeIsReported) {
    // Goes over the same table for a different property, one that depends on no wording: a refusal
    // comes with at least one error, and no report speaks of an internal error. The cases with an
    // empty want take part here, so a source can be put in the table for this test alone.
    for (const MsgCase &c : k_cases) {
        Checked r(c.src);
        // Without a parsed module there is no type check to judge. For a case with a wanted text
        // the test above already fails on this, so skipping it here hides nothing.
        if (!r.parsed) continue;
        // A case that passes the check is accepted here whatever its want says. Whether it should
        // have been refused is for EachAtItsPosition to decide.
        if (!r.ok) {
            // A failed check with an empty error list would leave the user with a refusal and no
            // reason. That is what happens if an expression gets the error type and the place that
            // gave it reported nothing, as later steps may take the error for one already told.
            EXPECT_FALSE(r.errors.empty()) << c.name << " failed without an error\n" << r.all();
        }
        // Stands outside the `if`, so it holds for programs that pass as well. It reads `diags`
        // rather than `errors`, the list used for the question above, and looks for the phrase
        // anywhere in the text, whatever position comes before it.
        for (const std::string &d : r.diags) EXPECT_EQ(d.find("internal error"), std::string::npos) << c.name << "\n" << r.all();
    }
}

// Many of these are the legal neighbours of refused cases in k_cases, and mark where a rule ends.
// The coroutine takes its view `a[0..2]` after the yield, so nothing is live across it, while
// "frame view across yield" takes it before. `o![1..]` slices a string that has a name;
// `g()![1..]` would slice a temporary. `while (true) { return 1; }` needs no return after it, but
// `if (true) { return 1; }` does. A match that lists both Red and Green needs no `_` arm, where
// one on an integer does. When a rule is tightened, a failure here shows that it now refuses too
// much.
const char *const k_clean[] = {
    "fn f() -> i32 { return 1; }\n",
    "struct P { x: i32, y: i32 = 3 }\nfn f() -> i32 { let p = P { x: 1 }; return p.x + p.y; }\n",
    "enum C { Red Green }\nfn f(c: C) -> i32 { match (c) { C.Red => { return 1; } C.Green => { return 2; } } }\n",
    "tagged S { A { r: f64 } B }\nfn f(s: S) -> f64 { match (s) { S.A { r } => { return r; } _ => { return 0.0; } } }\n",
    "fn f(a: u8) -> u8 { return a + 1; }\n",
    "fn f(x: f32) -> f32 { return x * 2.5 + 1; }\n",
    "fn f() -> i64 { var t: i64 = 0; for (i in 0..10) { t += i; } return t; }\n",
    "fn f(o: ?i64) -> i64 { let v = o or { 0 }; return v; }\n",
    "enum E { Bad }\nfn g() -> i32 or E { return 1; }\nfn f() -> i32 or E { let v = g() or return; return v; }\n",
    "fn f(xs: []i32) -> i32 { var s: i32 = 0; for (x in xs) { s += x; } return s; }\n",
    "fn f(n: i32) -> i32 { match (n) { 1, 2 => { return 1; } _ => { return 0; } } }\n",
    "fn f(p: *i32) -> i32 { if (p == null) { return 0; } return *p; }\n",
    "struct V { x: i32 }\nfn V.op_add(self, o: V) -> V { return V { x: self.x + o.x }; }\nfn f(a: V, b: V) -> V { return a + b; }\n",
    "fn f() -> string { let s = \"a\" + \"b\"; return s; }\n",
    "const T = [1, 2, 3];\nfn f() -> i64 { return T[0]; }\n",
    "fn f() -> i32 { while (true) { return 1; } }\n",
    "fn f(s: string) -> []const u8 { return s[0..1]; }\n",
    "co fn gen(n: i64) {\n    var a: [4]i64 = [1, 2, 3, 4];\n    yield;\n    let s = a[0..2];\n    let t = s[0];\n}\n",
    "struct P { x: i32 }\nfn P.get(*const self) -> i32 { return self.x; }\nfn f(p: P) -> i32 { return p.get(); }\n",
    // The string unwrapped from an optional in a place is sliced in place.
    "fn f(o: ?string) -> i64 { let s = o![1..]; return s.len; }\n",
    "fn f() -> i64 { let o: ?string = \"abc\"; let s = o![1..]; return s.len; }\n",
    // Ranges of numbers and of an enum's values.
    "enum E { A B C }\nfn f() -> i64 { var t: i64 = 0; for (x in 1.0..3.5) { t += 1; } for (e in E.A..=E.C) { t += 1; } "
    "for (u in (0 as u8)..(4 as u8)) { t += 1; } return t; }\n",
    // A component var holds a value or an error.
    "enum Err { Bad }\ncomponent C {\n    var r: i64 or Err = 5;\n    fn get() -> i64 { return r or { 7 }; }\n"
    "    fn fail() { r = Err.Bad; }\n}\n",
    // A call on `self` inside a component names the component's own method.
    "component C {\n    var n: i64 = 0;\n    fn bump() { n = n + 1; }\n    fn twice() { self.bump(); self.bump(); }\n}\n",
    "component C {\n    var n: i64 = 0;\n    fn bump() { n = n + 1; }\n    co fn run() { self.bump(); yield; bump(); }\n}\n",
};

// The counterpart of the tests above: they would still pass with a checker that refused too much,
// as long as the wanted messages were there. This one fails as soon as a legal program gets an
// error.
TEST(CheckMessages, CleanProgramsCheck) {
    // The rows have no names, so each failure prints the source itself to tell which program it
    // was.
    for (const char *src : k_clean) {
        Checked r(src);
        // Fatal, as above: a syntax error in a row has to be corrected before the checker's
        // verdict on it means anything.
        ASSERT_TRUE(r.parsed) << src << r.all();
        // The result and the error list are asked separately, so that a refusal without a message
        // and a message without a refusal both fail.
        EXPECT_TRUE(r.ok) << src << r.all();
        // Asks for no errors, not for no diagnostics: `diags` is not looked at, so a report that
        // is not counted among the errors does not fail a program here.
        EXPECT_TRUE(r.errors.empty()) << src << r.all();
    }
}

}  // namespace
