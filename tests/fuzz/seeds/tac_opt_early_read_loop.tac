# Loops that read a register before its only definition: the first pass sees
# a fresh frame's zero. Hoisting the definition (licm) or letting an earlier
# equal constant stand for it (lvn) changes the sums.
# call 0
# call 1
fn licm (params=0, locals=2, regs=10):
  result i64
  kinds: r0=i64 r1=i64 r2=i64 r3=bool r4=i64 r5=i64 r6=i64 r7=i64 r8=i64 r9=i64 l0=i64 l1=i64
  bb0:
    %r0 = const_int  0
    store      0, %r0
    store      1, %r0
    jump       bb1
  bb1:
    %r1 = load       0
    %r2 = const_int  3
    %r3 = cmp_lt     %r1, %r2
    branch     %r3, bb2, bb3
  bb2:
    %r4 = load       1
    %r5 = add        %r4, %r9
    store      1, %r5
    %r9 = const_int  1
    %r6 = const_int  1
    %r7 = add        %r1, %r6
    store      0, %r7
    jump       bb1
  bb3:
    %r8 = load       1
    ret        %r8
fn lvn (params=0, locals=2, regs=11):
  result i64
  kinds: r0=i64 r1=i64 r2=i64 r3=bool r4=i64 r5=i64 r6=i64 r7=i64 r8=i64 r9=i64 r10=i64 l0=i64 l1=i64
  bb0:
    %r0 = const_int  0
    store      0, %r0
    store      1, %r0
    jump       bb1
  bb1:
    %r1 = load       0
    %r2 = const_int  3
    %r3 = cmp_lt     %r1, %r2
    branch     %r3, bb2, bb3
  bb2:
    %r10 = const_int  7
    %r4 = load       1
    %r5 = add        %r4, %r9
    store      1, %r5
    %r9 = const_int  7
    %r6 = const_int  1
    %r7 = add        %r1, %r6
    store      0, %r7
    jump       bb1
  bb3:
    %r8 = load       1
    ret        %r8
