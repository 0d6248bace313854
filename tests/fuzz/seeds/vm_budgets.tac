# Blocks over the memory limit: refused before they are made (4 GiB - 1
# would otherwise be allocated and zeroed), at the instruction's position.
fn huge (params=0, locals=0, regs=2):
  result i64
  bb0:
    %r1 = heap_alloc !extra=0xffffffff at "b.zk":3:5
    ret        %r1
fn by_reg (params=1, locals=0, regs=2):
  result i64
  bb0:
    %r1 = heap_alloc %r0 at "b.zk":7:5
    ret        %r1
fn many (params=0, locals=0, regs=4):
  result i64
  bb0:
    %r0 = const_int  0
    %r2 = const_int  1
    jump       bb1
  bb1:
    %r1 = heap_alloc !extra=65536 at "b.zk":12:5
    %r0 = add        %r0, %r2
    jump       bb1
