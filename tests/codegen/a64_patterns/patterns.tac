# What the ARM64 optimising path makes of a few patterns (a64_patterns_cli.sh
# reads the disassembly of each function); main folds every result into
# its exit code, which must be the machine's.
fn udiv8 (params=1, locals=0, regs=3):
  result u64
  kinds: r0=u64 r1=u64 r2=u64
  bb0:
    %r1 = const_int 8
    %r2 = div %r0, %r1
    ret %r2
fn mul9 (params=1, locals=0, regs=3):
  result i64
  bb0:
    %r1 = const_int 9
    %r2 = mul %r0, %r1
    ret %r2
fn pick (params=2, locals=1, regs=4):
  result i64
  kinds: l0=i64
  bb0:
    %r2 = cmp_lt %r0, %r1
    branch %r2, bb1, bb2
  bb1:
    store 0, %r0
    jump bb3
  bb2:
    store 0, %r1
    jump bb3
  bb3:
    %r3 = load 0
    ret %r3
fn sum2 (params=1, locals=0, regs=4):
  result i64
  bb0:
    %r1 = load_field %r0, 0
    %r2 = load_field %r0, 8
    %r3 = add %r1, %r2
    ret %r3
fn sign (params=1, locals=0, regs=3):
  result i64
  bb0:
    %r1 = const_int 0
    %r2 = cmp_lt %r0, %r1
    branch %r2, bb1, bb2
  bb1:
    %r1 = const_int 1
    ret %r1
  bb2:
    %r1 = const_int 2
    ret %r1
fn below8k (params=1, locals=0, regs=4):
  result i64
  kinds: r0=u64 r1=u64 r2=bool
  bb0:
    %r1 = const_int 8191
    %r2 = cmp_le %r0, %r1
    ret %r2
fn main (params=0, locals=0, regs=12):
  result i64
  bb0:
    %r0 = const_int 1000
    arg %r0, 0
    %r1 = call @udiv8, argc=1
    %r2 = const_int 7
    arg %r2, 0
    %r3 = call @mul9, argc=1
    arg %r1, 0
    arg %r3, 1
    %r4 = call @pick, argc=2
    %r5 = alloca 16
    store_field %r5, %r4, off=0
    store_field %r5, %r1, off=8
    arg %r5, 0
    %r6 = call @sum2, argc=1
    %r7 = const_int -5
    arg %r7, 0
    %r8 = call @sign, argc=1
    %r6 = add %r6, %r8
    %r9 = const_int 8191
    arg %r9, 0
    %r10 = call @below8k, argc=1
    %r6 = add %r6, %r10
    %r9 = const_int 8192
    arg %r9, 0
    %r10 = call @below8k, argc=1
    %r6 = add %r6, %r10
    %r9 = const_int -1
    arg %r9, 0
    %r10 = call @below8k, argc=1
    %r6 = add %r6, %r10
    ret %r6
