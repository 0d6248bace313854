// Test helper: a generator of random well-formed scalar TAC modules for the
// optimiser's differential tests, printing each program both as TAC text and
// as the same program in C (judged by gcc -O0 -fwrapv).
//
// A program is a few functions f0..fN-1 over i64 and u64 values: locals read
// and written through load/store, globals, counted loops (nested), branches,
// the range-check shape `x >= lo && x <= hi`, division and remainder by
// non-zero constants, float division by powers of two, calls between the
// functions and recursion; in loops, base + counter x scale (on ARM64 also
// base + (counter + k) x scale) and reads of a private frame kept in memory
// (reached directly or through a local), which the loop, an inner loop or
// nothing writes. Also: bounded remainders `t = (t + 1) % m` under the guard
// `t < m` with t maybe written through its address first (a store through it,
// or the helper fput given it); registers that the range check's second
// block defines read in its target; registers read before their only
// definition (a fresh frame's zero at first); variables never initialised.
// Every function takes a depth as parameter 0 and
// returns at once when it is not positive; every call passes depth - 1, so
// recursion and mutual recursion end. Loops run a constant count.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace optgen {

struct Fn {
    int params;  // including the depth
    std::vector<int> var_kinds;  // 5 i64, 9 u64, per variable local
    int counters;  // loop counter locals follow the variables
    bool small;    // a tiny leaf: one statement at most, no loops or calls
};

struct Gen {
    std::mt19937_64 rng;
    int fn_count = 0;
    int global_count = 0;
    std::vector<int> global_kinds;
    std::vector<Fn> fns;
    // Current function being emitted.
    int cur = 0;
    int regs = 0;
    std::vector<int> reg_kinds;
    std::vector<std::vector<std::string>> blocks;
    int block = 0;
    std::string c;  // C body text of the current function
    int indent = 1;
    int loop_depth = 0;
    int calls_left = 0;
    int counter_next = 0;
    std::vector<int> counter_kinds;  // 5 i64, 9 u64, per counter local
    std::string c_zero_decls;        // C twins of registers read before their definition

    // A local after the variables, for counters, bounds and the like.
    int new_counter(int kind) {
        counter_kinds.push_back(kind);
        return static_cast<int>(fns[cur].var_kinds.size()) + counter_next++;
    }

    explicit Gen(uint64_t seed) : rng(seed) {}

