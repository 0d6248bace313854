# A vexo shared object: its initialiser sets a global that an export reads;
# a second export takes six arguments.
global [0] ready kind=i64 init=0
fn __zirk_init (params=0, locals=0, regs=1):
  bb0:
    %r0 = const_int 1000
    store_global 0, %r0
    ret
fn zk_hello (params=1, locals=0, regs=2):
  result i64
  flags: export
  bb0:
    %r1 = load_global 0
    %r1 = add %r1, %r0
    ret %r1
fn zk_six (params=6, locals=0, regs=7):
  result i64
  flags: export
  bb0:
    %r6 = sub %r0, %r1
    %r6 = add %r6, %r2
    %r6 = mul %r6, %r3
    %r6 = sub %r6, %r4
    %r6 = add %r6, %r5
    ret %r6
