# Operator methods of T: a pure sum, one that reaches a global store through
# a helper, one that allocates, one that writes through its own parameter,
# one that hands a global's address to a writer, and mutually recursive pure
# helpers. op_addx and an unqualified op_add are not operator methods.
global [0] counter kind=i64
global [1] table kind=ptr size=64
fn op_add (params=2, locals=0, regs=5):
  owner T
  kinds: r0=ptr r1=ptr r2=i64 r3=i64 r4=i64
  bb0:
    %r2 = load_field %r0, off=0 !extra=0x8
    %r3 = load_field %r1, off=0 !extra=0x8
    %r4 = add %r2, %r3
    ret %r4
fn op_eq (params=2, locals=0, regs=2):
  owner T
  bb0:
    call @bump, argc=0 at "t.zirk":7:9
    ret
fn bump (params=0, locals=0, regs=1):
  owner T
  bb0:
    %r0 = const_int 1
    store_global 0, %r0 at "t.zirk":12:5
    ret
fn T.op_mul (params=2, locals=0, regs=4):
  owner T
  bb0:
    %r2 = string_concat %r0, %r1 at "t.zirk":15:3
    ret %r2
fn op_neg (params=1, locals=1, regs=3):
  owner T
  bb0:
    store 0, %r0
    %r1 = load 0
    %r2 = const_int 0
    store_ptr %r1, %r2 !extra=8
    ret
fn op_sub (params=2, locals=0, regs=3):
  owner T
  bb0:
    %r2 = global_addr 1
    arg %r2, 0
    call @fill, argc=1 at "t.zirk":20:1
    ret
fn fill (params=1, locals=1, regs=3):
  bb0:
    store 0, %r0
    %r1 = load 0
    %r2 = const_int 0
    store_ptr %r1, %r2 !extra=8
    ret
fn op_lt (params=2, locals=0, regs=2):
  owner T
  bb0:
    call @even, argc=0
    ret
fn even (params=0, locals=0, regs=0):
  bb0:
    call @odd, argc=0
    ret
fn odd (params=0, locals=0, regs=0):
  bb0:
    call @even, argc=0
    ret
fn op_addx (params=0, locals=0, regs=0):
  owner T
  bb0:
    call @bump, argc=0
    ret
fn op_gt (params=0, locals=0, regs=0):
  bb0:
    call @bump, argc=0
    ret
