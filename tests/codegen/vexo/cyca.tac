# Library cyca: its initialiser calls into cycb, whose initialiser calls back
# into cyca while cyca is still initialising on the same thread. a_val then
# runs with cyca's global not yet set (7); cycb keeps 7 + 1 = 8 for b_val, and
# cyca's initialiser stores 1000 + 8.
global [0] base kind=i64 init=0
fn b_val (params=0, locals=0, regs=1):
  result i64
  link lib="cycb"
fn __zirk_init (params=0, locals=0, regs=2):
  bb0:
    %r0 = call @b_val, argc=0
    %r1 = const_int 1000
    %r0 = add %r0, %r1
    store_global 0, %r0
    ret
fn a_val (params=0, locals=0, regs=2):
  result i64
  flags: export
  bb0:
    %r0 = load_global 0
    %r1 = const_int 7
    %r0 = add %r0, %r1
    ret %r0
