# A C entry that a C program links against, from a relocatable object or a
# shared object: a 12-byte struct and a scalar by the C convention, a string
# constant measured by the C library and a global the entry counts in; an
# export without a C entry whose narrow parameters C passes on the stack
# (C writes only their low bytes).
global [0] calls kind=i64 init=12
fn strlen (params=1, locals=0, regs=1):
  result u64
  link lib="libc.so.6"
fn __cabi$zk_entry (params=2, locals=0, regs=8):
  result i64
  flags: export c_entry
  link name="zk_entry"
  csig i64 (struct:12:4{0:i32,4:i32,8:i32}, i64)
  bb0:
    %r2 = load_field %r0, 0 !extra=0x104
    %r3 = load_field %r0, 4 !extra=0x104
    %r4 = load_field %r0, 8 !extra=0x104
    %r2 = add %r2, %r3
    %r2 = mul %r2, %r4
    %r2 = add %r2, %r1
    %r5 = load_global 0
    %r6 = const_int 1
    %r5 = add %r5, %r6
    store_global 0, %r5
    ret %r2
fn __cabi$zk_calls (params=0, locals=0, regs=3):
  result i64
  flags: export c_entry
  link name="zk_calls"
  csig i64 ()
  bb0:
    %r0 = load_global 0
    %r1 = const_str "zirk"
    arg %r1, 0
    %r2 = call @strlen, argc=1
    %r0 = add %r0, %r2
    ret %r0
fn __cabi$zk_make24 (params=1, locals=0, regs=4):
  result struct
  flags: export c_entry
  link name="zk_make24"
  csig struct:24:8{0:i64,8:i64,16:i64} (i64)
  bb0:
    %r1 = alloca 24
    store_field %r1, %r0, off=0
    %r2 = add %r0, %r0
    store_field %r1, %r2, off=8
    %r3 = mul %r0, %r2
    store_field %r1, %r3, off=16
    ret %r1
fn __cabi$zk_make12 (params=1, locals=0, regs=4):
  result struct
  flags: export c_entry
  link name="zk_make12"
  csig struct:12:4{0:i32,4:i32,8:i32} (struct:12:4{0:i32,4:i32,8:i32})
  bb0:
    %r1 = alloca 16
    %r2 = load_field %r0, 8 !extra=0x104
    store_field %r1, %r2, off=0 !extra=0x40000000
    %r2 = load_field %r0, 4 !extra=0x104
    store_field %r1, %r2, off=4 !extra=0x40000004
    %r2 = load_field %r0, 0 !extra=0x104
    store_field %r1, %r2, off=8 !extra=0x40000008
    ret %r1
fn zk_pick (params=10, locals=0, regs=12):
  result i64
  kinds: r8=bool r9=i8
  flags: export
  bb0:
    branch %r8, bb1, bb2
  bb1:
    %r10 = const_int 100
    jump bb3
  bb2:
    %r10 = const_int 200
    jump bb3
  bb3:
    %r11 = const_int 0
    %r11 = cmp_lt %r9, %r11
    %r10 = add %r10, %r11
    %r10 = add %r10, %r9
    %r10 = add %r10, %r0
    ret %r10
