/*
 * Feeds text modules with operator methods to tac_check_operator_purity and compares its verdict
 * and its diagnostics with the expected ones. The helper op builds a method of T, and collect
 * gathers what is reported into a Seen that the test passes as the user pointer. The cases go from
 * single instructions to chains of calls, where the message has to name the path to the impure
 * instruction.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tac/tac_purity.h"
#include "tac_roundtrip.h"

namespace {

// Both vectors grow together, so messages[i] and locs[i] belong to the same diagnostic.
struct Seen {
    std::vector<std::string> messages;
    std::vector<SrcLoc> locs;
};

// Severity and note are checked here, so each test that receives a diagnostic checks them as well.
void collect(const Diagnostic *d, void *user) {
    Seen *s = static_cast<Seen *>(user);
    s->messages.push_back(d->message);
    s->locs.push_back(d->loc);
    EXPECT_EQ(d->severity, static_cast<u32>(DIAG_ERROR));
    EXPECT_STREQ(d->note, "an operator is a value computation: no extern fn, I/O, global mutated or allocation, in what it calls either");
}

struct PurityFixture : TacTextFixture {};

// The body must be whole indented lines, each ending in a newline, because the closing ret is
// appended right after it. Raise regs when the body uses registers past %r1.
std::string op(const std::string &name, const std::string &body, u32 regs = 2) {
    return "fn " + name + " (params=2, locals=0, regs=" + std::to_string(regs) + "):\n  owner T\n  bb0:\n" + body + "    ret\n";
}

TEST_F(PurityFixture, ReasonsOfTheInstructionTable) {
    struct Case {
        std::string body;
        const char *message;  // empty: pure
    } cases[] = {
        {"    %r0 = add %r0, %r1\n", ""},
        {"    %r0 = heap_alloc !extra=8\n", "operator method T.op_add is not pure: it allocates"},
        {"    asm\n", "operator method T.op_add is not pure: it is machine code"},
        {"    %r0 = load_volatile %r1 !extra=8\n", "operator method T.op_add is not pure: it performs a volatile access"},
        {"    call_ind %r0, argc=0\n", "operator method T.op_add is not pure: it calls through a function pointer"},
        {"    call @puts, argc=0\n", "operator method T.op_add is not pure: it calls the extern fn 'puts'"},
        {"    store_global 0, %r0\n", "operator method T.op_add is not pure: it mutates the global 'g'"},
        {"    %r0 = global_addr 0\n    store_ptr %r0, %r1\n",
         "operator method T.op_add is not pure: it writes to a global through its address"},
        {"    store_ptr %r0, %r1\n", ""},  // through its own parameter
    };
    for (Case &c : cases) {
        // Every case gets the same global and a puts without blocks, which is what makes it an
        // extern fn; only the body of op_add differs.
        TacModule *m = read("global [0] g kind=i64\n" + op("op_add", c.body) + "fn puts (params=0, locals=0, regs=0):\n");
        Seen s;
        bool pure = tac_check_operator_purity(m, collect, &s);
        EXPECT_EQ(pure, c.message[0] == 0) << c.body;
        if (c.message[0]) {
            ASSERT_EQ(s.messages.size(), 1u) << c.body;
            EXPECT_EQ(s.messages[0], c.message);
        }
    }
    // A global index outside the table is named "?".
    TacModule *m = read("global [0] g kind=i64\n" + op("op_add", "    store_global 0, %r0\n"));
    // Instruction 0 is the store_global, and its a operand holds the global's index; 9 is past a
    // table of one entry.
    m->fns[0].blocks[0].instrs[0].a.value = 9;
    Seen s;
    EXPECT_FALSE(tac_check_operator_purity(m, collect, &s));
    EXPECT_EQ(s.messages[0], "operator method T.op_add is not pure: it mutates the global '?'");
}

TEST_F(PurityFixture, ChainAndPositionOfTheCall) {
    TacModule *m = read("global [0] counter kind=i64\n" + op("op_eq", "    call @bump, argc=0 at \"t.zirk\":3:4\n") +
                        "fn bump (params=0, locals=0, regs=1):\n  owner T\n  bb0:\n    %r0 = const_int 1\n"
                        "    store_global 0, %r0 at \"t.zirk\":9:1\n    ret\n");
    Seen s;
    EXPECT_FALSE(tac_check_operator_purity(m, collect, &s));
    ASSERT_EQ(s.messages.size(), 1u);
    EXPECT_EQ(s.messages[0], "operator method T.op_eq is not pure: it calls T.bump, which mutates the global 'counter'");
    EXPECT_STREQ(zirk_loc_file(s.locs[0]), "t.zirk");
    // The position is that of the call inside the operator, 3:4, although the reason in the
    // message comes from the store at 9:1.
    EXPECT_EQ(s.locs[0].line, 3u);
    EXPECT_EQ(s.locs[0].col, 4u);
}

// A chain longer than 16 calls ends with ", which" and no reason.
TEST_F(PurityFixture, LongChainIsCut) {
    std::string text = "global [0] g kind=i64\n" + op("op_lt", "    call @h0, argc=0\n");
    // Functions h0 to h18 each call the next one and h19 writes g. The message lists 16 calls, h0
    // to h15, so it stops before h16 and never gets to the write.
    for (int i = 0; i < 20; i++)
        text += "fn h" + std::to_string(i) + " (params=0, locals=0, regs=1):\n  bb0:\n" +
                (i < 19 ? "    call @h" + std::to_string(i + 1) + ", argc=0\n" : "    store_global 0, %r0\n") + "    ret\n";
    TacModule *m = read(text);
    Seen s;
    EXPECT_FALSE(tac_check_operator_purity(m, collect, &s));
    ASSERT_EQ(s.messages.size(), 1u);
    const std::string &msg = s.messages[0];
    EXPECT_EQ(msg.substr(msg.size() - 7), ", which") << msg;
    EXPECT_EQ(msg.find("mutates"), std::string::npos);
    EXPECT_NE(msg.find("calls h15, which"), std::string::npos);
    EXPECT_EQ(msg.find("calls h16"), std::string::npos);
}

TEST_F(PurityFixture, NotOperatorMethodsAreNotChecked) {
    // Three near misses: an operator name without an owner, an owner with a name that is no
    // operator's, and an operator method without a body. The first two write a global, so checking
    // either would fail the test.
    TacModule *m = read("global [0] g kind=i64\n"
                        "fn op_add (params=0, locals=0, regs=1):\n  bb0:\n    store_global 0, %r0\n    ret\n" +
                        op("op_addx", "    store_global 0, %r0\n") +
                        "fn op_sub (params=0, locals=0, regs=1):\n  owner T\n");  // declared only
    // The null user is deliberate in effect: collect would dereference it, so this call depends on
    // no diagnostic being made.
    EXPECT_TRUE(tac_check_operator_purity(m, collect, nullptr));
    EXPECT_TRUE(tac_check_operator_purity(read(""), nullptr, nullptr));
}

// A chain of calls deeper than the scan can follow is reported, not followed
// until the stack runs out.
TEST_F(PurityFixture, VeryDeepChainIsReportedNotFollowed) {
    std::string text = op("op_mul", "    call @d0, argc=0\n");
    // No function in this chain does anything impure, and the last one, d4999, just returns. The
    // false result and the single message thus come from the depth alone.
    const int n = 5000;
    for (int i = 0; i < n; i++)
        text += "fn d" + std::to_string(i) + " (params=0, locals=0, regs=0):\n  bb0:\n" +
                (i + 1 < n ? "    call @d" + std::to_string(i + 1) + ", argc=0\n" : "") + "    ret\n";
    TacModule *m = read(text);
    Seen s;
    EXPECT_FALSE(tac_check_operator_purity(m, collect, &s));
    ASSERT_EQ(s.messages.size(), 1u);
}

}  // namespace