    int pick(int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); }
    bool chance(int pct) { return pick(100) < pct; }

    int new_reg(int kind) {
        reg_kinds.push_back(kind);
        return regs++;
    }
    int new_block() {
        blocks.emplace_back();
        return static_cast<int>(blocks.size()) - 1;
    }
    void emit(const std::string &line) { blocks[block].push_back("    " + line); }
    static std::string r(int n) { return "%r" + std::to_string(n); }
    std::string ctype(int kind) const { return kind == 9 ? "uint64_t" : "int64_t"; }
    void cline(const std::string &s) { c += std::string(indent * 4, ' ') + s + "\n"; }

    int64_t small_const() {
        switch (pick(6)) {
        case 0: return pick(5);
        case 1: return pick(200) - 100;
        case 2: return static_cast<int64_t>(rng() >> pick(64));
        case 3: return -static_cast<int64_t>(pick(1000));
        case 4: return (int64_t(1) << pick(63)) - pick(2);
        default: return pick(40) - 20;
        }
    }

    std::string clit(int64_t v, int kind) const {
        if (kind == 9) return "UINT64_C(" + std::to_string(static_cast<uint64_t>(v)) + ")";
        if (v == INT64_MIN) return "INT64_MIN";
        return "INT64_C(" + std::to_string(v) + ")";
    }

    // An expression: the register holding it and its C text.
    struct Val {
        int reg;
        int kind;
        std::string c;
    };

    Val constant(int kind) {
        int64_t v = small_const();
        int d = new_reg(kind);
        emit(r(d) + " = const_int  " + std::to_string(v));
        return {d, kind, clit(v, kind)};
    }

    Val convert(Val v, int kind) {
        if (v.kind == kind) return v;
        int d = new_reg(kind);
        emit(r(d) + " = cast       " + r(v.reg) + " !extra=" + std::to_string(v.kind + 256 * kind));
        return {d, kind, "((" + ctype(kind) + ")" + v.c + ")"};
    }

    Val leaf(int kind) {
        const Fn &f = fns[cur];
        int which = pick(4);
        if (which == 0) return constant(kind);
        if (which == 1) {
            int p = pick(f.params);
            return convert({p, 5, "p" + std::to_string(p)}, kind);
        }
        if (which == 2 && global_count) {
            int g = pick(global_count);
            int d = new_reg(global_kinds[g]);
            emit(r(d) + " = load_global " + std::to_string(g));
            return convert({d, global_kinds[g], "g" + std::to_string(g)}, kind);
        }
        int v = pick(static_cast<int>(f.var_kinds.size()));
        int d = new_reg(f.var_kinds[v]);
        emit(r(d) + " = load       " + std::to_string(v));
        return convert({d, f.var_kinds[v], "v" + std::to_string(v)}, kind);
    }

    Val expr(int kind, int depth) {
        if (depth <= 0 || chance(25)) return leaf(kind);
        int what = pick(12);
        if (what <= 5) {  // add sub mul and or xor
            static const char *ops[] = {"add", "sub", "mul", "and", "or", "xor"};
            static const char *cops[] = {"+", "-", "*", "&", "|", "^"};
            Val a = expr(kind, depth - 1), b = expr(kind, depth - 1);
            int d = new_reg(kind);
            emit(r(d) + " = " + pad(ops[what]) + r(a.reg) + ", " + r(b.reg));
            std::string t = ctype(kind);
            if (what <= 2)  // wrap-around arithmetic through the unsigned type
                return {d, kind, "((" + t + ")((uint64_t)" + a.c + " " + cops[what] + " (uint64_t)" + b.c + "))"};
            return {d, kind, "(" + a.c + " " + cops[what] + " " + b.c + ")"};
        }
        if (what == 6) {  // shift by a constant
            Val a = expr(kind, depth - 1);
            int n = pick(64);
            int s = new_reg(kind);
            emit(r(s) + " = const_int  " + std::to_string(n));
            int d = new_reg(kind);
            bool left = chance(50);
            emit(r(d) + " = " + pad(left ? "shl" : "shr") + r(a.reg) + ", " + r(s));
            if (left) return {d, kind, "((" + ctype(kind) + ")((uint64_t)" + a.c + " << " + std::to_string(n) + "))"};
            return {d, kind, "(" + a.c + " >> " + std::to_string(n) + ")"};
        }
        if (what == 7) {  // div or mod by a non-zero constant (never -1)
            Val a = expr(kind, depth - 1);
            int64_t m = small_const();
            if (m == 0 || m == -1) m = 7;
            if (chance(40)) m = int64_t(1) << pick(12);
            int s = new_reg(kind);
            emit(r(s) + " = const_int  " + std::to_string(m));
            int d = new_reg(kind);
            bool div = chance(50);
            emit(r(d) + " = " + pad(div ? "div" : "mod") + r(a.reg) + ", " + r(s));
            return {d, kind, "(" + a.c + (div ? " / " : " % ") + clit(m, kind) + ")"};
        }
        if (what == 8) {  // comparison as 0 or 1
            static const char *ops[] = {"cmp_eq", "cmp_ne", "cmp_lt", "cmp_le", "cmp_gt", "cmp_ge"};
            static const char *cops[] = {"==", "!=", "<", "<=", ">", ">="};
            int k = pick(6);
            int ck = chance(50) ? 5 : 9;
            Val a = expr(ck, depth - 1), b = expr(ck, depth - 1);
            int d = new_reg(1);
            emit(r(d) + " = " + pad(ops[k]) + r(a.reg) + ", " + r(b.reg));
            int e = new_reg(kind);
            emit(r(e) + " = cast       " + r(d) + " !extra=" + std::to_string(1 + 256 * kind));
            return {e, kind, "((" + ctype(kind) + ")(" + a.c + " " + cops[k] + " " + b.c + "))"};
        }
        if (what == 9) {  // float division by a power of two, back to i64
            Val a = expr(5, depth - 1);
            int f = new_reg(11);
            emit(r(f) + " = cast       " + r(a.reg) + " !extra=" + std::to_string(5 + 256 * 11));
            int e = 1 + pick(5);
            double dv = static_cast<double>(int64_t(1) << e);
            uint64_t bits;
            memcpy(&bits, &dv, 8);
            int cst = new_reg(11);
            emit(r(cst) + " = const_int  " + std::to_string(static_cast<int64_t>(bits)));
            int q = new_reg(11);
            emit(r(q) + " = div        " + r(f) + ", " + r(cst));
            int d = new_reg(5);
            emit(r(d) + " = cast       " + r(q) + " !extra=" + std::to_string(11 + 256 * 5));
            Val v = {d, 5, "((int64_t)((double)" + a.c + " / " + std::to_string(int64_t(1) << e) + ".0))"};
            return convert(v, kind);
        }
        return leaf(kind);
    }

    static std::string pad(const char *op) {
        std::string s = op;
        while (s.size() < 10) s += ' ';
        return s + " ";
    }

    // A call; its arguments hold no calls (C leaves their order open).
    Val call(int kind, int depth) {
        int callee = pick(fn_count);
        // In loops mostly a tiny leaf, the calls the inliner takes there.
        if (loop_depth && chance(60))
            for (int k = 0; k < fn_count; k++)
                if (fns[(callee + k) % fn_count].small) {
                    callee = (callee + k) % fn_count;
                    break;
                }
        const Fn &g = fns[callee];
        std::vector<Val> args;
        // depth - 1 first
        int one = new_reg(5);
        emit(r(one) + " = const_int  1");
        int dm = new_reg(5);
        emit(r(dm) + " = sub        %r0, " + r(one));
        args.push_back({dm, 5, "(p0 - 1)"});
        for (int k = 1; k < g.params; k++) args.push_back(expr(5, depth - 1));
        for (int k = 0; k < g.params; k++) emit("arg        " + r(args[k].reg) + ", " + std::to_string(k));
        int d = new_reg(5);
        emit(r(d) + " = call       @f" + std::to_string(callee) + ", argc=" + std::to_string(g.params));
        std::string cc = "f" + std::to_string(callee) + "(";
        for (int k = 0; k < g.params; k++) cc += (k ? ", " : "") + args[k].c;
        cc += ")";
        // C evaluates arguments in unspecified order: the call goes to a
        // temporary, and argument expressions have no side effects but calls,
        // which are only made in statements.
        return convert({d, 5, cc}, kind);
    }

    // Frames of the loops being emitted: their root register and C name.
    std::vector<std::pair<int, std::string>> live_frames;

    // Writes one field of a frame with a value that changes per iteration.
    void frame_write(int addr, const std::string &fnm, const std::string &cs) {
        int save = calls_left;
        calls_left = 0;
        Val e = expr(5, 1);
        calls_left = save;
        int rc = new_reg(5);
        emit(r(rc) + " = load       " + cs.substr(1));
        int sum = new_reg(5);
        emit(r(sum) + " = add        " + r(e.reg) + ", " + r(rc));
        std::string v = "((int64_t)((uint64_t)" + e.c + " + (uint64_t)" + cs + "))";
        if (chance(50)) {
            emit("store_field " + r(addr) + ", " + r(sum) + ", off=8 !extra=0x80000008");
            cline(fnm + "_8 = " + v + ";");
        } else {
            emit("store_ptr  " + r(addr) + ", " + r(sum) + " !extra=0x8");
            cline(fnm + "_0 = " + v + ";");
        }
    }

    void store_var(int v, Val e) {
        Val x = convert(e, fns[cur].var_kinds[v]);
        emit("store      " + std::to_string(v) + ", " + r(x.reg));
        cline("v" + std::to_string(v) + " = " + x.c + ";");
    }

    // A statement-level call: the call runs first into a temporary, as in C.
    void call_stmt() {
        int v = pick(static_cast<int>(fns[cur].var_kinds.size()));
        calls_left--;
        Val e = call(5, 2);
        store_var(v, e);
    }

    void stmts(int n, int depth) {
        for (int i = 0; i < n; i++) stmt(depth);
    }

    // A register read before its only definition: zero on a frame's first
    // pass, the constant after. Maybe with the same constant defined earlier
    // in the block (a value numbering's temptation).
    void early_read() {
        const Fn &f = fns[cur];
        int64_t k = small_const();
        if (chance(50)) {
            int same = new_reg(5);
            emit(r(same) + " = const_int  " + std::to_string(k));
        }
        int lr = new_reg(5);
        std::string zn = "z" + std::to_string(lr);
        c_zero_decls += "    int64_t " + zn + " = 0;\n";
        int v = pick(static_cast<int>(f.var_kinds.size()));
        if (chance(50)) {
            int x = new_reg(5);
            emit(r(x) + " = load       " + std::to_string(v));
            Val xv = convert({x, f.var_kinds[v], "v" + std::to_string(v)}, 5);
            int sum = new_reg(5);
            emit(r(sum) + " = add        " + r(xv.reg) + ", " + r(lr));
            store_var(v, {sum, 5, "((int64_t)((uint64_t)" + xv.c + " + (uint64_t)" + zn + "))"});
        } else {
            store_var(v, {lr, 5, zn});
        }
        emit(r(lr) + " = const_int  " + std::to_string(k));
        cline(zn + " = " + clit(k, 5) + ";");
    }

    // t = (t + 1) % m under the guard t < m (unsigned), t maybe written first
    // through its address: directly or by fput.
    void bounded_remainder() {
        const Fn &f = fns[cur];
        int t = new_counter(9), m = new_counter(9);
        std::string ct = "c" + std::to_string(t), cm = "c" + std::to_string(m);
        int64_t tv = pick(6), mv = 1 + pick(8);
        int a = new_reg(9), b = new_reg(9);
        emit(r(a) + " = const_int  " + std::to_string(tv));
        emit("store      " + std::to_string(t) + ", " + r(a));
        emit(r(b) + " = const_int  " + std::to_string(mv));
        emit("store      " + std::to_string(m) + ", " + r(b));
        cline(ct + " = " + clit(tv, 9) + "; " + cm + " = " + clit(mv, 9) + ";");
        int x = new_reg(9), y = new_reg(9), cnd = new_reg(1);
        emit(r(x) + " = load       " + std::to_string(t));
        emit(r(y) + " = load       " + std::to_string(m));
        emit(r(cnd) + " = cmp_lt     " + r(x) + ", " + r(y));
        int body = new_block(), join = new_block();
        emit("branch     " + r(cnd) + ", bb" + std::to_string(body) + ", bb" + std::to_string(join));
        cline("if (" + ct + " < " + cm + ") {");
        block = body;
        indent++;
        int how = pick(3);
        if (how) {
            int save = calls_left;
            calls_left = 0;
            Val e = expr(9, 1);
            calls_left = save;
            int ad = new_reg(5);
            emit(r(ad) + " = local_addr " + std::to_string(t));
            if (how == 1) {
                emit("store_ptr  " + r(ad) + ", " + r(e.reg) + " !extra=0x8");
                cline("*&" + ct + " = " + e.c + ";");
            } else {
                emit("arg        " + r(ad) + ", 0");
                emit("arg        " + r(e.reg) + ", 1");
                emit("call       @fput, argc=2");
                cline("fput(&" + ct + ", " + e.c + ");");
            }
        }
        int h = new_reg(9), one = new_reg(9), sum = new_reg(9), md = new_reg(9);
        emit(r(h) + " = load       " + std::to_string(t));
        emit(r(one) + " = const_int  1");
        emit(r(sum) + " = add        " + r(h) + ", " + r(one));
        emit(r(md) + " = mod        " + r(sum) + ", " + r(y));
        emit("store      " + std::to_string(t) + ", " + r(md));
        cline(ct + " = (" + ct + " + 1) % " + cm + ";");
        emit("jump       bb" + std::to_string(join));
        indent--;
        cline("}");
        block = join;
        int ld = new_reg(9);
        emit(r(ld) + " = load       " + std::to_string(t));
        store_var(pick(static_cast<int>(f.var_kinds.size())), {ld, 9, ct});
    }

    void stmt(int depth) {
        const Fn &f = fns[cur];
        if (chance(f.small ? 30 : 6)) {
            early_read();
            return;
        }
        if (!f.small && depth > 0 && chance(6)) {
            bounded_remainder();
            return;
        }
        int what = pick(10);
        if (what <= 2 || depth <= 0) {
            int v = pick(static_cast<int>(f.var_kinds.size()));
            int save = calls_left;
            calls_left = 0;
            Val e = expr(f.var_kinds[v], 3);
            calls_left = save;
            store_var(v, e);
            return;
        }
        if (what == 3 && global_count) {
            int g = pick(global_count);
            int save = calls_left;
            calls_left = 0;
            Val e = convert(expr(global_kinds[g], 2), global_kinds[g]);
            calls_left = save;
            emit("store_global " + std::to_string(g) + ", " + r(e.reg));
            cline("g" + std::to_string(g) + " = " + e.c + ";");
            return;
        }
        if (what == 8 && chance(50)) {  // a private frame of two 8-byte fields
            int v = pick(static_cast<int>(f.var_kinds.size()));
            int fr = new_reg(12);
            emit(r(fr) + " = alloca     16");
            int save = calls_left;
            calls_left = 0;
            Val x = expr(5, 2);
            calls_left = save;
            emit("store_field " + r(fr) + ", " + r(x.reg) + ", off=0 !extra=0x80000000");
            bool wy = chance(50);
            Val y = {0, 5, "INT64_C(0)"};
            if (wy) {
                y = leaf(5);
                emit("store_field " + r(fr) + ", " + r(y.reg) + ", off=8 !extra=0x80000008");
            }
            int lx = new_reg(5), ly = new_reg(5), sum = new_reg(5);
            emit(r(lx) + " = load_field " + r(fr) + ", off=0 !extra=8");
            emit(r(ly) + " = load_field " + r(fr) + ", off=8 !extra=8");
            emit(r(sum) + " = add        " + r(lx) + ", " + r(ly));
            store_var(v, {sum, 5, "((int64_t)((uint64_t)" + x.c + " + (uint64_t)" + y.c + "))"});
            return;
        }
        if (what == 9 && chance(50)) {  // a two-word addition or subtraction with its carry in a local
            int v = pick(static_cast<int>(f.var_kinds.size()));
            int cl = new_counter(5);
            int save = calls_left;
            calls_left = 0;
            Val al = expr(9, 1), ah = expr(9, 1), bl = expr(9, 1), bh = expr(9, 1);
            calls_left = save;
            bool sub = chance(50);
            int z = new_reg(9);
            emit(r(z) + " = const_int  0");
            std::string mode = sub ? "sub" : "add";
            int lo = new_reg(9), c0 = new_reg(9);
            emit(r(lo) + " = addc       " + r(al.reg) + ", " + r(bl.reg) + ", " + r(z) + ", " + mode);
            emit(r(c0) + " = addc       " + r(al.reg) + ", " + r(bl.reg) + ", " + r(z) + ", " + mode + " carry");
            emit("store      " + std::to_string(cl) + ", " + r(c0));
            int x = new_reg(9);
            if (chance(50)) {  // something unrelated between the halves
                int k = new_reg(9);
                emit(r(k) + " = const_int  3");
                emit(r(x) + " = add        " + r(ah.reg) + ", " + r(k));
            } else {
                emit(r(x) + " = const_int  3");
            }
            int cx = new_reg(9);
            emit(r(cx) + " = load       " + std::to_string(cl));
            int hi = new_reg(9);
            emit(r(hi) + " = addc       " + r(ah.reg) + ", " + r(bh.reg) + ", " + r(cx) + ", " + mode);
            int z2 = new_reg(9);
            emit(r(z2) + " = const_int  0");
            emit("store      " + std::to_string(cl) + ", " + r(z2));
            int e = new_reg(9);
            emit(r(e) + " = xor        " + r(lo) + ", " + r(hi));
            std::string A = "(uint64_t)" + al.c, B = "(uint64_t)" + bl.c, AH = "(uint64_t)" + ah.c, BH = "(uint64_t)" + bh.c;
            std::string carry = sub ? "(" + A + " < " + B + ")" : "((uint64_t)(" + A + " + " + B + ") < " + A + ")";
            std::string low = "(" + A + (sub ? " - " : " + ") + B + ")";
            std::string high = "(" + AH + (sub ? " - " : " + ") + BH + (sub ? " - " : " + ") + "(uint64_t)" + carry + ")";
            store_var(v, {e, 9, "((uint64_t)(" + low + " ^ " + high + "))"});
            return;
        }
        if (what == 4 && calls_left > 0 && loop_depth <= 1) {
            call_stmt();
            return;
        }
        if (what == 5) {  // if / else
            Val cnd = convert(expr(5, 2), 1);
            int t = new_block(), e = new_block(), j = new_block();
            emit("branch     " + r(cnd.reg) + ", bb" + std::to_string(t) + ", bb" + std::to_string(e));
            cline("if (" + cnd.c + ") {");
            block = t;
            indent++;
            stmts(1 + pick(2), depth - 1);
            maybe_return(depth);
            emit("jump       bb" + std::to_string(j));
            indent--;
            cline("} else {");
            block = e;
            indent++;
            stmts(pick(2), depth - 1);
            emit("jump       bb" + std::to_string(j));
            indent--;
            cline("}");
            block = j;
            return;
        }
        if (what == 6) {  // range check on a variable
            int v = pick(static_cast<int>(f.var_kinds.size()));
            int k = f.var_kinds[v];
            int64_t lo = small_const(), hi = chance(70) ? lo + pick(50) : small_const();
            bool gt = chance(30), lt = chance(30);
            int b2 = new_block(), t = new_block(), e = new_block(), j = new_block();
            int x = new_reg(k);
            emit(r(x) + " = load       " + std::to_string(v));
            int l = new_reg(k);
            emit(r(l) + " = const_int  " + std::to_string(lo));
            int c1 = new_reg(1);
            emit(r(c1) + " = " + pad(gt ? "cmp_gt" : "cmp_ge") + r(x) + ", " + r(l));
            emit("branch     " + r(c1) + ", bb" + std::to_string(b2) + ", bb" + std::to_string(e));
            block = b2;
            int same = chance(50);
            int x2 = x;
            if (!same) {
                x2 = new_reg(k);
                emit(r(x2) + " = load       " + std::to_string(v));
            }
            int h = new_reg(k);
            emit(r(h) + " = const_int  " + std::to_string(hi));
            int c2 = new_reg(1);
            emit(r(c2) + " = " + pad(lt ? "cmp_lt" : "cmp_le") + r(x2) + ", " + r(h));
            emit("branch     " + r(c2) + ", bb" + std::to_string(t) + ", bb" + std::to_string(e));
            std::string vs = "v" + std::to_string(v);
            cline("if (" + vs + (gt ? " > " : " >= ") + clit(lo, k) + " && " + vs + (lt ? " < " : " <= ") + clit(hi, k) +
                  ") {");
            block = t;
            indent++;
            // the target reads what the second block defined
            if (chance(40)) {
                int w = pick(static_cast<int>(f.var_kinds.size()));
                if (!same && chance(50)) store_var(w, {x2, k, vs});
                else store_var(w, {h, k, clit(hi, k)});
            }
            stmts(1 + pick(2), depth - 1);
            emit("jump       bb" + std::to_string(j));
            indent--;
            cline("} else {");
            block = e;
            indent++;
            stmts(pick(2), depth - 1);
            emit("jump       bb" + std::to_string(j));
            indent--;
            cline("}");
            block = j;
            return;
        }
        if (what == 7 && loop_depth < 2) {  // counted loop
            int cl = new_counter(5);
            int n = pick(6);
            // The bound: a constant in the header, or a bound local set before the loop.
            bool bound_local = chance(50);
            int bl = bound_local ? new_counter(5) : -1;
            if (bound_local) {
                int bn = new_reg(5);
                emit(r(bn) + " = const_int  " + std::to_string(n));
                emit("store      " + std::to_string(bl) + ", " + r(bn));
            }
            int z = new_reg(5);
            emit(r(z) + " = const_int  0");
            emit("store      " + std::to_string(cl) + ", " + r(z));
            // A private frame the loop reads (kept by the scalariser, which
            // refuses load_ptr and store_ptr), its address maybe through a local.
            int fr = -1, fr_addr_local = -1;
            std::string fnm;
            if (chance(40)) {
                fr = new_reg(12);
                emit(r(fr) + " = alloca     16");
                int save = calls_left;
                calls_left = 0;
                Val x = expr(5, 1), y = expr(5, 1);
                calls_left = save;
                emit("store_field " + r(fr) + ", " + r(x.reg) + ", off=8 !extra=0x80000008");
                emit("store_ptr  " + r(fr) + ", " + r(y.reg) + " !extra=0x8");
                fnm = "fr" + std::to_string(fr);
                cline("int64_t " + fnm + "_0 = " + y.c + ", " + fnm + "_8 = " + x.c + ";");
                if (chance(50)) {
                    fr_addr_local = new_counter(5);
                    emit("store      " + std::to_string(fr_addr_local) + ", " + r(fr));
                }
            }
            int hdr = new_block(), body = new_block(), exit = new_block();
            emit("jump       bb" + std::to_string(hdr));
            block = hdr;
            int ci = new_reg(5);
            emit(r(ci) + " = load       " + std::to_string(cl));
            int cn = new_reg(5);
            if (bound_local) emit(r(cn) + " = load       " + std::to_string(bl));
            else emit(r(cn) + " = const_int  " + std::to_string(n));
            int cc = new_reg(1);
            emit(r(cc) + " = cmp_lt     " + r(ci) + ", " + r(cn));
            emit("branch     " + r(cc) + ", bb" + std::to_string(body) + ", bb" + std::to_string(exit));
            std::string cs = "c" + std::to_string(cl);
            cline("for (" + cs + " = 0; " + cs + " < " + std::to_string(n) + "; " + cs + "++) {");
            block = body;
            indent++;
            loop_depth++;
            if (fr >= 0) live_frames.push_back({fr, fnm});
            stmts(1 + pick(3), depth - 1);
            if (fr >= 0) {
                live_frames.pop_back();
                int addr = fr;
                if (fr_addr_local >= 0) {
                    addr = new_reg(12);
                    emit(r(addr) + " = load       " + std::to_string(fr_addr_local));
                }
                bool wr = chance(40), before = chance(30);
                if (wr && before) frame_write(addr, fnm, cs);
                int ld = new_reg(5);
                bool fld = chance(50);
                if (fld) emit(r(ld) + " = load_field " + r(addr) + ", off=8 !extra=8");
                else emit(r(ld) + " = load_ptr   " + r(addr) + " !extra=0x8");
                store_var(pick(static_cast<int>(f.var_kinds.size())), {ld, 5, fnm + (fld ? "_8" : "_0")});
                if (wr && !before) frame_write(addr, fnm, cs);
            }
            // an inner loop writing the frame of a loop around it
            if (!live_frames.empty() && chance(30)) {
                auto &lf = live_frames[pick(static_cast<int>(live_frames.size()))];
                frame_write(lf.first, lf.second, cs);
            }
            // base + counter x scale, the shape strength reduction takes
            if (chance(50)) {
                int v = pick(static_cast<int>(f.var_kinds.size()));
                int rc = new_reg(5);
                emit(r(rc) + " = load       " + std::to_string(cl));
                // counter + k, the form ARM64 also reduces
                std::string ce = "(uint64_t)" + cs;
                if (chance(40)) {
                    int64_t kv = chance(50) ? pick(9) - 4 : small_const();
                    int rk0 = new_reg(5), rs = new_reg(5);
                    emit(r(rk0) + " = const_int  " + std::to_string(kv));
                    if (chance(50)) emit(r(rs) + " = add        " + r(rc) + ", " + r(rk0));
                    else emit(r(rs) + " = add        " + r(rk0) + ", " + r(rc));
                    rc = rs;
                    ce = "((uint64_t)" + cs + " + (uint64_t)" + clit(kv, 5) + ")";
                }
                int64_t sc = chance(50) ? 24 : small_const();
                bool sh = chance(25);
                int shift = pick(8);
                int rk = new_reg(5);
                emit(r(rk) + " = const_int  " + std::to_string(sh ? shift : sc));
                int rm = new_reg(5);
                emit(r(rm) + " = " + pad(sh ? "shl" : "mul") + r(rc) + ", " + r(rk));
                int p = pick(f.params);
                int ra = new_reg(5);
                emit(r(ra) + " = add        " + r(rm) + ", %r" + std::to_string(p));
                std::string term = sh ? "((int64_t)(" + ce + " << " + std::to_string(shift) + "))"
                                      : "((int64_t)(" + ce + " * (uint64_t)" + clit(sc, 5) + "))";
                store_var(v, {ra, 5, "((int64_t)((uint64_t)" + term + " + (uint64_t)p" + std::to_string(p) + "))"});
            }
            // the counter is readable in the body
            if (chance(50)) {
                int v = pick(static_cast<int>(f.var_kinds.size()));
                int rc = new_reg(5);
                emit(r(rc) + " = load       " + std::to_string(cl));
                store_var(v, {rc, 5, cs});
            }
            loop_depth--;
            int c2 = new_reg(5);
            emit(r(c2) + " = load       " + std::to_string(cl));
            int o = new_reg(5);
            emit(r(o) + " = const_int  1");
            int s = new_reg(5);
            emit(r(s) + " = add        " + r(c2) + ", " + r(o));
            emit("store      " + std::to_string(cl) + ", " + r(s));
            emit("jump       bb" + std::to_string(hdr));
            indent--;
            cline("}");
            block = exit;
            return;
        }
        int v = pick(static_cast<int>(f.var_kinds.size()));
        int save = calls_left;
        calls_left = 0;
        Val e = expr(f.var_kinds[v], 2);
        calls_left = save;
        store_var(v, e);
    }

    void maybe_return(int) {
        if (loop_depth || fns[cur].small || !chance(20)) return;
        int save = calls_left;
        calls_left = 0;
        Val e = expr(5, 2);
        calls_left = save;
        emit("ret        " + r(e.reg));
        cline("return " + e.c + ";");
        // what follows in this block is unreachable: a fresh block takes it
        block = new_block();
    }

    // Emits function k: TAC text into *tac, C into *cc.
    void function(int k, std::string *tac, std::string *cc) {
        cur = k;
        const Fn &f = fns[k];
        regs = f.params;
        reg_kinds.assign(f.params, 5);
        blocks.clear();
        block = new_block();
        c.clear();
        indent = 1;
        loop_depth = 0;
        calls_left = f.small ? 0 : 2;
        counter_next = 0;
        counter_kinds.clear();
        c_zero_decls.clear();
        live_frames.clear();
        loop_depth = f.small ? 2 : 0;
        int nv = static_cast<int>(f.var_kinds.size());
        // depth guard
        int z = new_reg(5);
        emit(r(z) + " = const_int  0");
        int g = new_reg(1);
        emit(r(g) + " = cmp_le     %r0, " + r(z));
        int rb = new_block(), go = new_block();
        emit("branch     " + r(g) + ", bb" + std::to_string(rb) + ", bb" + std::to_string(go));
        block = rb;
        Val base;
        if (chance(50)) {
            base = constant(5);
        } else {
            int p = pick(f.params);
            base = {p, 5, "p" + std::to_string(p)};
        }
        emit("ret        " + r(base.reg));
        cline("if (p0 <= 0) return " + base.c + ";");
        block = go;
        for (int v = 0; v < nv; v++) {
            int64_t init = pending_inits[v];
            if (!init_vars[v]) continue;  // read as a fresh frame's zero
            int d = new_reg(f.var_kinds[v]);
            emit(r(d) + " = const_int  " + std::to_string(init));
            emit("store      " + std::to_string(v) + ", " + r(d));
        }
        if (f.small) stmts(pick(2), 0);
        else stmts(2 + pick(5), 3);
        Val res = expr(5, f.small ? 1 : 2);
        emit("ret        " + r(res.reg));
        cline("return " + res.c + ";");
        // header
        int locals = nv + counter_next;
        std::string h = "fn f" + std::to_string(k) + " (params=" + std::to_string(f.params) +
                        ", locals=" + std::to_string(locals) + ", regs=" + std::to_string(regs) + "):\n  result i64\n  kinds:";
        for (int i = 0; i < regs; i++) h += " r" + std::to_string(i) + "=" + (reg_kinds[i] == 9 ? "u64" : reg_kinds[i] == 1 ? "bool" : reg_kinds[i] == 11 ? "f64" : "i64");
        for (int i = 0; i < locals; i++) {
            int lk = i < nv ? f.var_kinds[i] : counter_kinds[i - nv];
            h += " l" + std::to_string(i) + "=" + (lk == 9 ? "u64" : "i64");
        }
        h += "\n";
        *tac += h;
        for (size_t b = 0; b < blocks.size(); b++) {
            *tac += "  bb" + std::to_string(b) + ":\n";
            for (auto &l : blocks[b]) *tac += l + "\n";
            if (blocks[b].empty()) *tac += "    ret        %r0\n";  // never reached
        }
        // C function
        std::string sig = "int64_t f" + std::to_string(k) + "(";
        for (int p = 0; p < f.params; p++) sig += std::string(p ? ", " : "") + "int64_t p" + std::to_string(p);
        sig += ")";
        *cc += sig + " {\n";
        // the C initialisers are re-derived from the TAC stores below
        *cc += c_inits;
        for (int i = 0; i < counter_next; i++) *cc += "    " + ctype(counter_kinds[i]) + " c" + std::to_string(nv + i) + ";\n";
        *cc += c_zero_decls;
        *cc += c + "}\n";
    }

    std::string c_inits;
    std::vector<int64_t> pending_inits;
    std::vector<bool> init_vars;  // per variable: given its initial value by a store

    // The whole program: TAC module text and C translation unit. `calls` is
    // the list of (function, args) calls the drivers make, in order.
    struct Call {
        int fn;
        std::vector<int64_t> args;
    };
    std::vector<Call> calls;

    void program(std::string *tac, std::string *cc) {
        fn_count = 1 + pick(4);
        global_count = pick(3);
        global_kinds.clear();
        fns.clear();
        for (int g = 0; g < global_count; g++) global_kinds.push_back(chance(30) ? 9 : 5);
        for (int k = 0; k < fn_count; k++) {
            Fn f;
            f.params = 1 + pick(3);
            int nv = 1 + pick(4);
            for (int v = 0; v < nv; v++) f.var_kinds.push_back(chance(25) ? 9 : 5);
            f.counters = 0;
            f.small = chance(40);
            fns.push_back(f);
        }
        *cc = "#include <stdint.h>\n#include <stdio.h>\n"
              "static void fput(uint64_t *p, uint64_t v) { *p = v; }\n";
        for (int g = 0; g < global_count; g++) {
            *tac += "global [" + std::to_string(g) + "] g" + std::to_string(g) + " kind=" + (global_kinds[g] == 9 ? "u64" : "i64") + "\n";
            *cc += std::string("static ") + ctype(global_kinds[g]) + " g" + std::to_string(g) + ";\n";
        }
        for (int k = 0; k < fn_count; k++) {
            *cc += "int64_t f" + std::to_string(k) + "(";
            for (int p = 0; p < fns[k].params; p++) *cc += std::string(p ? ", " : "") + "int64_t";
            *cc += ");\n";
        }
        for (int k = 0; k < fn_count; k++) {
            c_inits.clear();
            // The initial values are generated inside function(); record them
            // through a second random stream would desynchronise, so function()
            // writes them into c_inits as it emits the stores.
            fn_with_inits(k, tac, cc);
        }
        // The helper that writes through an address it is given (never a driver's call).
        *tac += "fn fput (params=2, locals=0, regs=2):\n  result void\n  kinds: r0=ptr r1=u64\n  bb0:\n"
                "    store_ptr  %r0, %r1 !extra=0x8\n    ret\n";
        calls.clear();
        int n = 3 + pick(3);
        for (int i = 0; i < n; i++) {
            Call cl;
            cl.fn = pick(fn_count);
            cl.args.push_back(1 + pick(4));
            for (int p = 1; p < fns[cl.fn].params; p++) cl.args.push_back(small_const());
            calls.push_back(cl);
        }
        *cc += "int main(void) {\n";
        for (auto &cl : calls) {
            std::string a;
            for (size_t p = 0; p < cl.args.size(); p++) a += std::string(p ? ", " : "") + clit(cl.args[p], 5);
            *cc += "    printf(\"%lld\\n\", (long long)f" + std::to_string(cl.fn) + "(" + a + "));\n";
        }
        *cc += "    return 0;\n}\n";
    }

    void fn_with_inits(int k, std::string *tac, std::string *cc);
};

inline void Gen::fn_with_inits(int k, std::string *tac, std::string *cc) {
    // Generate the initial values first so the TAC and the C agree.
    const Fn &f = fns[k];
    std::vector<int64_t> init;
    init_vars.clear();
    for (size_t v = 0; v < f.var_kinds.size(); v++) {
        init.push_back(small_const());
        init_vars.push_back(!chance(10));
    }
    c_inits.clear();
    for (size_t v = 0; v < f.var_kinds.size(); v++)
        c_inits += "    " + ctype(f.var_kinds[v]) + " v" + std::to_string(v) + " = " +
                   clit(init_vars[v] ? init[v] : 0, f.var_kinds[v]) + ";\n";
    pending_inits = init;
    function(k, tac, cc);
}

}  // namespace optgen
