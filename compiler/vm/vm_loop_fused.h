// The fused codes' handlers: a part of the interpreter loop's switch in
// vm_loop.cpp, included there alone, inside the loop (it uses the loop's
// locals, labels and macros). Kept in a file of its own for its size.

        // ---- fused codes (the plain loop's copy of the code only). The group's
        // first instruction is `in`; the following records are the rest.
        // Each with the add before it, whose sum is the compare's operand A,
        // and the constant before it, which is its operand B (preparation
        // fused them only so): the value written is the operand in hand. Each
        // form has its own copy of the compare and branch, so none jumps.
#define STEP_TO(OFF)                                                         \
    do {                                                                     \
        in = reinterpret_cast<const VmInstr *>(reinterpret_cast<const u8 *>(code) + (OFF)); \
        DISPATCH();                                                  \
    } while (0)
// The checked loop with fuel takes the branch's own checks: the target's
// index, BACK there.
#define CMP_BR_SLOW_W(EXPR, W)                                               \
    do {                                                                     \
        if (EXPR) {                                                          \
            if (W) DST = 1;                                                  \
            target = static_cast<u32>(in[1].b.value);                        \
        } else {                                                             \
            if (W) DST = 0;                                                  \
            target = in[1].extra;                                            \
        }                                                                    \
        in++; /* the branch's own record, for the back-edge checks */        \
        BACK(target);                                                        \
        NEXT;                                                                \
    } while (0)
// W: the comparison's result is written (0 for the bare groups, whose
// branch alone reads it). The loops without fuel step by the branch's byte
// offsets (see the fusion; the checked loop's copy counts its back edges
// at their targets).
#define CMP_BR_TAIL_WW(EXPR, W, WAYS)                                        \
    do {                                                                     \
        if (CHECKED && fueled) CMP_BR_SLOW_W(EXPR, W);                       \
        /* laid out for the taken side, a loop's back edge */                \
        if (__builtin_expect((EXPR), 1)) {                                   \
            if (W) DST = 1;                                                  \
            TRUE_WAY_W(in + 1, WAYS);                                        \
        } else {                                                             \
            if (W) DST = 0;                                                  \
            BRANCH_TO_W(in[1].extra_reg, in[1].extra, WAYS);                 \
        }                                                                    \
    } while (0)
#define CMP_BR_TAIL_W(EXPR, W) CMP_BR_TAIL_WW(EXPR, W, VM_WAYS_ANY)
// The same after a first member (an add, a constant) at `in` itself: the
// plain loop reads the comparison's record at in + 1 and the branch's at
// in + 2 and moves `in` once, to the target, so no address of a member is
// kept beside it; the checked loops step onto the comparison first.
#define CMP_BR_TAIL_NEXT(EXPR, W, WAYS)                                      \
    do {                                                                     \
        if constexpr (!CHECKED) {                                            \
            if (__builtin_expect((EXPR), 1)) {                               \
                if (W) R[in[1].dst] = 1;                                     \
                in = reinterpret_cast<const VmInstr *>(vm_record_const(in + 2)); \
                DISPATCH();                                                  \
            }                                                                \
            if (W) R[in[1].dst] = 0;                                         \
            in = reinterpret_cast<const VmInstr *>(reinterpret_cast<const u8 *>(code) + in[2].extra_reg); \
            DISPATCH();                                                      \
        } else {                                                             \
            in++;                                                            \
            CMP_BR_TAIL_WW(EXPR, W, WAYS);                                   \
        }                                                                    \
    } while (0)
#define CMP_BR_TAIL(EXPR) CMP_BR_TAIL_W(EXPR, 1)
// A branch group's handlers: the code's own (its case, testing the marks of
// its branch's ways) and, after it, those of the checked loop's copy that
// know the ways (labels alone, by their suffix; the other loops never take
// them, so their code goes). M(ARGS..., CASE, WAYS, V) gives one handler.
#define WAY_CASE(X) case FC(X):
#define WAY_NO_CASE(X)
#define WAY_HANDLERS(M, ...)                                                 \
    M(__VA_ARGS__, WAY_CASE, VM_WAYS_ANY, )                                  \
    M(__VA_ARGS__, WAY_NO_CASE, VM_WAYS_FORWARD, _W0)                        \
    M(__VA_ARGS__, WAY_NO_CASE, VM_WAYS_TRUE_BACK, _W1)
