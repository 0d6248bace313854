// Integer constant folding judged by a C compiler: random constant
// expressions (every integer operator, casts to every width and sign) are
// written as struct field defaults, folded by the checker, and compared with
// what `gcc -fwrapv` computes for the same int64_t expression. The cases C
// leaves undefined (division by zero, the minimum divided by -1, shifts of 64
// or more or below 0) must be refused as not constant.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "check_fixture.h"
#include "front/sys.h"

namespace {

// Grows one random expression as two strings at once, z for the checker and c for gcc, while
// working out its value on the host. That value steers nothing but the undefined flag. A bad
// operation at any depth sets the flag and nothing here clears it, so the caller resets it before
// each expression.
struct Gen {
    std::mt19937_64 rng;
    bool undefined = false;  // the host's own reading of the expression

    explicit Gen(u64 seed) : rng(seed) {}

    // Gives 0 to n - 1, so n must not be zero.
    u64 pick(u64 n) { return rng() % n; }

    i64 literal() {
        switch (pick(6)) {
        case 0: return (i64)pick(8);
        case 1: return (i64)pick(70);
        // The shift clears the top bit, so the draw fits i64 without going negative. Signs are
        // added in expr.
        case 2: return (i64)(rng() >> 1);
        case 3: return (i64)pick(1u << 20);
        case 4: return INT64_MAX;
        default: return (i64)pick(256);
        }
    }

