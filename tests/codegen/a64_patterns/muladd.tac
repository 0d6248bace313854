# A multiply by a power of two held in a register, folded into the add or
# subtract that reads it: one shifted-register add/sub (a64_patterns_cli.sh).
fn scaled (params=2, locals=0, regs=5):
  result i64
  bb0:
    %r2 = const_int 8
    %r3 = mul %r1, %r2
    %r4 = add %r0, %r3
    ret %r4
fn unscaled (params=2, locals=0, regs=5):
  result i64
  bb0:
    %r2 = const_int 16
    %r3 = mul %r2, %r1
    %r4 = sub %r0, %r3
    ret %r4
fn main (params=0, locals=0, regs=8):
  result i64
  bb0:
    %r0 = const_int 1000
    %r1 = const_int 7
    arg %r0, 0
    arg %r1, 1
    %r2 = call @scaled, argc=2
    arg %r0, 0
    arg %r1, 1
    %r3 = call @unscaled, argc=2
    %r4 = add %r2, %r3
    %r5 = const_int 255
    %r6 = and %r4, %r5
    ret %r6
