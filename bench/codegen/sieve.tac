# Sieve of Eratosthenes over 900,000 bytes, 10 rounds; main returns the
# count of primes of the last round mod 256.
fn main (params=0, locals=0, regs=16):
  result i64
  bb0:
    %r0 = const_int 900000
    %r1 = alloca 900000
    %r2 = const_int 0
    %r3 = const_int 10
    %r15 = const_int 0
    jump bb1
  bb1:
    %r4 = const_int 1
    fill_bytes [%r1] <- %r4, %r0
    %r5 = const_int 2
    %r6 = const_int 0
    jump bb2
  bb2:
    %r7 = mul %r5, %r5
    %r8 = cmp_lt %r7, %r0
    branch %r8, bb3, bb6
  bb3:
    %r9 = add %r1, %r5
    %r10 = load_ptr %r9 !extra=1
    %r11 = const_int 0
    %r12 = cmp_ne %r10, %r11
    branch %r12, bb4, bb5
  bb4:
    %r13 = add %r1, %r7
    store_ptr %r13, %r11 !extra=1
    %r7 = add %r7, %r5
    %r8 = cmp_lt %r7, %r0
    branch %r8, bb4, bb5
  bb5:
    %r4 = const_int 1
    %r5 = add %r5, %r4
    jump bb2
  bb6:
    %r5 = const_int 2
    jump bb7
  bb7:
    %r8 = cmp_lt %r5, %r0
    branch %r8, bb8, bb9
  bb8:
    %r9 = add %r1, %r5
    %r10 = load_ptr %r9 !extra=1
    %r6 = add %r6, %r10
    %r4 = const_int 1
    %r5 = add %r5, %r4
    jump bb7
  bb9:
    %r4 = const_int 1
    %r15 = add %r15, %r4
    %r8 = cmp_lt %r15, %r3
    branch %r8, bb1, bb10
  bb10:
    %r4 = const_int 256
    %r6 = mod %r6, %r4
    ret %r6
