# Calls by the C convention of each function's signature into zkcabi.c:
# structs of 1, 12 and 24 bytes by value and as results, mixed eightbytes,
# a float pair, variadic doubles and callbacks through C entries, with wide
# and narrow results and parameters.
fn report (params=2, locals=0, regs=2):
  link lib="libzkcabi.so"
  csig void (i64, i64)
fn s1 (params=1, locals=0, regs=1):
  result i64
  link lib="libzkcabi.so"
  csig i64 (struct:1:1{0:i8})
fn s12 (params=1, locals=0, regs=1):
  result i64
  link lib="libzkcabi.so"
  csig i64 (struct:12:4{0:i32,4:i32,8:i32})
fn s24 (params=1, locals=0, regs=1):
  result i64
  link lib="libzkcabi.so"
  csig i64 (struct:24:8{0:i64,8:i64,16:i64})
fn mk12 (params=1, locals=0, regs=1):
  result struct
  link lib="libzkcabi.so"
  csig struct:12:4{0:i32,4:i32,8:i32} (i32)
fn mk24 (params=1, locals=0, regs=1):
  result struct
  link lib="libzkcabi.so"
  csig struct:24:8{0:i64,8:i64,16:i64} (i64)
fn mixd (params=1, locals=0, regs=1):
  result f64
  link lib="libzkcabi.so"
  csig f64 (struct:16:8{0:f64,8:i64})
fn mkf (params=1, locals=0, regs=1):
  result struct
  link lib="libzkcabi.so"
  csig struct:8:4{0:f32,4:f32} (f32)
fn vsum (params=1, locals=0, regs=1):
  result f64
  link lib="libzkcabi.so"
  csig f64 (i32, ...)
fn apply (params=2, locals=0, regs=2):
  result i64
  link lib="libzkcabi.so"
  csig i64 (ptr, i64)
fn __cabi$twice (params=1, locals=0, regs=2):
  result i64
  flags: c_entry
  csig i64 (i64)
  bb0:
    %r1 = add %r0, %r0
    ret %r1
fn apply_i8 (params=2, locals=0, regs=2):
  result i64
  link lib="libzkcabi.so"
  csig i64 (ptr, i64)
fn apply_u16 (params=2, locals=0, regs=2):
  result i64
  link lib="libzkcabi.so"
  csig i64 (ptr, i64)
fn apply_bool (params=2, locals=0, regs=2):
  result i64
  link lib="libzkcabi.so"
  csig i64 (ptr, i64)
fn apply_narrow (params=2, locals=0, regs=2):
  result i64
  link lib="libzkcabi.so"
  csig i64 (ptr, i64)
fn __cabi$c8 (params=1, locals=0, regs=2):
  result i64
  flags: c_entry
  csig i8 (i64)
  bb0:
    %r1 = add %r0, %r0
    ret %r1
fn __cabi$c16 (params=1, locals=0, regs=3):
  result i64
  flags: c_entry
  csig u16 (i64)
  bb0:
    %r1 = const_int 1000
    %r2 = mul %r0, %r1
    ret %r2
fn __cabi$cb (params=1, locals=0, regs=3):
  result i64
  flags: c_entry
  csig bool (i64)
  bb0:
    %r1 = const_int 1
    %r2 = and %r0, %r1
    ret %r2
fn __cabi$cn (params=3, locals=0, regs=6):
  result i64
  kinds: r0=i64 r1=i64 r2=i64
  flags: c_entry
  csig i64 (i8, u16, i32)
  bb0:
    %r3 = const_int 1000000
    %r3 = mul %r0, %r3
    %r4 = const_int 10
    %r4 = mul %r1, %r4
    %r3 = add %r3, %r4
    %r3 = add %r3, %r2
    ret %r3
