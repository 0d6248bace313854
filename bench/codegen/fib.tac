# fib(32) by recursion; main returns it mod 256.
fn fib (params=1, locals=0, regs=8):
  result i64
  bb0:
    %r1 = const_int 2
    %r2 = cmp_lt %r0, %r1
    branch %r2, bb1, bb2
  bb1:
    ret %r0
  bb2:
    %r3 = const_int 1
    %r4 = sub %r0, %r3
    arg %r4, 0
    %r5 = call @fib, argc=1
    %r4 = sub %r4, %r3
    arg %r4, 0
    %r6 = call @fib, argc=1
    %r7 = add %r5, %r6
    ret %r7
fn main (params=0, locals=0, regs=4):
  result i64
  bb0:
    %r1 = const_int 32
    arg %r1, 0
    %r2 = call @fib, argc=1
    %r3 = const_int 256
    %r2 = mod %r2, %r3
    ret %r2
