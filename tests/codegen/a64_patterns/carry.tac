# A 128-bit add and subtract as carry chains: the carry-out of the low half stays
# in the flags for the high half (a64_patterns_cli.sh: adcs/sbcs with no compare).
fn add128 (params=4, locals=0, regs=10):
  result i64
  bb0:
    %r4 = const_int 0
    %r5 = addc %r0, %r2, %r4
    %r6 = addc %r0, %r2, %r4 !extra=2
    %r7 = addc %r1, %r3, %r6
    %r8 = addc %r1, %r3, %r6 !extra=2
    %r9 = xor %r5, %r7
    %r9 = add %r9, %r8
    ret %r9
fn sub128 (params=4, locals=0, regs=10):
  result i64
  bb0:
    %r4 = const_int 0
    %r5 = addc %r0, %r2, %r4 !extra=1
    %r6 = addc %r0, %r2, %r4 !extra=3
    %r7 = addc %r1, %r3, %r6 !extra=1
    %r8 = addc %r1, %r3, %r6 !extra=3
    %r9 = xor %r5, %r7
    %r9 = add %r9, %r8
    ret %r9
fn main (params=0, locals=0, regs=10):
  result i64
  bb0:
    %r0 = const_int -1
    %r1 = const_int 5
    %r2 = const_int 3
    %r3 = const_int -6
    arg %r0, 0
    arg %r1, 1
    arg %r2, 2
    arg %r3, 3
    %r4 = call @add128, argc=4
    arg %r2, 0
    arg %r3, 1
    arg %r0, 2
    arg %r1, 3
    %r5 = call @sub128, argc=4
    %r6 = xor %r4, %r5
    %r7 = const_int 255
    %r6 = and %r6, %r7
    %r8 = shr %r4, %r7
    %r6 = add %r6, %r8
    ret %r6
