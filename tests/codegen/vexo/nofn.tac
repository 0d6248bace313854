# A function the vexo shared object zkvlib does not export: the link thunk
# traps with "trap: the library /lib/zkvlib.vxo has no function zk_missing".
fn zk_missing (params=0, locals=0, regs=0):
  result i64
  link lib="zkvlib"
fn main (params=0, locals=0, regs=1):
  result i64
  bb0:
    %r0 = call @zk_missing, argc=0
    ret %r0
