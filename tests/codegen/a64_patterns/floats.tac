# Float loops for a64_patterns_cli.sh: dot sums the products of two f64
# arrays while a running f64 bound holds (the compare fused into the loop's
# branch), scale halves f32 values in place; neither loop touches a slot.
# main folds the results into its exit code, which must be the machine's.
fn dot (params=3, locals=0, regs=16):
  result f64
  kinds: r0=ptr r1=ptr r2=i64 r3=f64 r4=i64 r5=f64 r6=f64 r7=f64 r8=i64 r9=i64 r10=f64 r11=i64 r12=bool r13=bool r14=i64 r15=i64
  bb0:
    %r14 = const_int 3
    %r15 = const_int 1
    %r3 = const_int 0
    %r4 = const_int 0
    %r10 = const_int 4636737291354636288
    jump bb1
  bb1:
    %r12 = cmp_lt %r4, %r2
    branch %r12, bb2, bb3
  bb2:
    %r8 = shl %r4, %r14
    %r9 = add %r0, %r8
    %r5 = load_ptr %r9 !extra=8
    %r11 = add %r1, %r8
    %r6 = load_ptr %r11 !extra=8
    %r7 = mul %r5, %r6
    %r3 = add %r3, %r7
    %r4 = add %r4, %r15
    %r13 = cmp_le %r3, %r10
    branch %r13, bb1, bb3
  bb3:
    ret %r3
fn scale (params=2, locals=0, regs=12):
  result i64
  kinds: r0=ptr r1=i64 r2=i64 r3=f32 r4=f32 r5=i64 r6=i64 r7=bool r8=f32 r10=i64 r11=i64
  bb0:
    %r10 = const_int 2
    %r11 = const_int 1
    %r2 = const_int 0
    %r8 = const_int 1056964608
    jump bb1
  bb1:
    %r7 = cmp_lt %r2, %r1
    branch %r7, bb2, bb3
  bb2:
    %r5 = shl %r2, %r10
    %r6 = add %r0, %r5
    %r3 = load_ptr %r6 !extra=4
    %r4 = mul %r3, %r8
    store_ptr %r6, %r4 !extra=4
    %r2 = add %r2, %r11
    jump bb1
  bb3:
    ret %r2
fn main (params=0, locals=0, regs=27):
  result i64
  kinds: r0=ptr r1=ptr r2=i64 r3=i64 r4=f64 r5=i64 r6=i64 r7=bool r8=i64 r9=ptr r10=f64 r11=f64 r12=ptr r13=f64 r14=i64 r15=i64 r16=f32 r17=ptr r18=i64 r19=i64 r20=f32 r21=i64 r22=f64 r23=i64 r24=i64 r25=i64 r26=i64
  bb0:
    %r24 = const_int 3
    %r25 = const_int 2
    %r26 = const_int 1
    %r0 = alloca 128
    %r1 = alloca 128
    %r2 = const_int 0
    %r3 = const_int 16
    jump bb1
  bb1:
    %r7 = cmp_lt %r2, %r3
    branch %r7, bb2, bb3
  bb2:
    %r8 = shl %r2, %r24
    %r9 = add %r0, %r8
    %r10 = cast %r2 !extra=0xB05
    store_ptr %r9, %r10 !extra=8
    %r12 = add %r1, %r8
    %r13 = const_int 4609434218613702656
    %r11 = add %r10, %r13
    store_ptr %r12, %r11 !extra=8
    %r14 = shl %r2, %r25
    %r17 = add %r0, %r14
    %r2 = add %r2, %r26
    jump bb1
  bb3:
    arg %r0, 0
    arg %r1, 1
    arg %r3, 2
    %r4 = call @dot, argc=3
    %r5 = cast %r4 !extra=0x50B
    arg %r0, 0
    arg %r3, 1
    %r6 = call @scale, argc=2
    %r16 = load_ptr %r0 !extra=4
    %r18 = load_ptr %r0 !extra=8
    %r19 = const_int 255
    %r21 = and %r18, %r19
    %r23 = add %r5, %r6
    %r23 = add %r23, %r21
    %r23 = and %r23, %r19
    ret %r23
