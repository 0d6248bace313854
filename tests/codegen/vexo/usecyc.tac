# Calls a_val of cyca, whose initialisation goes through cycb and back:
# a_val = 1008 + 7 = 1015, b_val = 8; main returns (1015 + 8) mod 256 = 255.
fn a_val (params=0, locals=0, regs=1):
  result i64
  link lib="cyca"
fn b_val (params=0, locals=0, regs=1):
  result i64
  link lib="cycb"
fn main (params=0, locals=0, regs=3):
  result i64
  bb0:
    %r0 = call @a_val, argc=0
    %r1 = call @b_val, argc=0
    %r0 = add %r0, %r1
    %r2 = const_int 256
    %r0 = mod %r0, %r2
    ret %r0
