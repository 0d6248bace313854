# Strings with the instruction set's meaning on every target: a copy of a
# borrowed text, concatenation, appending a string to itself (its bytes are
# copied before the old block is freed), equality and decimal conversion.
# The texts reach standard output through the C library's `write`; the
# allocator functions are the C library's.
fn write (params=3, locals=0, regs=3):
  result i64
  link lib="libc.so.6"
fn calloc (params=2, locals=0, regs=2):
  result ptr
  link lib="libc.so.6"
fn free (params=1, locals=0, regs=1):
  link lib="libc.so.6"
fn rt_alloc (params=1, locals=0, regs=3):
  result ptr
  bb0:
    %r1 = const_int 1
    arg %r0, 0
    arg %r1, 1
    %r2 = call @calloc, argc=2
    ret %r2
fn rt_free (params=2, locals=0, regs=2):
  bb0:
    arg %r0, 0
    call @free, argc=1
    ret
fn show (params=1, locals=0, regs=5):
  kinds: r0=string
  bb0:
    %r1 = const_int 1
    %r2 = load_field %r0, 0
    %r3 = load_field %r0, 8
    arg %r1, 0
    arg %r2, 1
    arg %r3, 2
    %r4 = call @write, argc=3
    ret
fn main (params=0, locals=0, regs=16):
  result i64
  kinds: r0=string r1=string r2=string r3=string r4=string r5=i64 r6=string r7=string r8=i64
  bb0:
    %r9 = const_str "ab"
    %r10 = const_int 2
    %r11 = alloca 24
    store_field %r11, %r9, off=0
    store_field %r11, %r10, off=8
    %r0 = string_copy %r11
    %r12 = const_str "c\n"
    %r13 = alloca 24
    store_field %r13, %r12, off=0
    %r10 = const_int 2
    store_field %r13, %r10, off=8
    %r2 = string_concat %r0, %r13 !extra=1
    arg %r2, 0
    call @show, argc=1
    %r3 = string_append %r2, %r2
    %r3 = string_append %r3, %r3
    arg %r3, 0
    call @show, argc=1
    %r5 = const_int -9223372036854775808
    %r6 = int_to_str %r5
    arg %r6, 0
    call @show, argc=1
    %r5 = const_int -1
    %r7 = int_to_str %r5 !extra=1
    arg %r7, 0
    call @show, argc=1
    %r8 = string_eq %r3, %r3
    %r14 = string_eq %r0, %r13
    %r15 = const_int 10
    %r8 = mul %r8, %r15
    %r8 = add %r8, %r14
    string_drop %r3
    string_drop %r6
    string_drop %r7
    string_drop %r0
    ret %r8