    // Builds the same expression in both languages and its value by the
    // folder's rules (used only to know when C would be undefined).
    i64 expr(int depth, std::string &z, std::string &c) {
        // Depth 0 forces a literal, which ends the recursion. Above that, of ten draws three give
        // a literal, one a cast, one a unary operator and five a binary operator.
        u64 k = depth <= 0 ? 0 : pick(10);
        if (k <= 2) {
            i64 v = literal();
            bool neg = pick(4) == 0;
            z = neg ? "(-" + std::to_string(v) + ")" : std::to_string(v);
            c = neg ? "(-(int64_t)" + std::to_string(v) + "LL)" : "((int64_t)" + std::to_string(v) + "LL)";
            return neg ? (i64)(0 - (u64)v) : v;
        }
        if (k == 3) {
            static const char *zt[] = {"i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64"};
            static const char *ct[] = {"int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t", "uint32_t", "uint64_t"};
            u64 t = pick(8);
            std::string za, ca;
            i64 a = expr(depth - 1, za, ca);
            z = "((" + za + ") as " + zt[t] + ")";
            // The outer int64_t widens the narrowed value again. Without it C would carry on in
            // int or a 32-bit unsigned type, and later operators would wrap at another width. For
            // example, 300 cast to u8 is 44, and 200 cast to i8 is -56.
            c = "((int64_t)(" + std::string(ct[t]) + ")(" + ca + "))";
            switch (t) {
            case 0: return (i8)a;
            case 1: return (i16)a;
            case 2: return (i32)a;
            case 4: return (u8)a;
            case 5: return (u16)a;
            case 6: return (u32)a;
            // i64 and u64 both land here: the 64 bits stay as they are and are read as signed.
            default: return a;
            }
        }
        if (k == 4) {
            std::string za, ca;
            i64 a = expr(depth - 1, za, ca);
            if (pick(2)) {
                z = "(-" + za + ")";
                c = "(-" + ca + ")";
                // Negating through u64 wraps, so the minimum stays the minimum instead of
                // overflowing on the host.
                return (i64)(0 - (u64)a);
            }
            z = "(~" + za + ")";
            c = "(~" + ca + ")";
            return ~a;
        }
        static const char *ops[] = {"+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>"};
        u64 o = pick(10);
        std::string za, ca, zb, cb;
        i64 a = expr(depth - 1, za, ca);
        i64 b;
        // Three shifts in four get a count from 0 to 63. The rest take a whole expression as
        // count, which may fall out of range and so exercises the refusal.
        if (o >= 8 && pick(4)) {
            b = (i64)pick(64);
            zb = std::to_string(b);
            cb = "((int64_t)" + zb + ")";
        } else {
            b = expr(depth - 1, zb, cb);
        }
        z = "(" + za + " " + ops[o] + " " + zb + ")";
        switch (o) {
        case 0: c = "(" + ca + " + " + cb + ")"; return (i64)((u64)a + (u64)b);
        case 1: c = "(" + ca + " - " + cb + ")"; return (i64)((u64)a - (u64)b);
        case 2: c = "(" + ca + " * " + cb + ")"; return (i64)((u64)a * (u64)b);
        case 3: case 4:
            c = "(" + ca + (o == 3 ? " / " : " % ") + cb + ")";
            if (b == 0 || (a == INT64_MIN && b == -1)) {
                undefined = true;
                // The 0 only lets the enclosing expression go on; the flag already rules out the
                // whole of it, even where this part is multiplied by zero.
                return 0;
            }
            return o == 3 ? a / b : a % b;
        case 5: c = "(" + ca + " & " + cb + ")"; return a & b;
        case 6: c = "(" + ca + " | " + cb + ")"; return a | b;
        case 7: c = "(" + ca + " ^ " + cb + ")"; return a ^ b;
        case 8:
            // Shifting a negative signed value left is undefined in C, so the operand goes through
            // uint64_t.
            c = "((int64_t)((uint64_t)" + ca + " << " + cb + "))";
            if (b < 0 || b > 63) {
                undefined = true;
                return 0;
            }
            return (i64)((u64)a << b);
        default:
            c = "(" + ca + " >> " + cb + ")";
            if (b < 0 || b > 63) {
                undefined = true;
                return 0;
            }
            return a >> b;
        }
    }
};

bool have_gcc() {
#ifdef _WIN32
    return false;
#else
    return system("gcc --version > /dev/null 2>&1") == 0;
#endif
}

TEST(FoldJudgedByGcc, RandomConstantExpressions) {
    if (!have_gcc()) GTEST_SKIP() << "gcc is not installed (the judge of this test)";
    const int kExprs = 400;
    Gen g(20261227);
    std::vector<std::string> zs, cs;
    std::vector<bool> undefined;
    for (int i = 0; i < kExprs; i++) {
        // Without this reset, one undefined expression would mark all later ones.
        g.undefined = false;
        std::string z, c;
        g.expr(1 + (int)g.pick(4), z, c);
        zs.push_back(z);
        cs.push_back(c);
        undefined.push_back(g.undefined);
    }
    std::string src = "struct T {\n";
    for (int i = 0; i < kExprs; i++) src += "  v" + std::to_string(i) + ": i64 = " + zs[i] + ",\n";
    src += "}\n";
    Checked r(src);
    ASSERT_TRUE(r.parsed) << r.all();
    AstStruct *st = r.module->structs;
    ASSERT_NE(st, nullptr);
    ASSERT_EQ(st->field_count, (u32)kExprs);

    char dir[1024];
    ASSERT_TRUE(zirk_temp_dir(dir, sizeof dir));
    std::string base = std::string(dir) + "zirk-fold-" + std::to_string(ZIRK_TEST_PID);
    std::string cfile = base + ".c", exe = base + ".exe", outf = base + ".out";
    FILE *f = fopen(cfile.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "#include <stdio.h>\n#include <stdint.h>\nint main(void) {\n");
    int defined = 0;
    for (int i = 0; i < kExprs; i++) {
        // The output has one line per defined expression, in index order. The reading loop below
        // must skip the same indexes: if 1 is undefined, the second line belongs to 2.
        if (undefined[i]) continue;
        defined++;
        fprintf(f, "  printf(\"%%lld\\n\", (long long)(%s));\n", cs[i].c_str());
    }
    fprintf(f, "  return 0;\n}\n");
    fclose(f);
    std::string cmd = "gcc -fwrapv -O0 -w -o " + exe + " " + cfile + " && " + exe + " > " + outf;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    FILE *o = fopen(outf.c_str(), "r");
    ASSERT_NE(o, nullptr);
    int refused = 0;
    for (int i = 0; i < kExprs; i++) {
        AstField *fd = &st->fields[i];
        if (undefined[i]) {
            refused++;
            EXPECT_EQ(fd->folded_default, nullptr) << zs[i];
            continue;
        }
        long long want = 0;
        // A failed read stops the test, because later numbers would no longer match their
        // expressions.
        ASSERT_EQ(fscanf(o, "%lld", &want), 1);
        ASSERT_NE(fd->folded_default, nullptr) << zs[i] << "\n" << r.all();
        ASSERT_EQ(fd->folded_default->kind, (u32)EXPR_INT) << zs[i];
        EXPECT_EQ((long long)fd->folded_default->int_value, want) << zs[i] << "\n" << cs[i];
    }
    fclose(o);
    remove(cfile.c_str());
    remove(exe.c_str());
    remove(outf.c_str());
    // Each refusal is reported, the rest check clean.
    u32 not_constant = 0;
    for (const std::string &d : r.errors)
        if (d.find("is not a constant") != std::string::npos) not_constant++;
    // Both counts must equal the refusals: each undefined expression gives exactly one error,
    // however many bad operations it holds, and no other error appears.
    EXPECT_EQ(not_constant, (u32)refused) << r.all();
    EXPECT_EQ(r.errors.size(), (size_t)refused) << r.all();
    // Keeps the test from passing on a lopsided sample: over 200 of the 400 must be compared and
    // at least one refused. The fixed seed repeats the same sample each run.
    EXPECT_GT(defined, kExprs / 2);
    EXPECT_GT(refused, 0);
}

}  // namespace
