# main -> trycall (C++) -> __cabi$cb (built, saves rsi and rdi) -> deeper
# (built) -> thrower (C++ throws): the exception must unwind through the two
# built frames to trycall's catch, which gives 1000 + 42; main returns 42 + 6.
fn thrower (params=1, locals=0, regs=1):
  link lib="zkthrow.dll"
  csig void (i64)
fn trycall (params=2, locals=0, regs=2):
  result i64
  link lib="zkthrow.dll"
  csig i64 (ptr, i64)
fn deeper (params=1, locals=0, regs=3):
  result i64
  bb0:
    %r1 = alloca 5000
    %r2 = add %r0, %r0
    arg %r2, 0
    call @thrower, argc=1
    %r2 = const_int 5
    ret %r2
fn __cabi$cb (params=1, locals=0, regs=2):
  result i64
  flags: c_entry
  csig i64 (i64)
  bb0:
    arg %r0, 0
    %r1 = call @deeper, argc=1
    ret %r1
fn main (params=0, locals=0, regs=4):
  result i64
  bb0:
    %r0 = fn_addr @__cabi$cb
    %r1 = const_int 21
    arg %r0, 0
    arg %r1, 1
    %r2 = call @trycall, argc=2
    %r3 = const_int 994
    %r2 = sub %r2, %r3
    ret %r2
