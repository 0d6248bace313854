strings:
  [0] "one"
  [1] "m"
  [2] "any"
  [3] "one"
  [4] "%lld\n"
  [5] "one"
  [6] "many"
  [7] "%lld\n"

fn printf (params=1, locals=0, regs=2):
  result i32
  kinds: r0=ptr
  link lib="libc.so.6"
  csig i32 (ptr, ...)

fn name (params=1, locals=1, regs=23):
  result string
  kinds: r0=i64 r2=i64 r3=i64 r4=bool r5=ptr r6=string r7=i64 r8=ptr r9=i64 r10=i64 r11=i64 r12=string r13=i64 r14=i64 r15=i64 r16=ptr r17=string r18=i64 r19=ptr r20=string r21=i64 r22=string l0=i64
  bb0:
    store      0, %r0 at "flow_conds.zirk":8:1
    %r2 = load       0 at "flow_conds.zirk":8:33
    %r3 = const_int  1 at "flow_conds.zirk":8:38
    %r4 = cmp_eq     %r2, %r3 at "flow_conds.zirk":8:33
    branch     %r4, bb1, bb2 at "flow_conds.zirk":8:33
  bb1:
    %r5 = const_str  "one" at "flow_conds.zirk":8:50
    %r6 = alloca     24 at "flow_conds.zirk":8:50
    store_field %r6, %r5, off=0 !extra=0x80000000 at "flow_conds.zirk":8:50
    %r7 = const_int  3 at "flow_conds.zirk":8:50
    store_field %r6, %r7, off=8 !extra=0x80000008 at "flow_conds.zirk":8:50
    %r8 = alloca     24 at "flow_conds.zirk":8:43
    %r9 = load_field %r6, off=0 !extra=0x8 at "flow_conds.zirk":8:43
    store_field %r8, %r9, off=0 !extra=0x80000000 at "flow_conds.zirk":8:43
    %r10 = load_field %r6, off=8 !extra=0x8 at "flow_conds.zirk":8:43
    store_field %r8, %r10, off=8 !extra=0x80000008 at "flow_conds.zirk":8:43
    %r11 = load_field %r6, off=16 !extra=0x8 at "flow_conds.zirk":8:43
    store_field %r8, %r11, off=16 !extra=0x80000010 at "flow_conds.zirk":8:43
    %r12 = string_copy %r8 at "flow_conds.zirk":8:43
    %r13 = load_field %r12, off=0 !extra=0x8 at "flow_conds.zirk":8:43
    store_field %r8, %r13, off=0 !extra=0x80000000 at "flow_conds.zirk":8:43
    %r14 = load_field %r12, off=8 !extra=0x8 at "flow_conds.zirk":8:43
    store_field %r8, %r14, off=8 !extra=0x80000008 at "flow_conds.zirk":8:43
    %r15 = load_field %r12, off=16 !extra=0x8 at "flow_conds.zirk":8:43
    store_field %r8, %r15, off=16 !extra=0x80000010 at "flow_conds.zirk":8:43
    ret        %r8 at "flow_conds.zirk":8:43
  bb2:
    %r16 = const_str  "m" at "flow_conds.zirk":8:66
    %r17 = alloca     24 at "flow_conds.zirk":8:66
    store_field %r17, %r16, off=0 !extra=0x80000000 at "flow_conds.zirk":8:66
    %r18 = const_int  1 at "flow_conds.zirk":8:66
    store_field %r17, %r18, off=8 !extra=0x80000008 at "flow_conds.zirk":8:66
    %r19 = const_str  "any" at "flow_conds.zirk":8:72
    %r20 = alloca     24 at "flow_conds.zirk":8:72
    store_field %r20, %r19, off=0 !extra=0x80000000 at "flow_conds.zirk":8:72
    %r21 = const_int  3 at "flow_conds.zirk":8:72
    store_field %r20, %r21, off=8 !extra=0x80000008 at "flow_conds.zirk":8:72
    %r22 = string_concat %r17, %r20 at "flow_conds.zirk":8:66
    ret        %r22 at "flow_conds.zirk":8:59

