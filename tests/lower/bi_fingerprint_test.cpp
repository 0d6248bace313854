// Value fingerprints: the TAC that lowering emits for a type, run in the
// machine over values laid out in this process, gives the FNV-1a hash a
// direct walk of the same value gives; views are followed into what they
// show, and tagged unions and `T or E` values hash only their live part.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bi_fixture.h"
#include "tac/tac_emit.h"
#include "vm/vm.h"

namespace {

struct View {
    const void *data;
    i64 count;
};

struct Str {
    const char *data;
    i64 len;
    i64 cap;
};

u64 mix(u64 h, u64 item) { return (h ^ item) * 0x100000001b3ull; }
const u64 k_basis = 0xcbf29ce484222325ull;

// A module's type tables, and a `main` that returns the fingerprint of the
// value of type `type_name` (a field type of struct Holder) at `value`.
struct Fp : BiModule {
    explicit Fp(const std::string &src) : BiModule(src, TABLES) {}
    // A field type of Holder, or the result type of the function so named.
    AstTypeRef *field_type(const char *field) {
        for (AstFn *d = ast->fns; d; d = d->next)
            if (d->name_len == strlen(field) && memcmp(d->name, field, d->name_len) == 0) return d->result;
        i32 s = lwr_find_struct(&c, "Holder", 6);
        if (s < 0) return nullptr;
        i32 f = lwr_struct_field_index(&c, s, field, static_cast<u32>(strlen(field)));
        return f >= 0 ? c.structs[s].fields[f].type : nullptr;
    }
    // Fingerprint of the value at `value` as the emitted code computes it;
    // the instruction count of the code in *instrs.
    u64 run(const char *field, const void *value, u32 *instrs = nullptr) {
        c.module = tac_module_create(arena);
        TacFn *f = tac_fn_create(c.module, "main", 4, 0);
        if (!f) return 0;
        f->ret_kind = RK_I64;
        c.fn_index = 0;
        c.block = tac_block_index(f, tac_block_create(f));
        SrcLoc at{};
        u32 a = lwr_const(&c, static_cast<i64>(reinterpret_cast<uintptr_t>(value)), RK_PTR, at);
        u32 r = lwr_emit_fingerprint(&c, a, field_type(field), at);
        lwr_emit(&c, TAC_RET, TAC_NONE, tac_reg(r), k_tac_none, 0, at);
        if (instrs) {
            *instrs = 0;
            for (u32 b = 0; b < c.module->fns[0].block_count; b++) *instrs += c.module->fns[0].blocks[b].instr_count;
        }
        VmState *vm = zirk_vm_create(c.module, nullptr);
        if (!vm) return 0;
        u64 h = static_cast<u64>(zirk_vm_main(vm));
        EXPECT_FALSE(vm->trapped) << (vm->error ? vm->error : "");
        zirk_vm_destroy(vm);
        return h;
    }
};

const char *k_types =
    "@profile(t1);\n"
    "enum E: u8 { Bad, Worse }\n"
    "tagged U { N { v: i32; } S { s: string; b: bool; } }\n"
    "struct Holder {\n"
    "    names: []string; ints: []i32; a4: [4]i32; a5: [5]i32; oi: ?i32; u: U;\n"
    "    deep: [][][][][]u8;\n"
    "}\n"
    "fn r() -> i32 or E { return 1; }\n";

u64 hash_string(u64 h, const Str &s) {
    h = mix(h, static_cast<u64>(s.len));
    for (i64 i = 0; i < s.len; i++) h = mix(h, static_cast<u8>(s.data[i]));
    return h;
}

}  // namespace

