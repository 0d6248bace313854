fn f (params=1, locals=1, regs=2):
  kinds: r0=bool r1=i64 l0=i64
  bb0:
    jump 1 -> bb1
  bb1:
    branch %r0, bb2, bb0
  bb2:
    jump -1 -> bb-1
    branch %r0, bb2
    branch %r0, -5 !extra=0x7
    jump 1099511627776
    ret %r1
