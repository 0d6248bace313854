module profiling root=1,2 lib="mylib"
modname [0] "main" "/src/main.zirk"
modname [1] "util" ""
strings:
  [0] "hello"
  [1] "boom\nmore \"q\" \\ \t\r"
  [2] "a\x00b"
  [3] "hello"
  [4] "\x00\x01\x02\xFF\x80\x7F\t\n\x0B\x0C\r\x0E\x0F\x10\x11\x12" align=8
  [5] ""
reloc [4]+8 -> [0]
global [0] counter kind=i64 init=-5
global [1] "buf with space" kind=ptr value=3 count=8 size=64 align=16 stub
sig [0] i32 (f64, struct:12:4{0:f32,8:i32}, ...)
sig [1] null
component [0] 0 1 2 -1 -1 -1 -1 -1 -1 spawnable

fn WriteFile (params=5, locals=0, regs=5):
  result i32
  flags: dead
  link lib="kernel32.dll"
  module -1
  csig i32 (f64, struct:12:4{0:f32,8:i32}, ...)

fn T.op_add (params=2, locals=3, regs=40):
  result f64
  kinds: r0=f64 r7=u64 l2=f32
  flags: export pub inline constant_time
  link name="my_add"
  owner T
  module 1
  twin part=3 source=0
  bb0:
    %r2 = const_int  -9223372036854775808
    %r3 = const_str  "boom\nmore \"q\" \\ \t\r"
    %r3 = const_str  str[3]
    %r3 = const_str  %r2
    %r4 = add        %r0, %r1 at "src/a b.zirk":3:14
    %r5 = call       @helper, argc=2
    %r5 = call       @WriteFile, argc=5
    call       %r4, argc=1
    %r6 = call_ind   %r5, argc=2 !b=1
    %r6 = call_ind   %r5, argc=0
    %r7 = fn_addr    @fn[3] !extra=0x1
    arg        %r4, 63
    %r8 = load_field %r4, off=8 !extra=0x104
    store_field %r4, %r8, off=12 !extra=0x4000000C
    %r9 = load_ptr   %r4 !extra=0x2
    %r10 = cast       %r0 !extra=0xA0B
    %r11 = load_global 1
    store_global 0, %r11
    %r12 = heap_alloc !extra=0x30
    trap       "boom\nmore \"q\" \\ \t\r" at "src/a b.zirk":3:14
    vec.add.i32x4 [%r13] <- %r4, %r8
    vec.splat.vector [%r13] <- , %r8
    vec.?.vector [%r13] <- 2, %r8 !extra=0x1E32
    %r14 = vec_get.get.u8x16 %r13, 3
    %r14 = vec_get.any.vector %r13
    %r15 = cpuid      -1, 1
    move_bytes [%r16] <- %r4, %r8
    fill_bytes [%r16] <- , %r8
    %r17 = addc       %r4, %r8, %r9, sub carry
    %r17 = addc       %r4, %r8, %r9, add
    %r18 = atomic_cas %r4, %r8, %r9, w=8
    %r18 = atomic_load %r4, w=4
    %r19 = int_to_str %r4 !extra=0x3
    asm
    yield      4
    store      2, %r4
    %r20 = load       2
    %r21 = local_addr 1
    %r22 = alloca     24
    %r23 = add        , %r1 at "src/a b.zirk":3:14
    branch     %r4, bb1, bb0
    branch     %r4, %r1 !extra=0x1
  bb1:
    jump       0 -> bb0
    ret        %r2

fn helper (params=2, locals=0, regs=2):
  flags: lib_export lib_import host_entry any_thread stub c_entry link_marker
  asm win64=C39000 sysv=C3 wrel= srel=1:2,5:0
  bb0:
    asm

fn "" (params=0, locals=0, regs=0):

fn helper (params=0, locals=0, regs=0):

