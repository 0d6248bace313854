strings:
  [0] "zero"
  [1] "n"
  [2] "!"
  [3] "x"
  [4] "ab"
  [5] "cd"
  [6] "e"
  [7] "<"
  [8] "const"
  [9] "%lld %lld %lld %lld\n"
  [10] ""
  [11] "x"
  [12] "%lld\n"
  [13] ""
  [14] ""
  [15] "%lld\n"
  [16] "%c"
  [17] " "
  [18] "%c"
  [19] "\n"

fn printf (params=1, locals=0, regs=2):
  result i32
  kinds: r0=ptr
  link lib="libc.so.6"
  csig i32 (ptr, ...)

fn name (params=1, locals=1, regs=23):
  result string
  kinds: r0=i64 r2=i64 r3=i64 r4=bool r5=ptr r6=string r7=i64 r8=ptr r9=i64 r10=i64 r11=i64 r12=string r13=i64 r14=i64 r15=i64 r16=ptr r17=string r18=i64 r19=ptr r20=string r21=i64 r22=string l0=i64
  bb0:
    store      0, %r0 at "flow_append.zirk":9:1
    %r2 = load       0 at "flow_append.zirk":9:33
    %r3 = const_int  0 at "flow_append.zirk":9:38
    %r4 = cmp_eq     %r2, %r3 at "flow_append.zirk":9:33
    branch     %r4, bb1, bb2 at "flow_append.zirk":9:29
  bb1:
    %r5 = const_str  "zero" at "flow_append.zirk":9:50
    %r6 = alloca     24 at "flow_append.zirk":9:50
    store_field %r6, %r5, off=0 !extra=0x80000000 at "flow_append.zirk":9:50
    %r7 = const_int  4 at "flow_append.zirk":9:50
    store_field %r6, %r7, off=8 !extra=0x80000008 at "flow_append.zirk":9:50
    %r8 = alloca     24 at "flow_append.zirk":9:43
    %r9 = load_field %r6, off=0 !extra=0x8 at "flow_append.zirk":9:43
    store_field %r8, %r9, off=0 !extra=0x80000000 at "flow_append.zirk":9:43
    %r10 = load_field %r6, off=8 !extra=0x8 at "flow_append.zirk":9:43
    store_field %r8, %r10, off=8 !extra=0x80000008 at "flow_append.zirk":9:43
    %r11 = load_field %r6, off=16 !extra=0x8 at "flow_append.zirk":9:43
    store_field %r8, %r11, off=16 !extra=0x80000010 at "flow_append.zirk":9:43
    %r12 = string_copy %r8 at "flow_append.zirk":9:43
    %r13 = load_field %r12, off=0 !extra=0x8 at "flow_append.zirk":9:43
    store_field %r8, %r13, off=0 !extra=0x80000000 at "flow_append.zirk":9:43
    %r14 = load_field %r12, off=8 !extra=0x8 at "flow_append.zirk":9:43
    store_field %r8, %r14, off=8 !extra=0x80000008 at "flow_append.zirk":9:43
    %r15 = load_field %r12, off=16 !extra=0x8 at "flow_append.zirk":9:43
    store_field %r8, %r15, off=16 !extra=0x80000010 at "flow_append.zirk":9:43
    ret        %r8 at "flow_append.zirk":9:43
  bb2:
    %r16 = const_str  "n" at "flow_append.zirk":9:67
    %r17 = alloca     24 at "flow_append.zirk":9:67
    store_field %r17, %r16, off=0 !extra=0x80000000 at "flow_append.zirk":9:67
    %r18 = const_int  1 at "flow_append.zirk":9:67
    store_field %r17, %r18, off=8 !extra=0x80000008 at "flow_append.zirk":9:67
    %r19 = const_str  "!" at "flow_append.zirk":9:73
    %r20 = alloca     24 at "flow_append.zirk":9:73
    store_field %r20, %r19, off=0 !extra=0x80000000 at "flow_append.zirk":9:73
    %r21 = const_int  1 at "flow_append.zirk":9:73
    store_field %r20, %r21, off=8 !extra=0x80000008 at "flow_append.zirk":9:73
    %r22 = string_concat %r17, %r20 at "flow_append.zirk":9:67
    ret        %r22 at "flow_append.zirk":9:60