fn main (params=0, locals=0, regs=40):
  result i64
  kinds: r10=f64 r11=f64 r12=f64 r13=f64 r14=f32 r15=f32 r16=f32 r17=f32 r18=f64
  bb0:
    %r2 = alloca 16
    %r3 = const_int 7
    store_field %r2, %r3, off=0 !extra=0x10000000
    arg %r2, 0
    %r4 = call @s1, argc=1
    %r1 = const_int 1
    arg %r1, 0
    arg %r4, 1
    call @report, argc=2
    %r2 = alloca 16
    %r3 = const_int 1
    store_field %r2, %r3, off=0 !extra=0x40000000
    %r3 = const_int 2
    store_field %r2, %r3, off=4 !extra=0x40000004
    %r3 = const_int 3
    store_field %r2, %r3, off=8 !extra=0x40000008
    arg %r2, 0
    %r4 = call @s12, argc=1
    %r1 = const_int 2
    arg %r1, 0
    arg %r4, 1
    call @report, argc=2
    %r2 = alloca 24
    %r3 = const_int 10
    store_field %r2, %r3, off=0
    %r3 = const_int 20
    store_field %r2, %r3, off=8
    %r3 = const_int 40
    store_field %r2, %r3, off=16
    arg %r2, 0
    %r4 = call @s24, argc=1
    %r1 = const_int 3
    arg %r1, 0
    arg %r4, 1
    call @report, argc=2
    %r3 = const_int 5
    arg %r3, 0
    %r5 = call @mk12, argc=1
    %r6 = load_field %r5, 0 !extra=0x104
    %r7 = load_field %r5, 4 !extra=0x104
    %r8 = load_field %r5, 8 !extra=0x104
    %r9 = const_int 100
    %r6 = mul %r6, %r9
    %r9 = const_int 10
    %r7 = mul %r7, %r9
    %r6 = add %r6, %r7
    %r6 = add %r6, %r8
    %r1 = const_int 4
    arg %r1, 0
    arg %r6, 1
    call @report, argc=2
    %r3 = const_int 3
    arg %r3, 0
    %r5 = call @mk24, argc=1
    %r6 = load_field %r5, 0
    %r7 = load_field %r5, 8
    %r8 = load_field %r5, 16
    %r9 = const_int 100
    %r6 = mul %r6, %r9
    %r9 = const_int 10
    %r7 = mul %r7, %r9
    %r6 = add %r6, %r7
    %r6 = add %r6, %r8
    %r1 = const_int 5
    arg %r1, 0
    arg %r6, 1
    call @report, argc=2
    %r2 = alloca 16
    %r3 = const_int 0x3FF8000000000000
    store_field %r2, %r3, off=0
    %r3 = const_int 4
    store_field %r2, %r3, off=8
    arg %r2, 0
    %r10 = call @mixd, argc=1
    %r19 = cast %r10 !extra=0x050B
    %r1 = const_int 6
    arg %r1, 0
    arg %r19, 1
    call @report, argc=2
    %r14 = const_int 0x3FA00000
    arg %r14, 0
    %r5 = call @mkf, argc=1
    %r15 = load_field %r5, 0 !extra=0x4
    %r16 = load_field %r5, 4 !extra=0x4
    %r17 = const_int 0x42C80000
    %r15 = mul %r15, %r17
    %r15 = add %r15, %r16
    %r19 = cast %r15 !extra=0x050A
    %r1 = const_int 7
    arg %r1, 0
    arg %r19, 1
    call @report, argc=2
    %r3 = const_int 3
    %r11 = const_int 0x3FF8000000000000
    %r12 = const_int 0x4002000000000000
    %r13 = const_int 0x4011000000000000
    arg %r3, 0
    arg %r11, 1
    arg %r12, 2
    arg %r13, 3
    %r18 = call @vsum, argc=4
    %r19 = cast %r18 !extra=0x050B
    %r1 = const_int 8
    arg %r1, 0
    arg %r19, 1
    call @report, argc=2
    %r20 = fn_addr @__cabi$twice
    %r3 = const_int 20
    arg %r20, 0
    arg %r3, 1
    %r4 = call @apply, argc=2
    %r1 = const_int 9
    arg %r1, 0
    arg %r4, 1
    call @report, argc=2
    %r20 = fn_addr @__cabi$c8
    %r3 = const_int 78
    arg %r20, 0
    arg %r3, 1
    %r4 = call @apply_i8, argc=2
    %r1 = const_int 10
    arg %r1, 0
    arg %r4, 1
    call @report, argc=2
    %r20 = fn_addr @__cabi$c16
    %r3 = const_int 70
    arg %r20, 0
    arg %r3, 1
    %r4 = call @apply_u16, argc=2
    %r1 = const_int 11
    arg %r1, 0
    arg %r4, 1
    call @report, argc=2
    %r20 = fn_addr @__cabi$cb
    %r3 = const_int 4
    arg %r20, 0
    arg %r3, 1
    %r4 = call @apply_bool, argc=2
    %r1 = const_int 12
    arg %r1, 0
    arg %r4, 1
    call @report, argc=2
    %r20 = fn_addr @__cabi$cn
    %r3 = const_int -3
    arg %r20, 0
    arg %r3, 1
    %r4 = call @apply_narrow, argc=2
    %r1 = const_int 13
    arg %r1, 0
    arg %r4, 1
    call @report, argc=2
    %r1 = const_int 0
    ret %r1
