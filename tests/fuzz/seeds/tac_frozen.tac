# A program that freezes memory: its stores through pointers get checks; the
# runtime's own module (1) and __zirkrt functions are left alone.
modname [0] "main" "main.zirk"
modname [1] "rt" "std/rt.zirk"
global [0] __rt_fz_min kind=i64
global [1] __rt_fz_max kind=i64
fn main (params=2, locals=1, regs=10):
  kinds: r0=ptr r1=ptr
  bb0:
    %r2 = const_int 7
    store_field %r0, %r2, off=16 !extra=0x40000010 at "main.zirk":4:5
    %r3 = alloca 16
    store_ptr %r3, %r2 !extra=8
    %r4 = add %r3, %r2
    store_ptr %r4, %r2 !extra=4
    %r5 = const_int 8
    move_bytes [%r0] <- %r1, %r5
    move_bytes [%r0] <- %r1, 8
    arg %r0, 0
    store_ptr %r1, %r2
    arg %r2, 1
    call @task_freeze, argc=2
    fill_bytes [%r1] <- %r2, %r5
    jump 1 -> bb1
  bb1:
    %r6 = local_addr 0
    store_ptr %r6, %r2 !extra=8
    atomic_store %r0, %r2, w=4
    ret
fn task_freeze (params=2, locals=0, regs=2):
  module 1
  bb0:
    store_ptr %r0, %r1 !extra=8
    ret
fn rt_frozen_check (params=3, locals=0, regs=3):
  module 1
  bb0:
    ret
fn __zirkrt_bridge (params=1, locals=0, regs=2):
  bb0:
    %r1 = const_int 0
    store_ptr %r0, %r1 !extra=8
    ret
