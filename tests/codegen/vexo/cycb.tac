# Library cycb: its initialiser keeps a_val's answer plus one.
global [0] kept kind=i64 init=0
fn a_val (params=0, locals=0, regs=1):
  result i64
  link lib="cyca"
fn __zirk_init (params=0, locals=0, regs=2):
  bb0:
    %r0 = call @a_val, argc=0
    %r1 = const_int 1
    %r0 = add %r0, %r1
    store_global 0, %r0
    ret
fn b_val (params=0, locals=0, regs=1):
  result i64
  flags: export
  bb0:
    %r0 = load_global 0
    ret %r0