#define CMP_BR_FORMS(NAME, EXPR, W, BARE, CASE, WAYS, V)                     \
    CASE(VM_FUSE_##NAME##BARE) L_VM_FUSE_##NAME##BARE##V: __attribute__((unused)); \
        a = RA;                                                              \
        b = RB;                                                              \
        CMP_BR_TAIL_WW(EXPR, W, WAYS);                                       \
    CASE(VM_FUSE_ADD_##NAME##BARE) L_VM_FUSE_ADD_##NAME##BARE##V: __attribute__((unused)); \
        a = RA + RB;                                                         \
        DST = a;                                                             \
        b = R[in[1].b.value];                                                \
        CMP_BR_TAIL_NEXT(EXPR, W, WAYS);                                     \
    CASE(VM_FUSE_CONST_##NAME##BARE) L_VM_FUSE_CONST_##NAME##BARE##V: __attribute__((unused)); \
        b = static_cast<u64>(in->a.value);                                   \
        DST = b;                                                             \
        a = R[in[1].a.value];                                                \
        CMP_BR_TAIL_NEXT(EXPR, W, WAYS);
#define CMP_BR_GROUPS(NAME, EXPR, CASE, WAYS, V)                             \
    CMP_BR_FORMS(NAME, EXPR, 1, , CASE, WAYS, V)                             \
    CMP_BR_FORMS(NAME, EXPR, 0, _BARE, CASE, WAYS, V)                        \
    CASE(VM_FUSE_K_##NAME##_BARE) L_VM_FUSE_K_##NAME##_BARE##V: __attribute__((unused)); \
        a = RA;                                                              \
        b = vm_record_const(in);                                             \
        CMP_BR_TAIL_WW(EXPR, 0, WAYS);                                       \
    CASE(VM_FUSE_ADDKK_##NAME##_BARE) L_VM_FUSE_ADDKK_##NAME##_BARE##V: __attribute__((unused)); \
        a = RA + vm_record_const(in);                                        \
        DST = a;                                                             \
        b = vm_record_const(in + 1);                                         \
        CMP_BR_TAIL_NEXT(EXPR, 0, WAYS);
#define CMP_BR(NAME, EXPR)                                                   \
    WAY_HANDLERS(CMP_BR_GROUPS, NAME, EXPR)                                  \
    /* the loops go into the group directly; the checked loop's copy */    \
    /* keeps this code only for a jump backwards, which it counts (with */  \
    /* fuel, or refused, the jump as ever: BACK, then the target's run) */  \
    case FC(VM_FUSE_JUMP_ADD_##NAME): L_VM_FUSE_JUMP_ADD_##NAME:            \
        if constexpr (CHECKED) {                                             \
            if (!fueled) {                                                   \
                EDGE_TAKE_OR(goto L_JUMP_ADD_BACK_##NAME);                   \
                /* the target record's handler in the copy */                \
                in = code + in->extra_reg;                                   \
                DISPATCH();                                                  \
            }                                                                \
        L_JUMP_ADD_BACK_##NAME: __attribute__((unused));                     \
            target = static_cast<u32>(in->a.value);                          \
            BACK(target);                                                    \
            NEXT;                                                            \
        }                                                                    \
        in = vm_record_target(in);                                           \
        goto L_VM_FUSE_ADD_##NAME;
        CMP_BR(EQ_BR, a == b)
        CMP_BR(NE_BR, a != b)
        CMP_BR(LT_BR, static_cast<i64>(a) < static_cast<i64>(b))
        CMP_BR(LE_BR, static_cast<i64>(a) <= static_cast<i64>(b))
        CMP_BR(GT_BR, static_cast<i64>(a) > static_cast<i64>(b))
        CMP_BR(GE_BR, static_cast<i64>(a) >= static_cast<i64>(b))
        CMP_BR(LT_U_BR, a < b)
        CMP_BR(LE_U_BR, a <= b)
        CMP_BR(GT_U_BR, a > b)
        CMP_BR(GE_U_BR, a >= b)
        // A test in a chain: the false way is the next test's group, entered
        // by a direct jump (the checked loops run the group as ever).
#define K_EQ_CHAIN(NAME, NEXT_LABEL)                                         \
    case FC(NAME): L_##NAME:                                                 \
        if (CHECKED) goto L_VM_FUSE_K_EQ_BR_BARE;                            \
        if (RA == vm_record_const(in)) TRUE_WAY(in + 1);                     \
        in = reinterpret_cast<const VmInstr *>(reinterpret_cast<const u8 *>(code) + in[1].extra_reg); \
        goto NEXT_LABEL;
        K_EQ_CHAIN(VM_FUSE_K_EQ_CHAIN, L_VM_FUSE_K_EQ_CHAIN_ANY)
        K_EQ_CHAIN(VM_FUSE_K_EQ_CHAIN_END, L_VM_FUSE_K_EQ_BR_BARE)
#undef K_EQ_CHAIN
        L_VM_FUSE_K_EQ_CHAIN_ANY:  // the next test's own code, either of the two
            if (in->op == FC(VM_FUSE_K_EQ_CHAIN)) goto L_VM_FUSE_K_EQ_CHAIN;
            goto L_VM_FUSE_K_EQ_CHAIN_END;
#undef CMP_BR
#undef CMP_BR_GROUPS
#undef CMP_BR_FORMS
        // A branch group that goes on into the group at its taken target:
        // the checked loop with fuel runs the comparison and branch as ever.
        // The checked loop's copy keeps the index check's group only where
        // its taken target is forwards, and a loop's step and test's where
        // it is backwards (its kept address marked, see TRUE_WAY): `in` goes
        // to the taken target, the checked loop counting the edge.
#define GROUP_TAKEN_BACK()                                                   \
    do {                                                                     \
        if (CHECKED) {                                                       \
            EDGE_TAKE_OR(REFUSED_BACK(static_cast<u32>(in[1].b.value)));        \
            in = reinterpret_cast<const VmInstr *>(vm_record_const(in + 1) - 1); \
        } else {                                                             \
            in = vm_record_target(in + 1);                                   \
        }                                                                    \
    } while (0)
// The true target of the branch record BR in the copy the loop runs.
#define TAKEN_GROUP(BR)                                                      \
    (CHECKED ? reinterpret_cast<const VmInstr *>(reinterpret_cast<const u8 *>(code) + (BR)->dst) : vm_record_target(BR))
        // The index check, then at its true target the element's load: one
        // dispatch.
        case FC(VM_FUSE_LT_U_BR_MUL_ADD_LOAD_PTR_BARE): L_VM_FUSE_LT_U_BR_MUL_ADD_LOAD_PTR_BARE:
            a = RA;
            b = RB;
            if (CHECKED && fueled) CMP_BR_TAIL(a < b);
            if (__builtin_expect(a < b, 1)) {
                DST = 1;
                /* the mul, add and load group at the plain target */
                in = TAKEN_GROUP(in + 1);
                a = RA * RB + R[in->extra];
                in += 2;
                NULL_READ(a);
                DST = load_width(reinterpret_cast<u8 *>(a), 8);
                NEXT;
            }
            DST = 0;
            BRANCH_TO(in[1].extra_reg, in[1].extra);
        // The step and test, then at the taken target the add and byte load.
        case FC(VM_FUSE_ADD_LT_BR_ADD_LOAD_PTR_1): L_VM_FUSE_ADD_LT_BR_ADD_LOAD_PTR_1:
            a = RA + RB;
            DST = a;
            in++;
            b = RB;
        L_STEP_GROUP_TEST:  // (the step and load codes' step done, in the checked loop with fuel)
            if (CHECKED && fueled) CMP_BR_TAIL(static_cast<i64>(a) < static_cast<i64>(b));
            if (__builtin_expect(static_cast<i64>(a) < static_cast<i64>(b), 1)) {
                DST = 1;
                GROUP_TAKEN_BACK();
                a = RA + RB;
                DST = a;
                in++;
                NULL_READ(a);
                DST = *reinterpret_cast<u8 *>(a);
                NEXT;
            }
            DST = 0;
            BRANCH_TO(in[1].extra_reg, in[1].extra);
        // The kinds' comparisons and their branch: the comparison's operands
        // read as its fast code reads them.
#define KIND_BR_W(NAME, EXPR, W, CASE, WAYS, V)                              \
    CASE(VM_FUSE_##NAME) L_VM_FUSE_##NAME##V: __attribute__((unused));       \
        a = RA;                                                              \
        b = RB;                                                              \
        CMP_BR_TAIL_WW(EXPR, W, WAYS);
#define KIND_BR_PAIR(NAME, EXPR, CASE, WAYS, V)                              \
    KIND_BR_W(NAME, EXPR, 1, CASE, WAYS, V) KIND_BR_W(NAME##_BARE, EXPR, 0, CASE, WAYS, V)
#define KIND_BR(NAME, EXPR) WAY_HANDLERS(KIND_BR_PAIR, NAME, EXPR)
#define N_BR_W(NAME, OP, W, CASE, WAYS, V)                                   \
    CASE(VM_FUSE_##NAME) L_VM_FUSE_##NAME##V: __attribute__((unused)); {     \
        const u32 x_ = in->extra, sa_ = x_ & 0xFF, sb_ = (x_ >> 8) & 0xFF;   \
        a = RA << sa_;                                                       \
        b = RB << sb_;                                                       \
        a = x_ & 0x10000 ? static_cast<u64>(static_cast<i64>(a) >> sa_) : a >> sa_; \
        b = x_ & 0x20000 ? static_cast<u64>(static_cast<i64>(b) >> sb_) : b >> sb_; \
        CMP_BR_TAIL_WW(static_cast<i64>(a) OP static_cast<i64>(b), W, WAYS); \
    }
#define N_BR_PAIR(NAME, OP, CASE, WAYS, V)                                   \
    N_BR_W(NAME, OP, 1, CASE, WAYS, V) N_BR_W(NAME##_BARE, OP, 0, CASE, WAYS, V)
#define N_BR(NAME, OP) WAY_HANDLERS(N_BR_PAIR, NAME, OP)
        KIND_BR(FEQ_BR, f64_of(a) == f64_of(b)) KIND_BR(FNE_BR, f64_of(a) != f64_of(b))
        KIND_BR(FLT_BR, f64_of(a) < f64_of(b)) KIND_BR(FLE_BR, f64_of(a) <= f64_of(b))
        KIND_BR(FGT_BR, f64_of(a) > f64_of(b)) KIND_BR(FGE_BR, f64_of(a) >= f64_of(b))
        KIND_BR(SEQ_BR, f32_of(a) == f32_of(b)) KIND_BR(SNE_BR, f32_of(a) != f32_of(b))
        KIND_BR(SLT_BR, f32_of(a) < f32_of(b)) KIND_BR(SLE_BR, f32_of(a) <= f32_of(b))
        KIND_BR(SGT_BR, f32_of(a) > f32_of(b)) KIND_BR(SGE_BR, f32_of(a) >= f32_of(b))
        N_BR(NEQ_BR, ==) N_BR(NNE_BR, !=) N_BR(NLT_BR, <) N_BR(NLE_BR, <=) N_BR(NGT_BR, >) N_BR(NGE_BR, >=)
#undef KIND_BR
#undef KIND_BR_PAIR
#undef KIND_BR_W
#undef N_BR
#undef N_BR_PAIR
#undef N_BR_W
#undef WAY_HANDLERS
#undef WAY_CASE
#undef WAY_NO_CASE
#undef CMP_BR_TAIL
#undef CMP_BR_TAIL_W
#undef STEP_TO
        // A group's first instruction done, CONT goes on with the next record
        // by a direct jump to the handler that record's group needs (the
        // next record is the one after `in`: no index arithmetic).
#define CONT(LABEL)                                                          \
    do {                                                                     \
        in++;                                                                \
        goto LABEL;                                                          \
    } while (0)
#define THEN(NAME, WORK, LABEL)                                              \
    case FC(NAME): L_##NAME:                                                 \
        WORK;                                                                \
        CONT(LABEL);
        // The same where the next record's code is C: into a branch group,
        // the checked loop without fuel goes on by that record's handler in
        // its copy, which may know the branch's ways (see back_edge_records).
#define CONT_TO(C)                                                           \
    do {                                                                     \
        if constexpr (CHECKED && !FUELED && way_code(C)) {                   \
            in++;                                                            \
            DISPATCH();                                                      \
        } else {                                                             \
            CONT(L_##C);                                                     \
        }                                                                    \
    } while (0)
#define THEN_TO(NAME, WORK, C)                                               \
    case FC(NAME): L_##NAME:                                                 \
        WORK;                                                                \
        CONT_TO(C);
        THEN(VM_FUSE_MUL_ADD, DST = RA * RB, L_VM_FAST_ADD)
        THEN(VM_FUSE_ADD_ADD, DST = RA + RB, L_VM_FAST_ADD)
        THEN_TO(VM_FUSE_MOV_LT_U_BR, DST = RA, VM_FUSE_LT_U_BR)
        THEN(VM_FUSE_MOV_MOV_LT_U_BR, DST = RA, L_VM_FUSE_MOV_LT_U_BR)
        THEN(VM_FUSE_GLOBAL_ADDR_MOV, GLOBAL_ADDR_WORK, L_VM_FAST_MOV)
        THEN(VM_FUSE_GLOBAL_ADDR_MUL_ADD, GLOBAL_ADDR_WORK, L_VM_FUSE_MUL_ADD)
        THEN(VM_FUSE_GLOBAL_ADDR_ADD, GLOBAL_ADDR_WORK, L_VM_FAST_ADD)
        THEN(VM_FUSE_GLOBAL_ADDR_MOV_MOV_LT_U_BR, GLOBAL_ADDR_WORK, L_VM_FUSE_MOV_MOV_LT_U_BR)
#undef GLOBAL_ADDR_WORK
        THEN(VM_FUSE_FMUL_FADD, DST = bits_f64(f64_of(RA) * f64_of(RB)), L_VM_FAST_FADD)
        // The sum is the store's address: the store goes on with it in hand
        // (its record is `in` by then, for a trap at the null page), instead
        // of reading it back from the register.
        case FC(VM_FUSE_ADD_STORE_PTR): L_VM_FUSE_ADD_STORE_PTR:
            a = RA + RB;
            DST = a;
            in++;
            NULL_WRITE(a);
            store_width(reinterpret_cast<u8 *>(a), 8, RB);
            NEXT;
        case FC(VM_FUSE_ADD_STORE_PTR_1): L_VM_FUSE_ADD_STORE_PTR_1:
            a = RA + RB;
            DST = a;
            in++;
            NULL_WRITE(a);
            *reinterpret_cast<u8 *>(a) = static_cast<u8>(RB);
            NEXT;
        // The same, then the record after the store (a loop's step and
        // test) run in the same handler. The store's record is reached from
        // the add's and `in` moves past it once: only a trap at the null page
        // steps onto it first, for the store's own record. The sum is not
        // written: preparation joins the two only where the store alone
        // reads it, as its address.
#define ADD_STORE_ADDR                                                                             \
    a = RA + RB;                                                                                   \
    if (NULL_TEST(a)) {                                                                            \
        in++;                                                                                      \
        vm_trap(vm, "null pointer write", pos_at(pf, code, IDX, LOOP_CODE(pf)));                   \
        FAIL_INSTR;                                                                                \
    }
// The step and test after the store (`in` still at the add's record): written
// out here rather than entered by a jump, so the compiler keeps the records'
// fields at fixed offsets from one `in` (no move of `in` between, no jump).
// The checked loop without fuel goes on by the step's handler in its copy,
// which knows the branch's ways. SA: the step's operand B, SB the bound, W
// the element's width.
// Where the group is its loop's whole body and the loop writes no register
// but the index (preparation marks the add's spare word so), the checked loop
// without fuel runs them in vm_store_loop_checked, and the plain loop runs
// the iterations in place, the index kept in a machine register and
// written back once, at the exit or a trap: no dispatch, and no iteration
// waits on the index's store and load of the one before.
#define STORE_ELEM(W, X, V)                                                                        \
    do {                                                                                           \
        if ((W) == 8) store_width(reinterpret_cast<u8 *>(X), 8, (V));                              \
        else *reinterpret_cast<u8 *>(X) = static_cast<u8>(V);                                      \
    } while (0)
#define STORE_STEP_TEST(C, SA, SB, EXPR, W, LE, KK)                                                \
    do {                                                                                           \
        if constexpr (CHECKED && !FUELED && way_code(C)) {                                         \
            if (vm_record_const(in)) vm_store_loop_checked<W, LE, KK>(vm, R, in);                  \
            in += 2;                                                                               \
            DISPATCH();                                                                            \
        } else {                                                                                   \
            a = R[in[2].a.value] + (SA);                                                           \
            R[in[2].dst] = a;                                                                      \
            b = (SB);                                                                              \
            if constexpr (!CHECKED) { /* both ways leave `in` at their target */                   \
                if (__builtin_expect((EXPR), 1)) {                                                 \
                    if (vm_record_const(in)) {                                                     \
                        const u64 base_ = R[in->a.value == in[2].dst ? in->b.value : in->a.value]; \
                        const u64 v_ = R[in[1].b.value], s_ = (SA);                                \
                        a = vm_store_passes<W, LE>(base_, v_, s_, a, static_cast<i64>(b));         \
                        do {                                                                       \
                            const u64 x_ = base_ + a;                                              \
                            if (NULL_TEST(x_)) {                                                   \
                                R[in[2].dst] = a;                                                  \
                                in++;                                                              \
                                vm_trap(vm, "null pointer write", pos_at(pf, code, IDX, LOOP_CODE(pf))); \
                                FAIL_INSTR;                                                        \
                            }                                                                      \
                            STORE_ELEM(W, x_, v_);                                                 \
                            a += s_;                                                               \
                        } while (EXPR);                                                            \
                        R[in[2].dst] = a;                                                          \
                        BRANCH_TO_W(in[4].extra_reg, in[4].extra, VM_WAYS_ANY);                    \
                    }                                                                              \
                    TRUE_WAY_W(in + 4, VM_WAYS_ANY);                                               \
                }                                                                                  \
                BRANCH_TO_W(in[4].extra_reg, in[4].extra, VM_WAYS_ANY);                            \
            }                                                                                      \
            in += 3;                                                                               \
            CMP_BR_TAIL_WW(EXPR, 0, VM_WAYS_ANY);                                                  \
        }                                                                                          \
    } while (0)
#define STORE_STEP_LT(C, SA, SB, W, KK) STORE_STEP_TEST(C, SA, SB, static_cast<i64>(a) < static_cast<i64>(b), W, false, KK)
#define STORE_STEP_LE(C, SA, SB, W, KK) STORE_STEP_TEST(C, SA, SB, static_cast<i64>(a) <= static_cast<i64>(b), W, true, KK)
#define STORE_STEP_VM_FUSE_ADDKK_LT_BR_BARE(W)                                                     \
    STORE_STEP_LT(VM_FUSE_ADDKK_LT_BR_BARE, vm_record_const(in + 2), vm_record_const(in + 3), W, true)
#define STORE_STEP_VM_FUSE_ADDKK_LE_BR_BARE(W)                                                     \
    STORE_STEP_LE(VM_FUSE_ADDKK_LE_BR_BARE, vm_record_const(in + 2), vm_record_const(in + 3), W, true)
#define STORE_STEP_VM_FUSE_ADD_LT_BR_BARE(W)                                                       \
    STORE_STEP_LT(VM_FUSE_ADD_LT_BR_BARE, R[in[2].b.value], R[in[3].b.value], W, false)
#define STORE_STEP_VM_FUSE_ADD_LE_BR_BARE(W)                                                       \
    STORE_STEP_LE(VM_FUSE_ADD_LE_BR_BARE, R[in[2].b.value], R[in[3].b.value], W, false)
#define ADD_STORE_THEN(S, C)                                                                       \
    case FC(VM_FUSE_ADD_STORE_THEN_##S): L_VM_FUSE_ADD_STORE_THEN_##S:                             \
        ADD_STORE_ADDR;                                                                            \
        store_width(reinterpret_cast<u8 *>(a), 8, R[in[1].b.value]);                               \
        STORE_STEP_##C(8);
        VM_ADD_STORE_THEN(ADD_STORE_THEN)
#undef ADD_STORE_THEN
#define ADD_STORE_1_THEN(S, C)                                                                     \
    case FC(VM_FUSE_ADD_STORE_1_THEN_##S): L_VM_FUSE_ADD_STORE_1_THEN_##S:                         \
        ADD_STORE_ADDR;                                                                            \
        *reinterpret_cast<u8 *>(a) = static_cast<u8>(R[in[1].b.value]);                           \
        STORE_STEP_##C(1);
        VM_ADD_STORE_THEN(ADD_STORE_1_THEN)
#undef ADD_STORE_1_THEN
#undef STORE_STEP_VM_FUSE_ADDKK_LT_BR_BARE
#undef STORE_STEP_VM_FUSE_ADDKK_LE_BR_BARE
#undef STORE_STEP_VM_FUSE_ADD_LT_BR_BARE
#undef STORE_STEP_VM_FUSE_ADD_LE_BR_BARE
#undef STORE_STEP_LT
#undef STORE_STEP_LE
#undef STORE_STEP_TEST
#undef STORE_ELEM
#undef ADD_STORE_ADDR
#undef CMP_BR_TAIL_WW
#undef CMP_BR_SLOW_W
        // The sum is the load's address: the load goes on with it in hand
        // (its record is `in` by then, for a trap at the null page).
        // The access's record is read at in + K and `in` moves once, past
        // it: only a trap steps onto it first, for its own record's place.
#define MEMBER_NULL(ADDR, K, MSG)                                            \
    if (NULL_TEST(ADDR)) {                                                   \
        in += (K);                                                           \
        vm_trap(vm, MSG, pos_at(pf, code, IDX, LOOP_CODE(pf)));              \
        FAIL_INSTR;                                                          \
    }
#define MEMBER_LOAD(ADDR, K, W)                                              \
    MEMBER_NULL(ADDR, K, "null pointer read");                               \
    R[in[K].dst] = (W) == 8 ? load_width(reinterpret_cast<u8 *>(ADDR), 8) : *reinterpret_cast<u8 *>(ADDR); \
    in += (K) + 1;                                                           \
    DISPATCH()
        case FC(VM_FUSE_ADD_LOAD_PTR): L_VM_FUSE_ADD_LOAD_PTR:
            a = RA + RB;
            DST = a;
            MEMBER_LOAD(a, 1, 8);
        case FC(VM_FUSE_ADD_LOAD_PTR_1): L_VM_FUSE_ADD_LOAD_PTR_1:
            a = RA + RB;
            DST = a;
            MEMBER_LOAD(a, 1, 1);
        // A field's address: the base register plus the constant the plain
        // copy keeps in B.
        case FC(VM_FUSE_ADDK_LOAD_PTR): L_VM_FUSE_ADDK_LOAD_PTR:
            a = RA + static_cast<u64>(in->b.value);
            DST = a;
            MEMBER_LOAD(a, 1, 8);
        case FC(VM_FUSE_ADDK_LOAD_PTR_BARE): L_VM_FUSE_ADDK_LOAD_PTR_BARE:
            a = RA + static_cast<u64>(in->b.value);
            MEMBER_LOAD(a, 1, 8);
        case FC(VM_FUSE_ADDK_STORE_PTR_BARE): L_VM_FUSE_ADDK_STORE_PTR_BARE:
            a = RA + static_cast<u64>(in->b.value);
            MEMBER_NULL(a, 1, "null pointer write");
            store_width(reinterpret_cast<u8 *>(a), 8, R[in[1].b.value]);
            in += 2;
            DISPATCH();
        // Constants in a row: each record of the run, the last by its own code.
        case FC(VM_FUSE_CONST_CONST): L_VM_FUSE_CONST_CONST:
            DST = static_cast<u64>(in->a.value);
            in++;
            if (in->op == FC(VM_FUSE_CONST_CONST)) goto L_VM_FUSE_CONST_CONST;
            goto L_VM_FAST_CONST;
        // Two constants by one dispatch (the second written last, as in
        // order); the rest of a run goes on by direct jumps, as the links do.
        case FC(VM_FUSE_CONST_PAIR): L_VM_FUSE_CONST_PAIR:
            DST = static_cast<u64>(in->a.value);
            in++;
            DST = static_cast<u64>(in->a.value);
            in++;
            if (in->op == FC(VM_FUSE_CONST_PAIR)) goto L_VM_FUSE_CONST_PAIR;
            if (in->op == FC(VM_FAST_CONST)) goto L_VM_FAST_CONST;
            DISPATCH();
        // A constant, then the record after it entered by a direct jump.
#define CONST_THEN(NAME, LABEL) THEN(VM_FUSE_CONST_THEN_##NAME, DST = static_cast<u64>(in->a.value), LABEL)
#define CONST_THEN_TO_CODE(NAME, C) THEN_TO(VM_FUSE_CONST_THEN_##NAME, DST = static_cast<u64>(in->a.value), C)
#define CONST_THEN_TO(NAME) CONST_THEN_TO_CODE(NAME, VM_FUSE_##NAME)
        CONST_THEN(ADDK_LOAD_PTR, L_VM_FUSE_ADDK_LOAD_PTR)
        CONST_THEN(ADDK_LOAD_PTR_BARE, L_VM_FUSE_ADDK_LOAD_PTR_BARE)
        CONST_THEN(ADDK_STORE_PTR_BARE, L_VM_FUSE_ADDK_STORE_PTR_BARE)
        CONST_THEN(RET, L_VM_FUSE_RET)
        CONST_THEN(ARG_CALL, L_VM_FUSE_ARG_CALL)
        CONST_THEN(MUL, L_VM_FAST_MUL)
        CONST_THEN(MUL_ADD_LOAD_PTR, L_VM_FUSE_MUL_ADD_LOAD_PTR)
        CONST_THEN(MUL_ADD, L_VM_FUSE_MUL_ADD)
        CONST_THEN(ADD, L_VM_FAST_ADD)
        CONST_THEN(SUB, L_VM_FAST_SUB)
        CONST_THEN(GLOBAL_ADDR, L_VM_FAST_GLOBAL_ADDR)
        CONST_THEN(LOAD_GLOBAL, L_VM_FAST_LOAD_GLOBAL)
        CONST_THEN(MOV, L_VM_FAST_MOV)
        CONST_THEN_TO_CODE(BRANCH, VM_FAST_BRANCH)
        CONST_THEN(AND, L_TAC_AND)
        CONST_THEN_TO(EQ_BR_BARE)
        CONST_THEN_TO(NE_BR_BARE)
        CONST_THEN_TO(LT_BR_BARE)
        CONST_THEN_TO(LE_BR_BARE)
        CONST_THEN_TO(GT_BR_BARE)
        CONST_THEN_TO(GE_BR_BARE)
#undef CONST_THEN
#undef CONST_THEN_TO
#undef CONST_THEN_TO_CODE
        // An add, then the record after it entered by a direct jump.
#define ADD_THEN(S, C) THEN_TO(VM_FUSE_ADD_THEN_##S, DST = RA + RB, C)
        VM_ADD_THEN(ADD_THEN)
#undef ADD_THEN
        // A difference, likewise.
#define SUB_THEN(S, C) THEN_TO(VM_FUSE_SUB_THEN_##S, DST = RA - RB, C)
        VM_SUB_THEN(SUB_THEN)
#undef SUB_THEN
        // A product, likewise.
#define MUL_THEN(S, C) THEN_TO(VM_FUSE_MUL_THEN_##S, DST = RA * RB, C)
        VM_MUL_THEN(MUL_THEN)
#undef MUL_THEN
        // A store, likewise (a write through the null page traps at the store).
#define STORE_THEN(S, C)                                                                           \
    THEN_TO(VM_FUSE_STORE_THEN_##S, a = RA; NULL_WRITE(a); store_width(reinterpret_cast<u8 *>(a), 8, RB), C)
        VM_STORE_THEN(STORE_THEN)
#undef STORE_THEN
#define STORE_1_THEN(S, C)                                                                         \
    THEN_TO(VM_FUSE_STORE_1_THEN_##S, a = RA; NULL_WRITE(a); *reinterpret_cast<u8 *>(a) = static_cast<u8>(RB), C)
        VM_STORE_1_THEN(STORE_1_THEN)
#undef STORE_1_THEN
        // A global's load, likewise.
#define GLOBAL_THEN(S, C)                                                                          \
    THEN_TO(VM_FUSE_GLOBAL_THEN_##S, DST = *GLOBAL_AT(in), C)
        VM_GLOBAL_THEN(GLOBAL_THEN)
#undef GLOBAL_THEN
        THEN(VM_FUSE_LOAD_PTR_ADD, a = RA; NULL_READ(a); DST = load_width(reinterpret_cast<u8 *>(a), 8), L_VM_FAST_ADD)
        // The address is the add's result in hand: preparation fused the
        // three only where the add takes the product and the access goes
        // through the register it writes; the add's other operand is the
        // group's extra word, read after the product is written. The load's
        // group ends in an add of the loaded value and the register in the
        // group's extra register field.
#define MUL_ADD_ADDR                                                         \
    a = RA * RB;                                                             \
    DST = a;                                                                 \
    a += R[in->extra];                                                       \
    in++;                                                                    \
    DST = a;                                                                 \
    in++
        case FC(VM_FUSE_MUL_ADD_STORE_PTR): L_VM_FUSE_MUL_ADD_STORE_PTR:
            MUL_ADD_ADDR;
            NULL_WRITE(a);
            store_width(reinterpret_cast<u8 *>(a), 8, RB);
            NEXT;
        case FC(VM_FUSE_MUL_ADD_LOAD_PTR_ADD): L_VM_FUSE_MUL_ADD_LOAD_PTR_ADD: {
            const u32 other_ = in->extra_reg;
            MUL_ADD_ADDR;
            NULL_READ(a);
            b = load_width(reinterpret_cast<u8 *>(a), 8);
            DST = b;
            in++;
            DST = b + R[other_];
            NEXT;
        }
        // The element loaded through the address, its value the group's result.
        case FC(VM_FUSE_MUL_ADD_LOAD_PTR): L_VM_FUSE_MUL_ADD_LOAD_PTR:
            a = RA * RB;
            DST = a;
            a += R[in->extra];
            R[in[1].dst] = a;
            MEMBER_LOAD(a, 2, 8);
        // The same with nothing written before the last result (preparation
        // chose these only where no other read can see the skipped writes).
        case FC(VM_FUSE_MUL_ADD_LOAD_PTR_BARE): L_VM_FUSE_MUL_ADD_LOAD_PTR_BARE:
            a = RA * RB + R[in->extra];
            MEMBER_LOAD(a, 2, 8);
        // A load group, then the test of the group after it entered by a
        // direct jump (each group's work as its own code does it).
#define LOAD_WORK_FAST_LOAD_PTR                                              \
    a = RA;                                                                  \
    NULL_READ(a);                                                            \
    DST = load_width(reinterpret_cast<u8 *>(a), 8)
#define LOAD_WORK_FAST_LOAD_FIELD                                            \
    do {                                                                     \
        const u32 off_ = static_cast<u32>(in->b.value);                      \
        const u64 base_ = RA;                                                \
        a = base_ + off_;                                                    \
        NULL_READ_FIELD(base_, a, off_);                                     \
        DST = load_width(reinterpret_cast<u8 *>(a), 8);                      \
    } while (0)
// (the load's record read beside the first, `in` moved onto it once after
// the load: see MEMBER_LOAD)
#define LOAD_WORK_AT(K, W)                                                   \
    MEMBER_NULL(a, K, "null pointer read");                                  \
    R[in[K].dst] = (W) == 8 ? load_width(reinterpret_cast<u8 *>(a), 8) : *reinterpret_cast<u8 *>(a); \
    in += (K)
#define LOAD_WORK_FUSE_MUL_ADD_LOAD_PTR                                      \
    a = RA * RB;                                                             \
    DST = a;                                                                 \
    a += R[in->extra];                                                       \
    R[in[1].dst] = a;                                                        \
    LOAD_WORK_AT(2, 8)
#define LOAD_WORK_FUSE_MUL_ADD_LOAD_PTR_BARE                                 \
    a = RA * RB + R[in->extra];                                              \
    LOAD_WORK_AT(2, 8)
#define LOAD_WORK_FUSE_ADDK_LOAD_PTR                                         \
    a = RA + static_cast<u64>(in->b.value);                                  \
    DST = a;                                                                 \
    LOAD_WORK_AT(1, 8)
#define LOAD_WORK_FUSE_ADDK_LOAD_PTR_BARE                                    \
    a = RA + static_cast<u64>(in->b.value);                                  \
    LOAD_WORK_AT(1, 8)
#define LOAD_WORK_FUSE_ADD_LOAD_PTR_1                                        \
    a = RA + RB;                                                             \
    DST = a;                                                                 \
    LOAD_WORK_AT(1, 1)
#define LOAD_THEN(G, S) THEN_TO(VM_FUSE_##G##_THEN_##S, LOAD_WORK_##G, VM_##S)
        VM_LOAD_THEN_PAIRS(LOAD_THEN)
#undef LOAD_THEN
        // The loop's step and test, the add and byte load at the taken
        // target, then the load's next record entered by a direct jump (the
        // step group's work as its own code does it; `b` is the byte). The
        // checked loop with fuel takes the step group's own test and branch;
        // the one without counts the back edge as the step group does (its
        // copy keeps these codes only where the taken target is backwards).
// WC: the comparison's result is written, WB: the byte (0 for the bare
// codes, where the branch alone reads them; the checked loop with fuel,
// which takes the branch's own code, writes the byte as ever).
#define STEP_LOAD_WORK_W(WC, WB)                                             \
    a = RA + RB;                                                             \
    DST = a;                                                                 \
    in++;                                                                    \
    b = RB;                                                                  \
    if (CHECKED && fueled) goto L_STEP_GROUP_TEST;                           \
    if (__builtin_expect(static_cast<i64>(a) >= static_cast<i64>(b), 0)) {   \
        if (WC) DST = 0;                                                     \
        BRANCH_TO(in[1].extra_reg, in[1].extra);                             \
    }                                                                        \
    if (WC) DST = 1;                                                         \
    GROUP_TAKEN_BACK();                                                      \
    a = RA + RB;                                                             \
    DST = a;                                                                 \
    in++;                                                                    \
    NULL_READ(a);                                                            \
    b = *reinterpret_cast<u8 *>(a);                                          \
    if ((WB) || fueled) DST = b
#define STEP_LOAD_WORK STEP_LOAD_WORK_W(1, 1)
        // The branch on the byte (preparation saw it reads the load's
        // result): taken with the byte in hand, by the branch's byte offsets
        // (the checked loop with fuel by the branch's own code, for its checks).
#define STEP_LOAD_BRANCH(NAME, WC, WB)                                       \
    case FC(NAME): L_##NAME: {                                               \
        STEP_LOAD_WORK_W(WC, WB);                                            \
        in++;                                                                \
        if (CHECKED && fueled) goto L_VM_FAST_BRANCH;                        \
        if (b) TRUE_WAY(in);                                                 \
        BRANCH_TO(in->extra_reg, in->extra);                                 \
    }
        STEP_LOAD_BRANCH(VM_FUSE_STEP_LOAD_1_THEN_FAST_BRANCH, 1, 1)
        STEP_LOAD_BRANCH(VM_FUSE_STEP_LOAD_1_BARE_THEN_FAST_BRANCH, 0, 0)
#undef STEP_LOAD_BRANCH
#define STEP_LOAD_THEN(S) THEN(VM_FUSE_STEP_LOAD_1_THEN_##S, STEP_LOAD_WORK, L_VM_##S)
        VM_STEP_LOAD_THEN_TESTS(STEP_LOAD_THEN)
#undef STEP_LOAD_THEN
#define STEP_LOAD_BARE_THEN(S) THEN(VM_FUSE_STEP_LOAD_1_BARE_THEN_##S, STEP_LOAD_WORK_W(0, 1), L_VM_##S)
        VM_STEP_LOAD_THEN_TESTS(STEP_LOAD_BARE_THEN)
#undef STEP_LOAD_BARE_THEN
#undef STEP_LOAD_WORK_W
#undef GROUP_TAKEN_BACK
#undef TAKEN_GROUP
#undef STEP_LOAD_THEN
#undef STEP_LOAD_WORK
#undef LOAD_WORK_FAST_LOAD_PTR
#undef LOAD_WORK_FAST_LOAD_FIELD
#undef LOAD_WORK_FUSE_MUL_ADD_LOAD_PTR
#undef LOAD_WORK_FUSE_MUL_ADD_LOAD_PTR_BARE
#undef LOAD_WORK_FUSE_ADDK_LOAD_PTR
#undef LOAD_WORK_FUSE_ADDK_LOAD_PTR_BARE
#undef LOAD_WORK_FUSE_ADD_LOAD_PTR_1
        case FC(VM_FUSE_MUL_ADD_STORE_PTR_BARE): L_VM_FUSE_MUL_ADD_STORE_PTR_BARE:
            a = RA * RB + R[in->extra];
            MEMBER_NULL(a, 2, "null pointer write");
            store_width(reinterpret_cast<u8 *>(a), 8, R[in[2].b.value]);
            in += 3;
            DISPATCH();
        case FC(VM_FUSE_MUL_ADD_LOAD_PTR_ADD_BARE): L_VM_FUSE_MUL_ADD_LOAD_PTR_ADD_BARE: {
            const u32 other_ = in->extra_reg;
            a = RA * RB + R[in->extra];
            in += 2;
            NULL_READ(a);  // at the load
            in++;
            b = load_width(reinterpret_cast<u8 *>(a), 8);
            DST = b + R[other_];
            NEXT;
        }
        // The add's other operand is the register in the extra register
        // field. The stepping form goes on into the add, compare and branch
        // by a direct jump.
#define LOAD_PTR_ADD_BARE                                                    \
    do {                                                                     \
        const u32 other_ = in->extra_reg;                                    \
        a = RA;                                                              \
        NULL_READ(a);                                                        \
        in++;                                                                \
        b = load_width(reinterpret_cast<u8 *>(a), 8);                        \
        DST = b + R[other_];                                                 \
    } while (0)
        case FC(VM_FUSE_LOAD_PTR_ADD_BARE): L_VM_FUSE_LOAD_PTR_ADD_BARE: {
            // (the add's record read beside the load's, `in` moved once)
            const u32 other_ = in->extra_reg;
            a = RA;
            NULL_READ(a);
            b = load_width(reinterpret_cast<u8 *>(a), 8);
            R[in[1].dst] = b + R[other_];
            in += 2;
            DISPATCH();
        }
        case FC(VM_FUSE_LOAD_PTR_ADD_STEP_LT_U_BR): L_VM_FUSE_LOAD_PTR_ADD_STEP_LT_U_BR:
            LOAD_PTR_ADD_BARE;
            CONT_TO(VM_FUSE_ADD_LT_U_BR);
#undef LOAD_PTR_ADD_BARE
#undef MUL_ADD_ADDR
#undef MEMBER_LOAD
#undef LOAD_WORK_AT
#undef MEMBER_NULL
        // The sum or difference is the argument (preparation fused them only so).
        THEN(VM_FUSE_ADD_ARG, a = RA + RB; DST = a, L_ARG_IN_HAND)
        THEN(VM_FUSE_SUB_ARG, a = RA - RB; DST = a, L_ARG_IN_HAND)
        THEN(VM_FUSE_ADD_ARG_CALL, a = RA + RB; DST = a, L_ARG_CALL_IN_HAND)
        THEN(VM_FUSE_SUB_ARG_CALL, a = RA - RB; DST = a, L_ARG_CALL_IN_HAND)
        // The sum goes to the return as a value in hand (preparation fuses
        // the pair only where the return gives the register just written,
        // from a function whose return kind takes the value as it is).
        case FC(VM_FUSE_ADD_RET): L_VM_FUSE_ADD_RET:
            b = RA + RB;
            DST = b;
            in++;
            RETURN_PLAIN(b, true);
        // A register's return from such a function.
        case FC(VM_FUSE_RET): L_VM_FUSE_RET:
            b = RA;
            RETURN_PLAIN(b, true);
        case FC(VM_FUSE_RET_VOID): L_VM_FUSE_RET_VOID:
            RETURN_PLAIN(0, true);
#undef THEN
#undef THEN_TO
#undef CONT
#undef CONT_TO
        // The loop goes on at the start of F in the frame the inline push
        // gave (the checked loop enters its first run there).
        // A module call's prepared entry: the plain copy's call record keeps
        // its byte offset in the table in the spare word (the table may move
        // as functions are added; the offset stays), the checked loops index
        // the table by the record's function.
#define CALLEE_ENTRY(IN)                                                                 \
    (CHECKED ? &vm->prepared_fns[(IN)->a.value]                                          \
             : reinterpret_cast<const VmPreparedFn *>(reinterpret_cast<const u8 *>(vm->prepared_fns) + \
                                                      vm_record_const(IN)))
#define INTO_CALLEE(NF, P) INTO_CALLEE_REGS(NF, P, (NF)->regs)
        // The same where the frame's registers REGS are in hand.
#define INTO_CALLEE_REGS(NF, P, REGS)                                        \
    do {                                                                     \
        VmFrame *into_ = (NF);                                               \
        u64 *regs_ = (REGS);                                                 \
        /* `in` is the call's record in the plain loop's copy: the checked */ \
        /* loop comes here only from fused code; the frame's back_fr is */   \
        /* `fr`, the frame before it in the table, since it was made */      \
        into_->back_pf = pf;                                                 \
        into_->back_in = in;                                                 \
        fr = into_;                                                          \
        pf = (P);                                                            \
        code = LOOP_CODE(pf);                                                \
        R = regs_;                                                           \
        GO(0);                                                               \
        ENTER(0);                                                            \
        NEXT;                                                                \
    } while (0)
        // A planned extern called from its plan DP (T the address it
        // resolved to), its scalar result delivered as the general way
        // delivers it: hooks seen again, an error, a reload inside the call
        // (through a callback), the store, a park, then the run after it.
#define DIRECT_CALL(DP, T, CF)                                               \
    do {                                                                     \
        v = vm_direct_call((DP), (T), (CF), vm->call_args, argc);            \
        bare_call = SEE_HOOKS();                                             \
        SEE_BUDGET_HOOK();                                                   \
        if (vm->error) goto fail_c;                                          \
        if (vm->code_gen != gen) {                                           \
            const u32 at_ = IDX;                                             \
            gen = vm->code_gen;                                              \
            RELOAD();                                                        \
            in = code + at_;                                                 \
        }                                                                    \
        const u32 d_ = in->dst;                                              \
        if (d_ < fr->reg_count) R[d_] = v;                                   \
        if (CHECKED && vm->park_requested && vm->run_depth == 1) {           \
            vm->park_requested = false;                                      \
            vm->suspended = true;                                            \
            return 0;                                                        \
        }                                                                    \
        ENTER(PC);                                                           \
        NEXT;                                                                \
    } while (0)
        // An argument and the call it feeds. The argument is staged as ever
        // (a later call may read the staging area); a call of this one
        // argument (preparation marks it in `extra`) also hands the value to
        // the inline push directly, so the callee's first register is written
        // from a machine register, not read back from the staging area. The
        // loops stage the kind, which only a C call reads, only where the
        // inline push of the function with a body is not made.
        // A marked one (preparation gave it a code of its own) goes to the
        // push without testing the mark.
        case FC(VM_FUSE_ARG_CALL_ONE): L_VM_FUSE_ARG_CALL_ONE:
            a = RA;
            in++;
            if (bare_call && (!CHECKED || (static_cast<i64>(vm->depth) < push_room && vm->budget_countdown > 1)))
                goto L_ARG_CALL_ONE_PUSH;
            in--;
            goto L_ARG_CALL_IN_HAND;
        case FC(VM_FUSE_ARG_CALL): L_VM_FUSE_ARG_CALL:
            a = RA;
        L_ARG_CALL_IN_HAND: {  // the argument's value in `a`
            in++;
            // The checked loop pushes so too while the depth limit and the
            // budget's next look are out of reach (the count goes down as at
            // every call). Marked, the argument is staged at 0.
            if (bare_call && in[-1].extra &&
                (!CHECKED || (static_cast<i64>(vm->depth) < push_room && vm->budget_countdown > 1))) {
            L_ARG_CALL_ONE_PUSH:
                const u64 x_ = a;
                vm->call_args[0] = x_;
                fr->pc = in->extra_reg;  // preparation's index after the call
                const VmPreparedFn *np_ = CALLEE_ENTRY(in);
                u64 *regs_in_ = nullptr;
                VmFrame *nf_ = vm_push_frame_one(vm, fr->deeper, &fr->stack_top, np_, x_, &regs_in_);
                if (nf_) {
                    if (CHECKED) vm->budget_countdown--;
                    INTO_CALLEE_REGS(nf_, np_, regs_in_);
                }
                vm->call_arg_types[0] = in[-1].extra_reg;
                goto L_CALL_GENERAL;  // refused: not tried again below
            }
            const i64 at_ = in[-1].b.value;  // read once: the staging stores might alias the record
            vm->call_args[at_] = a;
            vm->call_arg_types[at_] = in[-1].extra_reg;
            goto L_VM_FUSE_CALL;
        }
        // The call's last two arguments (at k and k + 1, the call taking k +
        // 2) staged as their records stage them (the loops stage the second's
        // kind only where the inline push is not made); with the inline push
        // open, the callee's frame gets a call of two its values as they are.
        case FC(VM_FUSE_ARG_ARG_CALL): L_VM_FUSE_ARG_ARG_CALL: {
            a = RA;
            b = R[in[1].a.value];
            const i64 at_ = in->b.value;  // read once: the staging stores might alias the record
            vm->call_args[at_] = a;
            vm->call_args[at_ + 1] = b;
            in += 2;
            if (bare_call && (!CHECKED || (static_cast<i64>(vm->depth) < push_room && vm->budget_countdown > 1))) {
                const u32 f_ = static_cast<u32>(in->a.value);
                fr->pc = in->extra_reg;  // preparation's index after the call
                const VmPreparedFn *np_ = CALLEE_ENTRY(in);
                u64 *regs_in_ = nullptr;
                VmFrame *nf_ = vm_push_frame_last_two(vm, fr->deeper, &fr->stack_top, np_, f_, at_, a, b, &regs_in_);
                if (nf_) {
                    if (CHECKED) vm->budget_countdown--;
                    INTO_CALLEE_REGS(nf_, np_, regs_in_);
                }
                vm->call_arg_types[at_ + 1] = in[-1].extra_reg;  // the second argument's kind
                goto L_CALL_GENERAL;  // refused: not tried again below
            }
            vm->call_arg_types[at_ + 1] = in[-1].extra_reg;
            goto L_VM_FUSE_CALL;
        }
        // Tail calls: the callee takes over the running frame where that
        // frame returns straight to its caller (back_in) and nothing must see
        // the frames (bare_call, no trace wanted); its return then goes to
        // the caller's caller, which the frame keeps. The callee's stack
        // bytes count from the running frame's own stack_top, as if it were
        // pushed one deeper: a tail recursion meets the stack limit at the
        // call an ordinary one would (each frame keeps its own count, so the
        // return has none to take back). The arguments are in hand or staged
        // before the frame is written; a refused push runs the ordinary
        // group, which traps as ever. The checked loop always runs the
        // ordinary one.
#define TAIL_OPEN (!CHECKED && bare_call && fr->back_in && !vm->want_trace)
#define INTO_TAIL(P, REGS)                                                   \
    do {                                                                     \
        pf = (P);                                                            \
        code = LOOP_CODE(pf);                                                \
        R = (REGS);                                                          \
        GO(0);                                                               \
        NEXT;                                                                \
    } while (0)
        case FC(VM_FUSE_TAIL_ARG_CALL_ONE): L_VM_FUSE_TAIL_ARG_CALL_ONE:
            if (TAIL_OPEN) {
                const u64 x_ = RA;
                vm->call_args[0] = x_;  // staged as ever
                const VmPreparedFn *np_ = CALLEE_ENTRY(in + 1);
                u64 *regs_in_ = nullptr;
                if (vm_push_frame_one(vm, fr, &fr->stack_top, np_, x_, &regs_in_, false))
                    INTO_TAIL(np_, regs_in_);
            }
            goto L_VM_FUSE_ARG_CALL_ONE;
        case FC(VM_FUSE_CONST_THEN_TAIL_ONE): L_VM_FUSE_CONST_THEN_TAIL_ONE:
            DST = static_cast<u64>(in->a.value);
            in++;
            goto L_VM_FUSE_TAIL_ARG_CALL_ONE;
        case FC(VM_FUSE_TAIL_ARG_ARG_CALL): L_VM_FUSE_TAIL_ARG_ARG_CALL:
            if (TAIL_OPEN) {
                const u64 x_ = RA, y_ = R[in[1].a.value];
                const i64 at_ = in->b.value;  // read once: the staging stores might alias the record
                vm->call_args[at_] = x_;
                vm->call_args[at_ + 1] = y_;
                const VmInstr *c_ = in + 2;
                const VmPreparedFn *np_ = CALLEE_ENTRY(c_);
                const u32 f_ = static_cast<u32>(c_->a.value);
                u64 *regs_in_ = nullptr;
                if (vm_push_frame_last_two(vm, fr, &fr->stack_top, np_, f_, at_, x_, y_, &regs_in_, false))
                    INTO_TAIL(np_, regs_in_);
            }
            goto L_VM_FUSE_ARG_ARG_CALL;
        case FC(VM_FUSE_TAIL_CALL): L_VM_FUSE_TAIL_CALL:
            if (TAIL_OPEN) {
                const VmPreparedFn *np_ = CALLEE_ENTRY(in);
                const u32 f_ = static_cast<u32>(in->a.value);
                const i64 *below_ = &fr->stack_top;
                u64 *regs_in_ = nullptr;
                VmFrame *nf_ = in->extra == 0  // the common call of no argument, its push without a fill of them
                                   ? vm_push_frame_within(vm, fr, below_, np_, f_, vm->call_args, 0, &regs_in_, false)
                                   : vm_push_frame_within(vm, fr, below_, np_, f_, vm->call_args, in->extra, &regs_in_, false);
                if (nf_) INTO_TAIL(np_, regs_in_);
            }
            goto L_VM_FUSE_CALL;
#undef TAIL_OPEN
#undef INTO_TAIL
        case FC(VM_FUSE_CALL): L_VM_FUSE_CALL:
            argc = in->extra < VM_MAX_ARGS ? in->extra : VM_MAX_ARGS;
            F = static_cast<u32>(in->a.value);
            fr->pc = in->extra_reg;  // preparation's index after the call
            // A call of a function with a body (preparation marks it in B)
            // with no gate hook, memory limit or hot reload to see it
            // (bare_call): pushed inline at once; the general way below only
            // where the inline push refuses. The checked loop pushes so too
            // while the depth limit and the budget's next look are out of
            // reach, counting the budget down as the general way does.
            if (bare_call && in->b.value &&
                (!CHECKED || (static_cast<i64>(vm->depth) < push_room && vm->budget_countdown > 1))) {
                const VmPreparedFn *np_ = CALLEE_ENTRY(in);
                VmFrame *nf_ = vm_push_frame_within(vm, fr->deeper, &fr->stack_top, np_, F, vm->call_args, argc);
                if (nf_) {
                    if (CHECKED) vm->budget_countdown--;
                    INTO_CALLEE(nf_, np_);
                }
            }
            // A call of an extern an earlier call planned as a plain C call
            // and resolved, with nothing to see the call (bare_call: a root
            // machine without hot reload, gate hook or memory limit): made
            // at once, its scalar result written as the general way's
            // delivery writes it. The run after it is entered as there. The
            // checked loop too: with nothing to see the call, the general
            // way tests no limit for an extern and counts no budget.
            if (bare_call && !in->b.value) {
                u64 t_ = 0;
                const VmPlanNode *dp_ = vm_direct_plan(vm, F, argc, &t_, true);  // (preparation bounded F)
                if (dp_) {
                    fr->callee = F;
                    DIRECT_CALL(dp_, t_, &m->fns[F]);
                }
            }
            goto do_call_at;
        L_CALL_GENERAL:
            argc = in->extra < VM_MAX_ARGS ? in->extra : VM_MAX_ARGS;
            F = static_cast<u32>(in->a.value);
            goto do_call_at;
        // An f64 pair whose first value the second reads once: it stays in a
        // machine register, the second's other operand read from its own
        // record, in the operands' order. The kept pairs write the first
        // value too, for the readers after the second.
#define F_PAIR_OP_FADD +
#define F_PAIR_OP_FSUB -
#define F_PAIR_OP_FMUL *
#define F_PAIR_SIDE_A(S, X, N) (X) F_PAIR_OP_##S f64_of(R[(N)->b.value])
#define F_PAIR_SIDE_B(S, X, N) f64_of(R[(N)->a.value]) F_PAIR_OP_##S (X)
#define F_PAIR_WORK(F, S, P, KEEP)                                                                 \
    {                                                                                              \
        const double x_ = f64_of(RA) F_PAIR_OP_##F f64_of(RB);                                     \
        if (KEEP) DST = bits_f64(x_);                                                              \
        R[in[1].dst] = bits_f64(F_PAIR_SIDE_##P(S, x_, in + 1));                                   \
        in += 2; /* one step: no address of the second record kept */                             \
        DISPATCH();                                                                                \
    }
#define F_PAIR(F, S, P)                                                                            \
    case FC(VM_FUSE_PAIR_##F##_##S##_##P): L_VM_FUSE_PAIR_##F##_##S##_##P: F_PAIR_WORK(F, S, P, false)
#define F_PAIR_KEPT(F, S, P)                                                                       \
    case FC(VM_FUSE_PAIR_KEPT_##F##_##S##_##P): L_VM_FUSE_PAIR_KEPT_##F##_##S##_##P: F_PAIR_WORK(F, S, P, true)
        VM_F_PAIRS(F_PAIR)
        VM_F_PAIRS(F_PAIR_KEPT)
#undef F_PAIR
#undef F_PAIR_KEPT
#undef F_PAIR_WORK
#undef F_PAIR_SIDE_A
#undef F_PAIR_SIDE_B
#undef F_PAIR_OP_FADD
#undef F_PAIR_OP_FSUB
#undef F_PAIR_OP_FMUL
