# Lane forms the language never asks for but the machine defines: 8-byte
# minimum, maximum, rounding average and high half of the product,
# widening 8-byte lanes and narrowing 1-byte lanes (both give zero). Each
# result's 16 bytes fold into the exit code.
fn f (params=0, locals=0, regs=40):
  result i64
  bb0:
    %r1 = alloca 16
    %r2 = alloca 16
    %r3 = alloca 16
    %r8 = const_int -5
    store_field %r1, %r8, off=0
    %r8 = const_int -1
    store_field %r1, %r8, off=8
    %r8 = const_int 3
    store_field %r2, %r8, off=0
    %r8 = const_int 9223372036854775807
    store_field %r2, %r8, off=8
    %r11 = const_int 1469598103934665603
    %r12 = const_int 1099511628211
    vec.min.i64x2 [%r3] <- %r1, %r2
    %r5 = load_field %r3, off=0
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    %r5 = load_field %r3, off=8
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    vec.min.u64x2 [%r3] <- %r1, %r2
    %r5 = load_field %r3, off=0
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    %r5 = load_field %r3, off=8
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    vec.max.i64x2 [%r3] <- %r1, %r2
    %r5 = load_field %r3, off=0
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    %r5 = load_field %r3, off=8
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    vec.max.u64x2 [%r3] <- %r1, %r2
    %r5 = load_field %r3, off=0
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    %r5 = load_field %r3, off=8
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    vec.avg.u64x2 [%r3] <- %r1, %r2
    %r5 = load_field %r3, off=0
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    %r5 = load_field %r3, off=8
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    vec.avg.i64x2 [%r3] <- %r1, %r2
    %r5 = load_field %r3, off=0
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    %r5 = load_field %r3, off=8
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    vec.mul_hi.i64x2 [%r3] <- %r1, %r2
    %r5 = load_field %r3, off=0
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    %r5 = load_field %r3, off=8
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    vec.mul_hi.u64x2 [%r3] <- %r1, %r2
    %r5 = load_field %r3, off=0
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    %r5 = load_field %r3, off=8
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    vec.widen_lo.i64x2 [%r3] <- %r1
    %r5 = load_field %r3, off=0
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    %r5 = load_field %r3, off=8
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    vec.widen_hi.u64x2 [%r3] <- %r1
    %r5 = load_field %r3, off=0
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    %r5 = load_field %r3, off=8
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    vec.narrow.i8x16 [%r3] <- %r1, %r2
    %r5 = load_field %r3, off=0
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    %r5 = load_field %r3, off=8
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    vec.narrow_us.u8x16 [%r3] <- %r1, %r2
    %r5 = load_field %r3, off=0
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    %r5 = load_field %r3, off=8
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    vec.avg.u32x4 [%r3] <- %r1, %r2
    %r5 = load_field %r3, off=0
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    %r5 = load_field %r3, off=8
    %r11 = xor %r11, %r5
    %r11 = mul %r11, %r12
    %r5 = const_int 32
    %r6 = shr %r11, %r5
    %r11 = xor %r11, %r6
    %r5 = const_int 255
    %r11 = and %r11, %r5
    ret %r11
fn main (params=0, locals=0, regs=2):
  result i64
  bb0:
    %r0 = call @f, argc=0
    ret %r0
