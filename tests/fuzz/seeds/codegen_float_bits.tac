# Two float remai                                        egers, an immediate.
fn f64s (params=4, locals=0, regs=4):
  result f64
  kinds: r0=f64 r1=f64 r2=f64 r3=f64
  bb0:
    %r2 = mod %r0, %r1 at "m.zirk":2:9
    %r3 = mod %r2, %r1 at "m.zirk":2:14
    ret %r3
fn f32s (params=2, locals=0, regs=3):
  result f64
  kinds: r0=ptr r1=f32 r2=f32
  bb0:
    %r2 = mod %r0, %r1
    xor %r2
fn ints (params=2, locals=0, regs=4):
  kinds: r0=i64 r1=i64
  bb0:
    %r2 = mod %r0, %r1
    %r3 = mod %r0, 3
    ret %r2