fn main (params=0, locals=11, regs=126):
  result i32
  kinds: r0=i64 r1=i64 r2=i64 r3=i64 r4=i64 r5=bool r6=i64 r7=i64 r8=bool r9=i64 r10=string r11=i64 r12=i64 r13=bool r14=i64 r15=i64 r16=i64 r17=i64 r18=i64 r19=bool r20=i64 r21=string r22=ptr r23=string r24=i64 r25=bool r26=i64 r27=i64 r28=i64 r29=i64 r30=i64 r31=bool r32=i64 r33=string r34=i64 r35=i64 r36=bool r37=bool r38=bool r39=bool r40=bool r41=i64 r42=i64 r43=i64 r44=i64 r45=i64 r46=i64 r47=bool r48=i64 r49=string r50=i64 r51=i64 r52=bool r53=i64 r54=i64 r55=i64 r56=i64 r57=i64 r58=i64 r59=i64 r60=i64 r61=i64 r62=i64 r63=i64 r64=ptr r65=i64 r66=i32 r67=i32 r68=i64 r69=i64 r70=i64 r71=i64 r72=i64 r73=bool r74=i64 r75=i64 r76=bool r77=i64 r78=string r79=i64 r80=i64 r81=bool r82=i64 r83=i64 r84=bool r85=i64 r86=i64 r87=i64 r88=i64 r89=i64 r90=bool r91=i64 r92=string r93=ptr r94=string r95=i64 r96=bool r97=bool r98=bool r99=i64 r100=i64 r101=i64 r102=i64 r103=i64 r104=bool r105=i64 r106=string r107=ptr r108=string r109=i64 r110=bool r111=bool r112=bool r113=bool r114=bool r115=i64 r116=i64 r117=i64 r118=i64 r119=i64 r120=i64 r121=ptr r122=i64 r123=i32 r124=i32 r125=i32 l0=i64 l1=i64 l2=i64 l3=bool l4=bool l5=i64 l6=i64 l7=i64 l8=i64 l9=bool l10=bool
  flags: pub
  bb0:
    %r0 = const_int  0 at "flow_conds.zirk":10:18
    store      0, %r0 at "flow_conds.zirk":10:5
    %r1 = const_int  0 at "flow_conds.zirk":11:15
    %r2 = const_int  4 at "flow_conds.zirk":11:18
    store      1, %r2 at "flow_conds.zirk":11:5
    store      2, %r1 at "flow_conds.zirk":11:5
    jump       1 -> bb1 at "flow_conds.zirk":11:5
  bb1:
    %r3 = load       2 at "flow_conds.zirk":11:5
    %r4 = load       1 at "flow_conds.zirk":11:5
    %r5 = cmp_lt     %r3, %r4 at "flow_conds.zirk":11:5
    branch     %r5, bb2, bb4 at "flow_conds.zirk":11:5
  bb2:
    %r6 = load       2 at "flow_conds.zirk":12:13
    %r7 = const_int  1 at "flow_conds.zirk":12:17
    %r8 = cmp_gt     %r6, %r7 at "flow_conds.zirk":12:13
    branch     %r8, bb7, bb6 at "flow_conds.zirk":12:13
  bb3:
    %r61 = load       2 at "flow_conds.zirk":11:5
    %r62 = const_int  1 at "flow_conds.zirk":11:5
    %r63 = add        %r61, %r62 at "flow_conds.zirk":11:5
    store      2, %r63 at "flow_conds.zirk":11:5
    jump       1 -> bb1 at "flow_conds.zirk":11:5
  bb4:
    %r64 = const_str  "%lld\n" at "flow_conds.zirk":20:12
    %r65 = load       0 at "flow_conds.zirk":20:22
    arg        %r64, 0 at "flow_conds.zirk":20:5
    arg        %r65, 1 at "flow_conds.zirk":20:5
    %r66 = call       @printf, argc=2 at "flow_conds.zirk":20:5
    %r67 = cast       %r66 !extra=0x404 at "flow_conds.zirk":20:5
    %r68 = const_int  0 at "flow_conds.zirk":21:18
    store      6, %r68 at "flow_conds.zirk":21:5
    %r69 = const_int  0 at "flow_conds.zirk":22:15
    %r70 = const_int  6 at "flow_conds.zirk":22:18
    store      7, %r70 at "flow_conds.zirk":22:5
    store      8, %r69 at "flow_conds.zirk":22:5
    jump       21 -> bb21 at "flow_conds.zirk":22:5
  bb5:
    %r14 = load       0 at "flow_conds.zirk":12:41
    %r15 = const_int  1 at "flow_conds.zirk":12:46
    %r16 = add        %r14, %r15 at "flow_conds.zirk":12:41
    store      0, %r16 at "flow_conds.zirk":12:41
    jump       6 -> bb6 at "flow_conds.zirk":12:9
  bb6:
    %r17 = load       2 at "flow_conds.zirk":13:13
    %r18 = const_int  0 at "flow_conds.zirk":13:18
    %r19 = cmp_eq     %r17, %r18 at "flow_conds.zirk":13:13
    branch     %r19, bb8, bb10 at "flow_conds.zirk":13:13
  bb7:
    %r9 = load       2 at "flow_conds.zirk":12:27
    arg        %r9, 0 at "flow_conds.zirk":12:22
    %r10 = call       @name, argc=1 at "flow_conds.zirk":12:22
    %r11 = load_field %r10, off=8 !extra=0x8 at "flow_conds.zirk":12:22
    %r12 = const_int  2 at "flow_conds.zirk":12:36
    %r13 = cmp_gt     %r11, %r12 at "flow_conds.zirk":12:22
    string_drop %r10 at "flow_conds.zirk":12:22
    branch     %r13, bb5, bb6 at "flow_conds.zirk":12:22
  bb8:
    %r26 = load       0 at "flow_conds.zirk":13:43
    %r27 = const_int  10 at "flow_conds.zirk":13:48
    %r28 = add        %r26, %r27 at "flow_conds.zirk":13:43
    store      0, %r28 at "flow_conds.zirk":13:43
    jump       9 -> bb9 at "flow_conds.zirk":13:9
  bb9:
    %r29 = load       2 at "flow_conds.zirk":14:17
    %r30 = const_int  2 at "flow_conds.zirk":14:21
    %r31 = cmp_gt     %r29, %r30 at "flow_conds.zirk":14:17
    branch     %r31, bb14, bb12 at "flow_conds.zirk":14:17
  bb10:
    %r20 = load       2 at "flow_conds.zirk":13:28
    arg        %r20, 0 at "flow_conds.zirk":13:23
    %r21 = call       @name, argc=1 at "flow_conds.zirk":13:23
    %r22 = const_str  str[3] at "flow_conds.zirk":13:34
    %r23 = alloca     24 at "flow_conds.zirk":13:34
    store_field %r23, %r22, off=0 !extra=0x80000000 at "flow_conds.zirk":13:34
    %r24 = const_int  3 at "flow_conds.zirk":13:34
    store_field %r23, %r24, off=8 !extra=0x80000008 at "flow_conds.zirk":13:34
    %r25 = string_eq  %r21, %r23 at "flow_conds.zirk":13:23
    string_drop %r21 at "flow_conds.zirk":13:23
    branch     %r25, bb8, bb9 at "flow_conds.zirk":13:23
  bb11:
    %r37 = const_int  1 at "flow_conds.zirk":14:17
    store      4, %r37 at "flow_conds.zirk":14:17
    jump       13 -> bb13 at "flow_conds.zirk":14:17
  bb12:
    %r38 = const_int  0 at "flow_conds.zirk":14:17
    store      4, %r38 at "flow_conds.zirk":14:17
    jump       13 -> bb13 at "flow_conds.zirk":14:17
  bb13:
    %r39 = load       4 at "flow_conds.zirk":14:17
    store      3, %r39 at "flow_conds.zirk":14:9
    %r40 = load       3 at "flow_conds.zirk":15:13
    branch     %r40, bb15, bb16 at "flow_conds.zirk":15:13
  bb14:
    %r32 = load       2 at "flow_conds.zirk":14:31
    arg        %r32, 0 at "flow_conds.zirk":14:26
    %r33 = call       @name, argc=1 at "flow_conds.zirk":14:26
    %r34 = load_field %r33, off=8 !extra=0x8 at "flow_conds.zirk":14:26
    %r35 = const_int  4 at "flow_conds.zirk":14:41
    %r36 = cmp_eq     %r34, %r35 at "flow_conds.zirk":14:26
    string_drop %r33 at "flow_conds.zirk":14:26
    branch     %r36, bb11, bb12 at "flow_conds.zirk":14:26
  bb15:
    %r41 = load       0 at "flow_conds.zirk":15:18
    %r42 = const_int  100 at "flow_conds.zirk":15:23
    %r43 = add        %r41, %r42 at "flow_conds.zirk":15:18
    store      0, %r43 at "flow_conds.zirk":15:18
    jump       16 -> bb16 at "flow_conds.zirk":15:9
  bb16:
    %r44 = const_int  0 at "flow_conds.zirk":16:22
    store      5, %r44 at "flow_conds.zirk":16:9
    jump       17 -> bb17 at "flow_conds.zirk":17:9
  bb17:
    %r45 = load       5 at "flow_conds.zirk":17:16
    %r46 = const_int  3 at "flow_conds.zirk":17:20
    %r47 = cmp_lt     %r45, %r46 at "flow_conds.zirk":17:16
    branch     %r47, bb20, bb19 at "flow_conds.zirk":17:16
  bb18:
    %r53 = load       5 at "flow_conds.zirk":17:44
    %r54 = const_int  1 at "flow_conds.zirk":17:49
    %r55 = add        %r53, %r54 at "flow_conds.zirk":17:44
    store      5, %r55 at "flow_conds.zirk":17:44
    jump       17 -> bb17 at "flow_conds.zirk":17:9
  bb19:
    %r56 = load       0 at "flow_conds.zirk":18:9
    %r57 = load       5 at "flow_conds.zirk":18:14
    %r58 = const_int  1000 at "flow_conds.zirk":18:18
    %r59 = mul        %r57, %r58 at "flow_conds.zirk":18:14
    %r60 = add        %r56, %r59 at "flow_conds.zirk":18:9
    store      0, %r60 at "flow_conds.zirk":18:9
    jump       3 -> bb3 at "flow_conds.zirk":11:5
  bb20:
    %r48 = load       5 at "flow_conds.zirk":17:30
    arg        %r48, 0 at "flow_conds.zirk":17:25
    %r49 = call       @name, argc=1 at "flow_conds.zirk":17:25
    %r50 = load_field %r49, off=8 !extra=0x8 at "flow_conds.zirk":17:25
    %r51 = const_int  2 at "flow_conds.zirk":17:39
    %r52 = cmp_gt     %r50, %r51 at "flow_conds.zirk":17:25
    string_drop %r49 at "flow_conds.zirk":17:25
    branch     %r52, bb18, bb19 at "flow_conds.zirk":17:25
  bb21:
    %r71 = load       8 at "flow_conds.zirk":22:5
    %r72 = load       7 at "flow_conds.zirk":22:5
    %r73 = cmp_lt     %r71, %r72 at "flow_conds.zirk":22:5
    branch     %r73, bb22, bb24 at "flow_conds.zirk":22:5
  bb22:
    %r74 = load       8 at "flow_conds.zirk":23:15
    %r75 = const_int  2 at "flow_conds.zirk":23:19
    %r76 = cmp_gt     %r74, %r75 at "flow_conds.zirk":23:15
    branch     %r76, bb28, bb25 at "flow_conds.zirk":23:15
  bb23:
    %r118 = load       8 at "flow_conds.zirk":22:5
    %r119 = const_int  1 at "flow_conds.zirk":22:5
    %r120 = add        %r118, %r119 at "flow_conds.zirk":22:5
    store      8, %r120 at "flow_conds.zirk":22:5
    jump       21 -> bb21 at "flow_conds.zirk":22:5
  bb24:
    %r121 = const_str  str[7] at "flow_conds.zirk":28:12
    %r122 = load       6 at "flow_conds.zirk":28:22
    arg        %r121, 0 at "flow_conds.zirk":28:5
    arg        %r122, 1 at "flow_conds.zirk":28:5
    %r123 = call       @printf, argc=2 at "flow_conds.zirk":28:5
    %r124 = cast       %r123 !extra=0x404 at "flow_conds.zirk":28:5
    %r125 = const_int  0 at "flow_conds.zirk":29:12
    ret        %r125 at "flow_conds.zirk":29:5
  bb25:
    %r85 = load       6 at "flow_conds.zirk":23:58
    %r86 = const_int  1 at "flow_conds.zirk":23:63
    %r87 = add        %r85, %r86 at "flow_conds.zirk":23:58
    store      6, %r87 at "flow_conds.zirk":23:58
    jump       26 -> bb26 at "flow_conds.zirk":23:9
  bb26:
    %r88 = load       8 at "flow_conds.zirk":24:15
    %r89 = const_int  1 at "flow_conds.zirk":24:20
    %r90 = cmp_eq     %r88, %r89 at "flow_conds.zirk":24:15
    branch     %r90, bb30, bb31 at "flow_conds.zirk":24:15
  bb27:
    %r82 = load       8 at "flow_conds.zirk":23:47
    %r83 = const_int  5 at "flow_conds.zirk":23:52
    %r84 = cmp_ne     %r82, %r83 at "flow_conds.zirk":23:47
    branch     %r84, bb26, bb25 at "flow_conds.zirk":23:47
  bb28:
    %r77 = load       8 at "flow_conds.zirk":23:29
    arg        %r77, 0 at "flow_conds.zirk":23:24
    %r78 = call       @name, argc=1 at "flow_conds.zirk":23:24
    %r79 = load_field %r78, off=8 !extra=0x8 at "flow_conds.zirk":23:24
    %r80 = const_int  4 at "flow_conds.zirk":23:39
    %r81 = cmp_eq     %r79, %r80 at "flow_conds.zirk":23:24
    string_drop %r78 at "flow_conds.zirk":23:24
    branch     %r81, bb27, bb25 at "flow_conds.zirk":23:24
  bb29:
    %r99 = load       6 at "flow_conds.zirk":24:46
    %r100 = const_int  10 at "flow_conds.zirk":24:51
    %r101 = add        %r99, %r100 at "flow_conds.zirk":24:46
    store      6, %r101 at "flow_conds.zirk":24:46
    jump       30 -> bb30 at "flow_conds.zirk":24:9
  bb30:
    %r102 = load       8 at "flow_conds.zirk":25:19
    %r103 = const_int  3 at "flow_conds.zirk":25:23
    %r104 = cmp_lt     %r102, %r103 at "flow_conds.zirk":25:19
    branch     %r104, bb35, bb32 at "flow_conds.zirk":25:19
  bb31:
    %r91 = load       8 at "flow_conds.zirk":24:30
    arg        %r91, 0 at "flow_conds.zirk":24:25
    %r92 = call       @name, argc=1 at "flow_conds.zirk":24:25
    %r93 = const_str  str[5] at "flow_conds.zirk":24:36
    %r94 = alloca     24 at "flow_conds.zirk":24:36
    store_field %r94, %r93, off=0 !extra=0x80000000 at "flow_conds.zirk":24:36
    %r95 = const_int  3 at "flow_conds.zirk":24:36
    store_field %r94, %r95, off=8 !extra=0x80000008 at "flow_conds.zirk":24:36
    %r96 = string_eq  %r92, %r94 at "flow_conds.zirk":24:25
    %r97 = const_int  0 at "flow_conds.zirk":24:25
    %r98 = cmp_eq     %r96, %r97 at "flow_conds.zirk":24:25
    string_drop %r92 at "flow_conds.zirk":24:25
    branch     %r98, bb30, bb29 at "flow_conds.zirk":24:25
  bb32:
    %r111 = const_int  1 at "flow_conds.zirk":25:17
    store      10, %r111 at "flow_conds.zirk":25:17
    jump       34 -> bb34 at "flow_conds.zirk":25:17
  bb33:
    %r112 = const_int  0 at "flow_conds.zirk":25:17
    store      10, %r112 at "flow_conds.zirk":25:17
    jump       34 -> bb34 at "flow_conds.zirk":25:17
  bb34:
    %r113 = load       10 at "flow_conds.zirk":25:17
    store      9, %r113 at "flow_conds.zirk":25:9
    %r114 = load       9 at "flow_conds.zirk":26:13
    branch     %r114, bb36, bb37 at "flow_conds.zirk":26:13
  bb35:
    %r105 = load       8 at "flow_conds.zirk":25:34
    arg        %r105, 0 at "flow_conds.zirk":25:29
    %r106 = call       @name, argc=1 at "flow_conds.zirk":25:29
    %r107 = const_str  "many" at "flow_conds.zirk":25:40
    %r108 = alloca     24 at "flow_conds.zirk":25:40
    store_field %r108, %r107, off=0 !extra=0x80000000 at "flow_conds.zirk":25:40
    %r109 = const_int  4 at "flow_conds.zirk":25:40
    store_field %r108, %r109, off=8 !extra=0x80000008 at "flow_conds.zirk":25:40
    %r110 = string_eq  %r106, %r108 at "flow_conds.zirk":25:29
    string_drop %r106 at "flow_conds.zirk":25:29
    branch     %r110, bb32, bb33 at "flow_conds.zirk":25:29
  bb36:
    %r115 = load       6 at "flow_conds.zirk":26:18
    %r116 = const_int  100 at "flow_conds.zirk":26:23
    %r117 = add        %r115, %r116 at "flow_conds.zirk":26:18
    store      6, %r117 at "flow_conds.zirk":26:18
    jump       37 -> bb37 at "flow_conds.zirk":26:9
  bb37:
    jump       23 -> bb23 at "flow_conds.zirk":22:5

