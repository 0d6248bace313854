# An inlined callee reads a register before its only definition (a fresh
# frame's zero) and returns with a bare `ret` on one path (the result 0);
# called four times in a loop.
# call 1
fn late (params=1, locals=0, regs=5):
  result i64
  kinds: r0=i64 r1=i64 r2=i64 r3=bool r4=i64
  bb0:
    %r4 = const_int  2
    %r3 = cmp_lt     %r0, %r4
    branch     %r3, bb1, bb2
  bb1:
    ret
  bb2:
    %r2 = add        %r1, %r0
    %r1 = const_int  100
    ret        %r2
fn main (params=0, locals=1, regs=8):
  result i64
  kinds: r0=i64 r1=i64 r2=i64 r3=i64 r4=i64 r5=bool r6=i64 r7=i64 l0=i64
  bb0:
    %r0 = const_int  0
    %r6 = const_int  0
    store      0, %r6
    jump       bb1
  bb1:
    arg        %r0, 0
    %r1 = call       @late, argc=1
    %r7 = load       0
    %r7 = add        %r7, %r1
    store      0, %r7
    %r3 = const_int  1
    %r0 = add        %r0, %r3
    %r4 = const_int  4
    %r5 = cmp_lt     %r0, %r4
    branch     %r5, bb1, bb2
  bb2:
    %r2 = load       0
    ret        %r2