fn grow (params=1, locals=2, regs=19):
  result i64
  kinds: r0=string r2=ptr r3=string r4=i64 r5=i64 r6=i64 r7=string r8=i64 r9=i64 r10=i64 r11=string r12=ptr r13=string r14=i64 r15=string r16=string r17=i64 r18=ptr l0=ptr l1=ptr
  bb0:
    store      0, %r0 at "flow_append.zirk":10:1
    %r2 = alloca     24 at "flow_append.zirk":10:29
    store      1, %r2 at "flow_append.zirk":10:29
    %r3 = load       0 at "flow_append.zirk":10:37
    %r4 = load_field %r3, off=0 !extra=0x8 at "flow_append.zirk":10:29
    store_field %r2, %r4, off=0 !extra=0x80000000 at "flow_append.zirk":10:29
    %r5 = load_field %r3, off=8 !extra=0x8 at "flow_append.zirk":10:29
    store_field %r2, %r5, off=8 !extra=0x80000008 at "flow_append.zirk":10:29
    %r6 = load_field %r3, off=16 !extra=0x8 at "flow_append.zirk":10:29
    store_field %r2, %r6, off=16 !extra=0x80000010 at "flow_append.zirk":10:29
    %r7 = string_copy %r2 at "flow_append.zirk":10:29
    %r8 = load_field %r7, off=0 !extra=0x8 at "flow_append.zirk":10:29
    store_field %r2, %r8, off=0 !extra=0x80000000 at "flow_append.zirk":10:29
    %r9 = load_field %r7, off=8 !extra=0x8 at "flow_append.zirk":10:29
    store_field %r2, %r9, off=8 !extra=0x80000008 at "flow_append.zirk":10:29
    %r10 = load_field %r7, off=16 !extra=0x8 at "flow_append.zirk":10:29
    store_field %r2, %r10, off=16 !extra=0x80000010 at "flow_append.zirk":10:29
    %r11 = load       1 at "flow_append.zirk":10:40
    %r12 = const_str  "x" at "flow_append.zirk":10:48
    %r13 = alloca     24 at "flow_append.zirk":10:48
    store_field %r13, %r12, off=0 !extra=0x80000000 at "flow_append.zirk":10:48
    %r14 = const_int  1 at "flow_append.zirk":10:48
    store_field %r13, %r14, off=8 !extra=0x80000008 at "flow_append.zirk":10:48
    %r15 = string_append %r11, %r13 at "flow_append.zirk":10:40
    %r16 = load       1 at "flow_append.zirk":10:60
    %r17 = load_field %r16, off=8 !extra=0x8 at "flow_append.zirk":10:60
    %r18 = load       1 at "flow_append.zirk":10:53
    string_drop %r18 at "flow_append.zirk":10:53
    ret        %r17 at "flow_append.zirk":10:53

fn grow_param (params=1, locals=2, regs=17):
  result i64
  kinds: r0=string r2=ptr r3=string r4=i64 r5=i64 r6=i64 r7=string r8=i64 r9=i64 r10=i64 r11=string r12=string r13=string r14=string r15=i64 r16=ptr l0=ptr l1=ptr
  bb0:
    store      0, %r0 at "flow_append.zirk":11:1
    %r2 = alloca     24 at "flow_append.zirk":11:35
    store      1, %r2 at "flow_append.zirk":11:35
    %r3 = load       0 at "flow_append.zirk":11:44
    %r4 = load_field %r3, off=0 !extra=0x8 at "flow_append.zirk":11:35
    store_field %r2, %r4, off=0 !extra=0x80000000 at "flow_append.zirk":11:35
    %r5 = load_field %r3, off=8 !extra=0x8 at "flow_append.zirk":11:35
    store_field %r2, %r5, off=8 !extra=0x80000008 at "flow_append.zirk":11:35
    %r6 = load_field %r3, off=16 !extra=0x8 at "flow_append.zirk":11:35
    store_field %r2, %r6, off=16 !extra=0x80000010 at "flow_append.zirk":11:35
    %r7 = string_copy %r2 at "flow_append.zirk":11:35
    %r8 = load_field %r7, off=0 !extra=0x8 at "flow_append.zirk":11:35
    store_field %r2, %r8, off=0 !extra=0x80000000 at "flow_append.zirk":11:35
    %r9 = load_field %r7, off=8 !extra=0x8 at "flow_append.zirk":11:35
    store_field %r2, %r9, off=8 !extra=0x80000008 at "flow_append.zirk":11:35
    %r10 = load_field %r7, off=16 !extra=0x8 at "flow_append.zirk":11:35
    store_field %r2, %r10, off=16 !extra=0x80000010 at "flow_append.zirk":11:35
    %r11 = load       1 at "flow_append.zirk":11:47
    %r12 = load       0 at "flow_append.zirk":11:57
    %r13 = string_append %r11, %r12 at "flow_append.zirk":11:47
    %r14 = load       1 at "flow_append.zirk":11:67
    %r15 = load_field %r14, off=8 !extra=0x8 at "flow_append.zirk":11:67
    %r16 = load       1 at "flow_append.zirk":11:60
    string_drop %r16 at "flow_append.zirk":11:60
    ret        %r15 at "flow_append.zirk":11:60

