# Calls by the ARM64 C convention into a64cabi.c: a four-float homogeneous
# aggregate in and out, two struct results alive at once (each call keeps its
# own result), a 24-byte struct result and variadic printf.
fn h4mk (params=1, locals=0, regs=1):
  result struct
  link lib="liba64cabi.so"
  csig struct:16:4{0:f32,4:f32,8:f32,12:f32} (f32)
fn h4sum (params=1, locals=0, regs=1):
  result i64
  link lib="liba64cabi.so"
  csig i64 (struct:16:4{0:f32,4:f32,8:f32,12:f32})
fn mk12 (params=1, locals=0, regs=1):
  result struct
  link lib="liba64cabi.so"
  csig struct:12:4{0:i32,4:i32,8:i32} (i32)
fn pair12 (params=2, locals=0, regs=2):
  result i64
  link lib="liba64cabi.so"
  csig i64 (struct:12:4{0:i32,4:i32,8:i32}, struct:12:4{0:i32,4:i32,8:i32})
fn mk24 (params=1, locals=0, regs=1):
  result struct
  link lib="liba64cabi.so"
  csig struct:24:8{0:i64,8:i64,16:i64} (i64)
fn printf (params=1, locals=0, regs=1):
  result i32
  link lib="libc.so.6"
  csig i32 (ptr, ...)
fn main (params=0, locals=0, regs=30):
  result i64
  kinds: r1=f32 r20=i32 r21=f64
  bb0:
    %r1 = const_int 0x3FC00000
    arg %r1, 0
    %r2 = call @h4mk, argc=1
    arg %r2, 0
    %r3 = call @h4sum, argc=1
    %r4 = const_str "h4 %lld\n"
    arg %r4, 0
    arg %r3, 1
    call @printf, argc=2
    %r5 = const_int 1
    arg %r5, 0
    %r6 = call @mk12, argc=1
    %r5 = const_int 5
    arg %r5, 0
    %r7 = call @mk12, argc=1
    arg %r6, 0
    arg %r7, 1
    %r8 = call @pair12, argc=2
    %r4 = const_str "pair %lld\n"
    arg %r4, 0
    arg %r8, 1
    call @printf, argc=2
    %r5 = const_int 7
    arg %r5, 0
    %r9 = call @mk24, argc=1
    %r5 = const_int 100
    arg %r5, 0
    %r10 = call @mk24, argc=1
    %r11 = load_field %r9, 0
    %r12 = load_field %r9, 8
    %r13 = load_field %r9, 16
    %r11 = add %r11, %r12
    %r11 = add %r11, %r13
    %r14 = load_field %r10, 16
    %r14 = sub %r14, %r13
    %r4 = const_str "s24 %lld %lld\n"
    arg %r4, 0
    arg %r11, 1
    arg %r14, 2
    call @printf, argc=3
    %r4 = const_str "%d %s %.2f %lld\n"
    %r20 = const_int 7
    %r15 = const_str "zk"
    %r21 = const_int 0x4004000000000000
    %r16 = const_int 123456789012
    arg %r4, 0
    arg %r20, 1
    arg %r15, 2
    arg %r21, 3
    arg %r16, 4
    call @printf, argc=5
    %r0 = const_int 0
    ret %r0
