# A bounded remainder whose counter is written through its address between
# the guard t < m and (t + 1) % m: by a call given &t (bump, index 0 then 1)
# and by a store through the address.
# call 2
# call 3
fn bump (params=1, locals=0, regs=2):
  result void
  kinds: r0=ptr r1=u64
  bb0:
    %r1 = const_int  7
    store_ptr  %r0, %r1 !extra=8
    ret
fn put (params=2, locals=0, regs=2):
  result void
  kinds: r0=ptr r1=u64
  bb0:
    store_ptr  %r0, %r1 !extra=8
    ret
fn main (params=0, locals=2, regs=12):
  result i64
  kinds: r0=u64 r1=u64 r2=ptr r3=u64 r4=u64 r5=bool r6=u64 r7=u64 r8=u64 r9=u64 r10=u64 r11=i64 l0=u64 l1=u64
  bb0:
    %r0 = const_int  3
    store      0, %r0
    %r1 = const_int  5
    store      1, %r1
    %r2 = local_addr 0
    %r3 = load       0
    %r4 = load       1
    %r5 = cmp_lt     %r3, %r4
    branch     %r5, bb1, bb2
  bb1:
    arg        %r2, 0
    call       @bump, argc=1
    %r6 = load       0
    %r7 = const_int  1
    %r8 = add        %r6, %r7
    %r9 = mod        %r8, %r4
    store      0, %r9
    jump       bb2
  bb2:
    %r10 = load      0
    %r11 = cast      %r10 !extra=0x0509
    ret        %r11
fn direct (params=0, locals=2, regs=13):
  result i64
  kinds: r0=u64 r1=u64 r2=ptr r3=u64 r4=u64 r5=bool r6=u64 r7=u64 r8=u64 r9=u64 r10=u64 r11=i64 r12=u64 l0=u64 l1=u64
  bb0:
    %r0 = const_int  1
    store      0, %r0
    %r1 = const_int  4
    store      1, %r1
    %r2 = local_addr 0
    %r3 = load       0
    %r4 = load       1
    %r5 = cmp_lt     %r3, %r4
    branch     %r5, bb1, bb2
  bb1:
    %r12 = const_int  9
    arg        %r2, 0
    arg        %r12, 1
    call       @put, argc=2
    %r6 = load       0
    %r7 = const_int  1
    %r8 = add        %r6, %r7
    %r9 = mod        %r8, %r4
    store      0, %r9
    store_ptr  %r2, %r8 !extra=8
    %r9 = load       0
    %r9 = mod        %r9, %r4
    store      0, %r9
    jump       bb2
  bb2:
    %r10 = load      0
    %r11 = cast      %r10 !extra=0x0509
    ret        %r11