fn main (params=0, locals=14, regs=181):
  result i32
  kinds: r0=ptr r1=ptr r2=string r3=i64 r4=i64 r5=i64 r6=i64 r7=string r8=i64 r9=i64 r10=i64 r11=string r12=ptr r13=string r14=i64 r15=string r16=string r17=ptr r18=string r19=i64 r20=string r21=string r22=i64 r23=string r24=string r25=string r26=i64 r27=string r28=string r29=string r30=string r31=string r32=ptr r33=i64 r34=i64 r35=i64 r36=ptr r37=string r38=i64 r39=string r40=string r41=ptr r42=i64 r43=i64 r44=i64 r45=ptr r46=ptr r47=string r48=i64 r49=i64 r50=i64 r51=i64 r52=string r53=i64 r54=i64 r55=i64 r56=ptr r57=string r58=i64 r59=string r60=i64 r61=string r62=i64 r63=string r64=i64 r65=i32 r66=i32 r67=ptr r68=ptr r69=string r70=i64 r71=i64 r72=i64 r73=i64 r74=string r75=i64 r76=i64 r77=i64 r78=i64 r79=i64 r80=i64 r81=i64 r82=bool r83=string r84=ptr r85=string r86=i64 r87=string r88=i64 r89=i64 r90=i64 r91=ptr r92=string r93=i64 r94=i32 r95=i32 r96=ptr r97=ptr r98=string r99=i64 r100=i64 r101=i64 r102=i64 r103=string r104=i64 r105=i64 r106=i64 r107=i64 r108=i64 r109=i64 r110=i64 r111=bool r112=string r113=i64 r114=string r115=ptr r116=string r117=i64 r118=string r119=string r120=i64 r121=i64 r122=i64 r123=ptr r124=string r125=i64 r126=i32 r127=i32 r128=i64 r129=i64 r130=string r131=i64 r132=bool r133=i64 r134=ptr r135=ptr r136=i64 r137=i64 r138=ptr r139=u8 r140=ptr r141=u8 r142=u8 r143=i32 r144=i32 r145=i32 r146=i64 r147=i64 r148=i64 r149=ptr r150=i32 r151=i32 r152=i64 r153=i64 r154=string r155=i64 r156=bool r157=i64 r158=ptr r159=ptr r160=i64 r161=i64 r162=ptr r163=u8 r164=ptr r165=u8 r166=u8 r167=i32 r168=i32 r169=i32 r170=i64 r171=i64 r172=i64 r173=ptr r174=i32 r175=i32 r176=i32 r177=ptr r178=ptr r179=ptr r180=ptr l0=ptr l1=ptr l2=ptr l3=i64 l4=i64 l5=ptr l6=i64 l7=i64 l8=ptr l9=i64 l10=u8 l11=ptr l12=i64 l13=u8
  flags: pub
  bb0:
    %r0 = alloca     24 at "flow_append.zirk":13:5
    store      0, %r0 at "flow_append.zirk":13:5
    %r1 = const_str  "ab" at "flow_append.zirk":13:13
    %r2 = alloca     24 at "flow_append.zirk":13:13
    store_field %r2, %r1, off=0 !extra=0x80000000 at "flow_append.zirk":13:13
    %r3 = const_int  2 at "flow_append.zirk":13:13
    store_field %r2, %r3, off=8 !extra=0x80000008 at "flow_append.zirk":13:13
    %r4 = load_field %r2, off=0 !extra=0x8 at "flow_append.zirk":13:5
    store_field %r0, %r4, off=0 !extra=0x80000000 at "flow_append.zirk":13:5
    %r5 = load_field %r2, off=8 !extra=0x8 at "flow_append.zirk":13:5
    store_field %r0, %r5, off=8 !extra=0x80000008 at "flow_append.zirk":13:5
    %r6 = load_field %r2, off=16 !extra=0x8 at "flow_append.zirk":13:5
    store_field %r0, %r6, off=16 !extra=0x80000010 at "flow_append.zirk":13:5
    %r7 = string_copy %r0 at "flow_append.zirk":13:5
    %r8 = load_field %r7, off=0 !extra=0x8 at "flow_append.zirk":13:5
    store_field %r0, %r8, off=0 !extra=0x80000000 at "flow_append.zirk":13:5
    %r9 = load_field %r7, off=8 !extra=0x8 at "flow_append.zirk":13:5
    store_field %r0, %r9, off=8 !extra=0x80000008 at "flow_append.zirk":13:5
    %r10 = load_field %r7, off=16 !extra=0x8 at "flow_append.zirk":13:5
    store_field %r0, %r10, off=16 !extra=0x80000010 at "flow_append.zirk":13:5
    %r11 = load       0 at "flow_append.zirk":14:5
    %r12 = const_str  "cd" at "flow_append.zirk":14:13
    %r13 = alloca     24 at "flow_append.zirk":14:13
    store_field %r13, %r12, off=0 !extra=0x80000000 at "flow_append.zirk":14:13
    %r14 = const_int  2 at "flow_append.zirk":14:13
    store_field %r13, %r14, off=8 !extra=0x80000008 at "flow_append.zirk":14:13
    %r15 = string_append %r11, %r13 at "flow_append.zirk":14:5
    %r16 = load       0 at "flow_append.zirk":15:5
    %r17 = const_str  "e" at "flow_append.zirk":15:13
    %r18 = alloca     24 at "flow_append.zirk":15:13
    store_field %r18, %r17, off=0 !extra=0x80000000 at "flow_append.zirk":15:13
    %r19 = const_int  1 at "flow_append.zirk":15:13
    store_field %r18, %r19, off=8 !extra=0x80000008 at "flow_append.zirk":15:13
    %r20 = string_append %r16, %r18 at "flow_append.zirk":15:5
    %r21 = load       0 at "flow_append.zirk":16:5
    %r22 = const_int  0 at "flow_append.zirk":16:18
    arg        %r22, 0 at "flow_append.zirk":16:13
    %r23 = call       @name, argc=1 at "flow_append.zirk":16:13
    %r24 = string_append %r21, %r23 at "flow_append.zirk":16:5
    string_drop %r23 at "flow_append.zirk":16:5
    %r25 = load       0 at "flow_append.zirk":17:5
    %r26 = const_int  1 at "flow_append.zirk":17:18
    arg        %r26, 0 at "flow_append.zirk":17:13
    %r27 = call       @name, argc=1 at "flow_append.zirk":17:13
    %r28 = string_append %r25, %r27 at "flow_append.zirk":17:5
    string_drop %r27 at "flow_append.zirk":17:5
    %r29 = load       0 at "flow_append.zirk":18:9
    %r30 = load       0 at "flow_append.zirk":18:13
    %r31 = string_concat %r29, %r30 at "flow_append.zirk":18:9
    %r32 = load       0 at "flow_append.zirk":18:5
    string_drop %r32 at "flow_append.zirk":18:5
    %r33 = load_field %r31, off=0 !extra=0x8 at "flow_append.zirk":18:5
    store_field %r32, %r33, off=0 !extra=0x80000000 at "flow_append.zirk":18:5
    %r34 = load_field %r31, off=8 !extra=0x8 at "flow_append.zirk":18:5
    store_field %r32, %r34, off=8 !extra=0x80000008 at "flow_append.zirk":18:5
    %r35 = load_field %r31, off=16 !extra=0x8 at "flow_append.zirk":18:5
    store_field %r32, %r35, off=16 !extra=0x80000010 at "flow_append.zirk":18:5
    %r36 = const_str  "<" at "flow_append.zirk":19:9
    %r37 = alloca     24 at "flow_append.zirk":19:9
    store_field %r37, %r36, off=0 !extra=0x80000000 at "flow_append.zirk":19:9
    %r38 = const_int  1 at "flow_append.zirk":19:9
    store_field %r37, %r38, off=8 !extra=0x80000008 at "flow_append.zirk":19:9
    %r39 = load       0 at "flow_append.zirk":19:15
    %r40 = string_concat %r37, %r39 at "flow_append.zirk":19:9
    %r41 = load       0 at "flow_append.zirk":19:5
    string_drop %r41 at "flow_append.zirk":19:5
    %r42 = load_field %r40, off=0 !extra=0x8 at "flow_append.zirk":19:5
    store_field %r41, %r42, off=0 !extra=0x80000000 at "flow_append.zirk":19:5
    %r43 = load_field %r40, off=8 !extra=0x8 at "flow_append.zirk":19:5
    store_field %r41, %r43, off=8 !extra=0x80000008 at "flow_append.zirk":19:5
    %r44 = load_field %r40, off=16 !extra=0x8 at "flow_append.zirk":19:5
    store_field %r41, %r44, off=16 !extra=0x80000010 at "flow_append.zirk":19:5
    %r45 = alloca     24 at "flow_append.zirk":20:5
    store      1, %r45 at "flow_append.zirk":20:5
    %r46 = const_str  "const" at "flow_append.zirk":20:13
    %r47 = alloca     24 at "flow_append.zirk":20:13
    store_field %r47, %r46, off=0 !extra=0x80000000 at "flow_append.zirk":20:13
    %r48 = const_int  5 at "flow_append.zirk":20:13
    store_field %r47, %r48, off=8 !extra=0x80000008 at "flow_append.zirk":20:13
    %r49 = load_field %r47, off=0 !extra=0x8 at "flow_append.zirk":20:5
    store_field %r45, %r49, off=0 !extra=0x80000000 at "flow_append.zirk":20:5
    %r50 = load_field %r47, off=8 !extra=0x8 at "flow_append.zirk":20:5
    store_field %r45, %r50, off=8 !extra=0x80000008 at "flow_append.zirk":20:5
    %r51 = load_field %r47, off=16 !extra=0x8 at "flow_append.zirk":20:5
    store_field %r45, %r51, off=16 !extra=0x80000010 at "flow_append.zirk":20:5
    %r52 = string_copy %r45 at "flow_append.zirk":20:5
    %r53 = load_field %r52, off=0 !extra=0x8 at "flow_append.zirk":20:5
    store_field %r45, %r53, off=0 !extra=0x80000000 at "flow_append.zirk":20:5
    %r54 = load_field %r52, off=8 !extra=0x8 at "flow_append.zirk":20:5
    store_field %r45, %r54, off=8 !extra=0x80000008 at "flow_append.zirk":20:5
    %r55 = load_field %r52, off=16 !extra=0x8 at "flow_append.zirk":20:5
    store_field %r45, %r55, off=16 !extra=0x80000010 at "flow_append.zirk":20:5
    %r56 = const_str  "%lld %lld %lld %lld\n" at "flow_append.zirk":21:12
    %r57 = load       0 at "flow_append.zirk":21:37
    %r58 = load_field %r57, off=8 !extra=0x8 at "flow_append.zirk":21:37
    %r59 = load       1 at "flow_append.zirk":21:49
    arg        %r59, 0 at "flow_append.zirk":21:44
    %r60 = call       @grow, argc=1 at "flow_append.zirk":21:44
    %r61 = load       1 at "flow_append.zirk":21:53
    %r62 = load_field %r61, off=8 !extra=0x8 at "flow_append.zirk":21:53
    %r63 = load       1 at "flow_append.zirk":21:71
    arg        %r63, 0 at "flow_append.zirk":21:60
    %r64 = call       @grow_param, argc=1 at "flow_append.zirk":21:60
    arg        %r56, 0 at "flow_append.zirk":21:5
    arg        %r58, 1 at "flow_append.zirk":21:5
    arg        %r60, 2 at "flow_append.zirk":21:5
    arg        %r62, 3 at "flow_append.zirk":21:5
    arg        %r64, 4 at "flow_append.zirk":21:5
    %r65 = call       @printf, argc=5 at "flow_append.zirk":21:5
    %r66 = cast       %r65 !extra=0x404 at "flow_append.zirk":21:5
    %r67 = alloca     24 at "flow_append.zirk":22:5
    store      2, %r67 at "flow_append.zirk":22:5
    %r68 = const_str  "" at "flow_append.zirk":22:15
    %r69 = alloca     24 at "flow_append.zirk":22:15
    store_field %r69, %r68, off=0 !extra=0x80000000 at "flow_append.zirk":22:15
    %r70 = const_int  0 at "flow_append.zirk":22:15
    store_field %r69, %r70, off=8 !extra=0x80000008 at "flow_append.zirk":22:15
    %r71 = load_field %r69, off=0 !extra=0x8 at "flow_append.zirk":22:5
    store_field %r67, %r71, off=0 !extra=0x80000000 at "flow_append.zirk":22:5
    %r72 = load_field %r69, off=8 !extra=0x8 at "flow_append.zirk":22:5
    store_field %r67, %r72, off=8 !extra=0x80000008 at "flow_append.zirk":22:5
    %r73 = load_field %r69, off=16 !extra=0x8 at "flow_append.zirk":22:5
    store_field %r67, %r73, off=16 !extra=0x80000010 at "flow_append.zirk":22:5
    %r74 = string_copy %r67 at "flow_append.zirk":22:5
    %r75 = load_field %r74, off=0 !extra=0x8 at "flow_append.zirk":22:5
    store_field %r67, %r75, off=0 !extra=0x80000000 at "flow_append.zirk":22:5
    %r76 = load_field %r74, off=8 !extra=0x8 at "flow_append.zirk":22:5
    store_field %r67, %r76, off=8 !extra=0x80000008 at "flow_append.zirk":22:5
    %r77 = load_field %r74, off=16 !extra=0x8 at "flow_append.zirk":22:5
    store_field %r67, %r77, off=16 !extra=0x80000010 at "flow_append.zirk":22:5
    %r78 = const_int  0 at "flow_append.zirk":23:15
    %r79 = const_int  100000 at "flow_append.zirk":23:18
    store      3, %r79 at "flow_append.zirk":23:5
    store      4, %r78 at "flow_append.zirk":23:5
    jump       1 -> bb1 at "flow_append.zirk":23:5
  bb1:
    %r80 = load       4 at "flow_append.zirk":23:5
    %r81 = load       3 at "flow_append.zirk":23:5
    %r82 = cmp_lt     %r80, %r81 at "flow_append.zirk":23:5
    branch     %r82, bb2, bb4 at "flow_append.zirk":23:5
  bb2:
    %r83 = load       2 at "flow_append.zirk":23:28
    %r84 = const_str  str[11] at "flow_append.zirk":23:40
    %r85 = alloca     24 at "flow_append.zirk":23:40
    store_field %r85, %r84, off=0 !extra=0x80000000 at "flow_append.zirk":23:40
    %r86 = const_int  1 at "flow_append.zirk":23:40
    store_field %r85, %r86, off=8 !extra=0x80000008 at "flow_append.zirk":23:40
    %r87 = string_append %r83, %r85 at "flow_append.zirk":23:28
    jump       3 -> bb3 at "flow_append.zirk":23:5
  bb3:
    %r88 = load       4 at "flow_append.zirk":23:5
    %r89 = const_int  1 at "flow_append.zirk":23:5
    %r90 = add        %r88, %r89 at "flow_append.zirk":23:5
    store      4, %r90 at "flow_append.zirk":23:5
    jump       1 -> bb1 at "flow_append.zirk":23:5
  bb4:
    %r91 = const_str  "%lld\n" at "flow_append.zirk":24:12
    %r92 = load       2 at "flow_append.zirk":24:22
    %r93 = load_field %r92, off=8 !extra=0x8 at "flow_append.zirk":24:22
    arg        %r91, 0 at "flow_append.zirk":24:5
    arg        %r93, 1 at "flow_append.zirk":24:5
    %r94 = call       @printf, argc=2 at "flow_append.zirk":24:5
    %r95 = cast       %r94 !extra=0x404 at "flow_append.zirk":24:5
    %r96 = alloca     24 at "flow_append.zirk":25:5
    store      5, %r96 at "flow_append.zirk":25:5
    %r97 = const_str  str[13] at "flow_append.zirk":25:13
    %r98 = alloca     24 at "flow_append.zirk":25:13
    store_field %r98, %r97, off=0 !extra=0x80000000 at "flow_append.zirk":25:13
    %r99 = const_int  0 at "flow_append.zirk":25:13
    store_field %r98, %r99, off=8 !extra=0x80000008 at "flow_append.zirk":25:13
    %r100 = load_field %r98, off=0 !extra=0x8 at "flow_append.zirk":25:5
    store_field %r96, %r100, off=0 !extra=0x80000000 at "flow_append.zirk":25:5
    %r101 = load_field %r98, off=8 !extra=0x8 at "flow_append.zirk":25:5
    store_field %r96, %r101, off=8 !extra=0x80000008 at "flow_append.zirk":25:5
    %r102 = load_field %r98, off=16 !extra=0x8 at "flow_append.zirk":25:5
    store_field %r96, %r102, off=16 !extra=0x80000010 at "flow_append.zirk":25:5
    %r103 = string_copy %r96 at "flow_append.zirk":25:5
    %r104 = load_field %r103, off=0 !extra=0x8 at "flow_append.zirk":25:5
    store_field %r96, %r104, off=0 !extra=0x80000000 at "flow_append.zirk":25:5
    %r105 = load_field %r103, off=8 !extra=0x8 at "flow_append.zirk":25:5
    store_field %r96, %r105, off=8 !extra=0x80000008 at "flow_append.zirk":25:5
    %r106 = load_field %r103, off=16 !extra=0x8 at "flow_append.zirk":25:5
    store_field %r96, %r106, off=16 !extra=0x80000010 at "flow_append.zirk":25:5
    %r107 = const_int  0 at "flow_append.zirk":26:15
    %r108 = const_int  5 at "flow_append.zirk":26:18
    store      6, %r108 at "flow_append.zirk":26:5
    store      7, %r107 at "flow_append.zirk":26:5
    jump       5 -> bb5 at "flow_append.zirk":26:5
  bb5:
    %r109 = load       7 at "flow_append.zirk":26:5
    %r110 = load       6 at "flow_append.zirk":26:5
    %r111 = cmp_lt     %r109, %r110 at "flow_append.zirk":26:5
    branch     %r111, bb6, bb8 at "flow_append.zirk":26:5
  bb6:
    %r112 = load       5 at "flow_append.zirk":26:23
    %r113 = load       7 at "flow_append.zirk":26:33
    %r114 = int_to_str %r113 at "flow_append.zirk":26:33
    %r115 = const_str  str[14] at "flow_append.zirk":26:31
    %r116 = alloca     24 at "flow_append.zirk":26:31
    store_field %r116, %r115, off=0 !extra=0x80000000 at "flow_append.zirk":26:31
    %r117 = const_int  0 at "flow_append.zirk":26:31
    store_field %r116, %r117, off=8 !extra=0x80000008 at "flow_append.zirk":26:31
    %r118 = string_concat %r116, %r114 at "flow_append.zirk":26:31
    string_drop %r114 at "flow_append.zirk":26:31
    %r119 = string_append %r112, %r118 at "flow_append.zirk":26:23
    string_drop %r118 at "flow_append.zirk":26:23
    jump       7 -> bb7 at "flow_append.zirk":26:5
  bb7:
    %r120 = load       7 at "flow_append.zirk":26:5
    %r121 = const_int  1 at "flow_append.zirk":26:5
    %r122 = add        %r120, %r121 at "flow_append.zirk":26:5
    store      7, %r122 at "flow_append.zirk":26:5
    jump       5 -> bb5 at "flow_append.zirk":26:5
  bb8:
    %r123 = const_str  str[15] at "flow_append.zirk":27:12
    %r124 = load       5 at "flow_append.zirk":27:22
    %r125 = load_field %r124, off=8 !extra=0x8 at "flow_append.zirk":27:22
    arg        %r123, 0 at "flow_append.zirk":27:5
    arg        %r125, 1 at "flow_append.zirk":27:5
    %r126 = call       @printf, argc=2 at "flow_append.zirk":27:5
    %r127 = cast       %r126 !extra=0x404 at "flow_append.zirk":27:5
    %r128 = const_int  0 at "flow_append.zirk":28:5
    store      9, %r128 at "flow_append.zirk":28:5
    jump       9 -> bb9 at "flow_append.zirk":28:5
  bb9:
    %r129 = load       9 at "flow_append.zirk":28:5
    %r130 = load       5 at "flow_append.zirk":28:16
    store      8, %r130 at "flow_append.zirk":28:5
    %r131 = load_field %r130, off=8 !extra=0x8 at "flow_append.zirk":28:5
    %r132 = cmp_lt     %r129, %r131 at "flow_append.zirk":28:5
    branch     %r132, bb10, bb12 at "flow_append.zirk":28:5
  bb10:
    %r133 = load       9 at "flow_append.zirk":28:5
    %r134 = load       8 at "flow_append.zirk":28:5
    %r135 = load_field %r134, off=0 !extra=0x8 at "flow_append.zirk":28:5
    %r136 = const_int  1 at "flow_append.zirk":28:5
    %r137 = mul        %r133, %r136 at "flow_append.zirk":28:5
    %r138 = add        %r135, %r137 at "flow_append.zirk":28:5
    %r139 = load_ptr   %r138 !extra=0x1 at "flow_append.zirk":28:5
    store      10, %r139 at "flow_append.zirk":28:5
    %r140 = const_str  "%c" at "flow_append.zirk":28:28
    %r141 = load       10 at "flow_append.zirk":28:34
    %r142 = cast       %r141 !extra=0x606 at "flow_append.zirk":28:34
    %r143 = cast       %r142 !extra=0x406 at "flow_append.zirk":28:34
    arg        %r140, 0 at "flow_append.zirk":28:21
    arg        %r143, 1 at "flow_append.zirk":28:21
    %r144 = call       @printf, argc=2 at "flow_append.zirk":28:21
    %r145 = cast       %r144 !extra=0x404 at "flow_append.zirk":28:21
    jump       11 -> bb11 at "flow_append.zirk":28:5
  bb11:
    %r146 = load       9 at "flow_append.zirk":28:5
    %r147 = const_int  1 at "flow_append.zirk":28:5
    %r148 = add        %r146, %r147 at "flow_append.zirk":28:5
    store      9, %r148 at "flow_append.zirk":28:5
    jump       9 -> bb9 at "flow_append.zirk":28:5
  bb12:
    %r149 = const_str  " " at "flow_append.zirk":29:12
    arg        %r149, 0 at "flow_append.zirk":29:5
    %r150 = call       @printf, argc=1 at "flow_append.zirk":29:5
    %r151 = cast       %r150 !extra=0x404 at "flow_append.zirk":29:5
    %r152 = const_int  0 at "flow_append.zirk":30:5
    store      12, %r152 at "flow_append.zirk":30:5
    jump       13 -> bb13 at "flow_append.zirk":30:5
  bb13:
    %r153 = load       12 at "flow_append.zirk":30:5
    %r154 = load       0 at "flow_append.zirk":30:16
    store      11, %r154 at "flow_append.zirk":30:5
    %r155 = load_field %r154, off=8 !extra=0x8 at "flow_append.zirk":30:5
    %r156 = cmp_lt     %r153, %r155 at "flow_append.zirk":30:5
    branch     %r156, bb14, bb16 at "flow_append.zirk":30:5
  bb14:
    %r157 = load       12 at "flow_append.zirk":30:5
    %r158 = load       11 at "flow_append.zirk":30:5
    %r159 = load_field %r158, off=0 !extra=0x8 at "flow_append.zirk":30:5
    %r160 = const_int  1 at "flow_append.zirk":30:5
    %r161 = mul        %r157, %r160 at "flow_append.zirk":30:5
    %r162 = add        %r159, %r161 at "flow_append.zirk":30:5
    %r163 = load_ptr   %r162 !extra=0x1 at "flow_append.zirk":30:5
    store      13, %r163 at "flow_append.zirk":30:5
    %r164 = const_str  str[18] at "flow_append.zirk":30:28
    %r165 = load       13 at "flow_append.zirk":30:34
    %r166 = cast       %r165 !extra=0x606 at "flow_append.zirk":30:34
    %r167 = cast       %r166 !extra=0x406 at "flow_append.zirk":30:34
    arg        %r164, 0 at "flow_append.zirk":30:21
    arg        %r167, 1 at "flow_append.zirk":30:21
    %r168 = call       @printf, argc=2 at "flow_append.zirk":30:21
    %r169 = cast       %r168 !extra=0x404 at "flow_append.zirk":30:21
    jump       15 -> bb15 at "flow_append.zirk":30:5
  bb15:
    %r170 = load       12 at "flow_append.zirk":30:5
    %r171 = const_int  1 at "flow_append.zirk":30:5
    %r172 = add        %r170, %r171 at "flow_append.zirk":30:5
    store      12, %r172 at "flow_append.zirk":30:5
    jump       13 -> bb13 at "flow_append.zirk":30:5
  bb16:
    %r173 = const_str  "\n" at "flow_append.zirk":31:12
    arg        %r173, 0 at "flow_append.zirk":31:5
    %r174 = call       @printf, argc=1 at "flow_append.zirk":31:5
    %r175 = cast       %r174 !extra=0x404 at "flow_append.zirk":31:5
    %r176 = const_int  0 at "flow_append.zirk":32:12
    %r177 = load       5 at "flow_append.zirk":32:5
    string_drop %r177 at "flow_append.zirk":32:5
    %r178 = load       2 at "flow_append.zirk":32:5
    string_drop %r178 at "flow_append.zirk":32:5
    %r179 = load       1 at "flow_append.zirk":32:5
    string_drop %r179 at "flow_append.zirk":32:5
    %r180 = load       0 at "flow_append.zirk":32:5
    string_drop %r180 at "flow_append.zirk":32:5
    ret        %r176 at "flow_append.zirk":32:5

