# A call into a vexo shared object that is not there: the link thunk traps
# with "trap: cannot load the library /lib/zkmissing.vxo" and 101.
fn zk_hello (params=1, locals=0, regs=1):
  result i64
  link lib="zkmissing"
fn main (params=0, locals=0, regs=2):
  result i64
  bb0:
    %r0 = const_int 4
    arg %r0, 0
    %r1 = call @zk_hello, argc=1
    ret %r1
