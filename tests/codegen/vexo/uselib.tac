# Calls into the vexo shared object zkvlib through its link thunks; main
# returns ((1000 + 4) + 12) mod 256 = 248 with the initialiser run.
fn zk_hello (params=1, locals=0, regs=1):
  result i64
  link lib="zkvlib"
fn zk_six (params=6, locals=0, regs=6):
  result i64
  link lib="zkvlib"
fn main (params=0, locals=0, regs=8):
  result i64
  bb0:
    %r0 = const_int 4
    arg %r0, 0
    %r1 = call @zk_hello, argc=1
    %r1 = call @zk_hello, argc=1
    %r2 = const_int 10
    %r3 = const_int 3
    %r4 = const_int 2
    %r5 = const_int 2
    %r6 = const_int 7
    %r7 = const_int 1
    arg %r2, 0
    arg %r3, 1
    arg %r4, 2
    arg %r5, 3
    arg %r6, 4
    arg %r7, 5
    %r2 = call @zk_six, argc=6
    %r1 = add %r1, %r2
    %r3 = const_int 256
    %r1 = mod %r1, %r3
    ret %r1