TEST(BuiltinFingerprint, SlicesOfStringsAndEqualContents) {
    Fp t(k_types);
    ASSERT_TRUE(t.ast) << (t.errors.empty() ? "" : t.errors[0]);
    Str s1[2] = {{"ab", 2, 0}, {"xyz", 3, 0}};
    char copy_a[] = "ab", copy_b[] = "xyz";
    Str s2[2] = {{copy_a, 2, 0}, {copy_b, 3, 0}};
    View v1{s1, 2}, v2{s2, 2};
    u64 want = mix(k_basis, 2);
    for (const Str &s : s1) want = hash_string(want, s);
    EXPECT_EQ(t.run("names", &v1), want);
    EXPECT_EQ(t.run("names", &v2), want);  // equal contents in other storage
    s2[1].data = "xyw";
    EXPECT_NE(t.run("names", &v2), want);
    // Every empty slice of a type has one fingerprint: its count 0 only.
    View e1{nullptr, 0}, e2{s1, 0};
    EXPECT_EQ(t.run("ints", &e1), mix(k_basis, 0));
    EXPECT_EQ(t.run("ints", &e2), mix(k_basis, 0));
}

TEST(BuiltinFingerprint, ArraysUnrolledOrLoopedAndOptionals) {
    Fp t(k_types);
    ASSERT_TRUE(t.ast);
    i32 a[5] = {1, -2, 3, 4, 5};
    u64 w4 = k_basis, w5;
    for (u32 i = 0; i < 4; i++) w4 = mix(w4, static_cast<u32>(a[i]));
    w5 = mix(w4, 5);
    u32 n4 = 0, n5 = 0;
    EXPECT_EQ(t.run("a4", a, &n4), w4);
    EXPECT_EQ(t.run("a5", a, &n5), w5);
    EXPECT_LT(n5, n4);  // five elements are a loop, four are unrolled
    // A null optional mixes its tag only; a present one its tag and payload.
    u64 opt[2] = {0, 0xdeadbeef12345678ull};
    EXPECT_EQ(t.run("oi", opt), mix(k_basis, 0));
    opt[0] = 1;
    EXPECT_EQ(t.run("oi", opt), mix(mix(k_basis, 1), 0x12345678u));
}

// The bytes a smaller variant leaves unset take no part in the hash.
TEST(BuiltinFingerprint, TaggedUnionsAndTOrEHashTheLivePartOnly) {
    Fp t(k_types);
    ASSERT_TRUE(t.ast);
    u64 u[5];
    memset(u, 0xAB, sizeof u);
    u[0] = 0;
    u[1] = 0x1111111100000007ull;  // variant N: v = 7 in the low 4 bytes
    u64 want = mix(mix(k_basis, 0), 7);
    EXPECT_EQ(t.run("u", u), want);
    memset(&u[2], 0x5C, 24);
    u[1] = 0x2222222200000007ull;
    EXPECT_EQ(t.run("u", u), want);
    // Variant S: the string (followed into its bytes), then the bool.
    Str s{"hi", 2, 0};
    memset(u, 0xCD, sizeof u);
    u[0] = 1;
    memcpy(&u[1], &s, sizeof s);
    reinterpret_cast<u8 *>(u)[32] = 1;
    EXPECT_EQ(t.run("u", u), mix(hash_string(mix(k_basis, 1), s), 1));

    u64 r[2] = {0, 0x7777777700000009ull};  // the value 9
    EXPECT_EQ(t.run("r", r), mix(mix(k_basis, 0), 9));
    r[0] = 1;
    r[1] = 0x77777777777701ull;  // the error Worse in its one byte
    EXPECT_EQ(t.run("r", r), mix(mix(k_basis, 1), 1));
}

// Views inside views are followed four levels deep; the fifth level mixes
// its data pointer.
TEST(BuiltinFingerprint, NestedViewsStopAtTheFifthLevel) {
    Fp t(k_types);
    ASSERT_TRUE(t.ast);
    u8 bytes[2] = {9, 8};
    View l5{bytes, 2}, l4{&l5, 1}, l3{&l4, 1}, l2{&l3, 1}, l1{&l2, 1};
    u64 want = mix(mix(mix(mix(mix(k_basis, 1), 1), 1), 1), 2);
    want = mix(want, static_cast<u64>(reinterpret_cast<uintptr_t>(bytes)));
    EXPECT_EQ(t.run("deep", &l1), want);
}
