# a small module
strings:
  [0] "hello\n"
global [0] counter kind=i64 init=5
fn main (params=0, locals=1, regs=4):
  result i64
  kinds: r0=ptr
  bb0:
    %r0 = const_str  "hello\n"
    %r1 = const_int  1
    %r2 = call @add1, argc=1
    store 0, %r2
    %r3 = load 0
    jump 1 -> bb1
  bb1:
    ret %r3 at "a.zirk":3:4
fn add1 (params=1, locals=0, regs=3):
  bb0:
    %r1 = const_int 1
    %r2 = add %r0, %r1
    ret %r2
