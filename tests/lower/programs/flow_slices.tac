strings:
  [0] "trap: slice range out of bounds at flow_slices.zirk:33:14\n"
  [1] "trap: slice range out of bounds at flow_slices.zirk:34:14\n"
  [2] "trap: slice range out of bounds at flow_slices.zirk:35:14\n"
  [3] "trap: slice range out of bounds at flow_slices.zirk:36:13\n"
  [4] "%lld %lld %lld %lld %lld %lld %lld\n"
  [5] "trap: index out of bounds at flow_slices.zirk:38:5\n"
  [6] "%d %lld\n"
  [7] "trap: slice range out of bounds at flow_slices.zirk:39:35\n"
  [8] "trap: slice range out of bounds at flow_slices.zirk:41:14\n"
  [9] "%lld %lld\n"
  [10] "%lld %lld\n"
  [11] "trap: slice range out of bounds at flow_slices.zirk:44:31\n"
  [12] "trap: slice range out of bounds at flow_slices.zirk:44:45\n"
  [13] "hello"
  [14] "trap: slice range out of bounds at flow_slices.zirk:46:13\n"
  [15] "trap: slice range out of bounds at flow_slices.zirk:47:13\n"
  [16] "%lld %d %lld %lld\n"
  [17] "trap: index out of bounds at flow_slices.zirk:48:42\n"
  [18] "abc"
  [19] "%lld %lld %lld\n"
  [20] "trap: slice range out of bounds at flow_slices.zirk:49:36\n"
  [21] "boxed"
  [22] "%lld %d %d %d\n"
  [23] "%lld %d\n"
  [24] "temporary"
  [25] "x"
  [26] "%d %d %d\n"
  [27] "no\n"
  [28] "or %lld\n"
  [29] "not %lld\n"
  [30] "%lld %lld\n"
global [0] table kind=ptr size=24 align=8
global [1] hits kind=i64 init=0

fn printf (params=1, locals=0, regs=2):
  result i32
  kinds: r0=ptr
  link lib="libc.so.6"
  csig i32 (ptr, ...)

fn sum (params=1, locals=5, regs=28):
  result i64
  kinds: r0=ptr r2=i64 r3=ptr r4=ptr r5=i64 r6=i64 r7=i64 r8=i64 r9=ptr r10=i64 r11=bool r12=i64 r13=ptr r14=ptr r15=i64 r16=i64 r17=ptr r18=i32 r19=i64 r20=i32 r21=i32 r22=i64 r23=i64 r24=i64 r25=i64 r26=i64 r27=i64 l0=ptr l1=i64 l2=ptr l3=i64 l4=i32
  bb0:
    store      0, %r0 at "flow_slices.zirk":16:1
    %r2 = const_int  0 at "flow_slices.zirk":17:18
    store      1, %r2 at "flow_slices.zirk":17:5
    %r3 = load       0 at "flow_slices.zirk":18:15
    %r4 = alloca     16 at "flow_slices.zirk":18:5
    %r5 = load_field %r3, off=0 !extra=0x8 at "flow_slices.zirk":18:5
    store_field %r4, %r5, off=0 !extra=0x80000000 at "flow_slices.zirk":18:5
    %r6 = load_field %r3, off=8 !extra=0x8 at "flow_slices.zirk":18:5
    store_field %r4, %r6, off=8 !extra=0x80000008 at "flow_slices.zirk":18:5
    store      2, %r4 at "flow_slices.zirk":18:5
    %r7 = const_int  0 at "flow_slices.zirk":18:5
    store      3, %r7 at "flow_slices.zirk":18:5
    jump       1 -> bb1 at "flow_slices.zirk":18:5
  bb1:
    %r8 = load       3 at "flow_slices.zirk":18:5
    %r9 = load       2 at "flow_slices.zirk":18:5
    %r10 = load_field %r9, off=8 !extra=0x8 at "flow_slices.zirk":18:5
    %r11 = cmp_lt     %r8, %r10 at "flow_slices.zirk":18:5
    branch     %r11, bb2, bb4 at "flow_slices.zirk":18:5
  bb2:
    %r12 = load       3 at "flow_slices.zirk":18:5
    %r13 = load       2 at "flow_slices.zirk":18:5
    %r14 = load_field %r13, off=0 !extra=0x8 at "flow_slices.zirk":18:5
    %r15 = const_int  4 at "flow_slices.zirk":18:5
    %r16 = mul        %r12, %r15 at "flow_slices.zirk":18:5
    %r17 = add        %r14, %r16 at "flow_slices.zirk":18:5
    %r18 = load_ptr   %r17 !extra=0x4 at "flow_slices.zirk":18:5
    store      4, %r18 at "flow_slices.zirk":18:5
    %r19 = load       1 at "flow_slices.zirk":18:21
    %r20 = load       4 at "flow_slices.zirk":18:26
    %r21 = cast       %r20 !extra=0x404 at "flow_slices.zirk":18:26
    %r22 = cast       %r21 !extra=0x504 at "flow_slices.zirk":18:26
    %r23 = add        %r19, %r22 at "flow_slices.zirk":18:21
    store      1, %r23 at "flow_slices.zirk":18:21
    jump       3 -> bb3 at "flow_slices.zirk":18:5
  bb3:
    %r24 = load       3 at "flow_slices.zirk":18:5
    %r25 = const_int  1 at "flow_slices.zirk":18:5
    %r26 = add        %r24, %r25 at "flow_slices.zirk":18:5
    store      3, %r26 at "flow_slices.zirk":18:5
    jump       1 -> bb1 at "flow_slices.zirk":18:5
  bb4:
    %r27 = load       1 at "flow_slices.zirk":19:12
    ret        %r27 at "flow_slices.zirk":19:5

fn make (params=1, locals=1, regs=31):
  result struct
  kinds: r0=string r2=struct r3=string r4=i64 r5=i64 r6=i64 r7=string r8=i64 r9=i64 r10=i64 r11=struct r12=i32 r13=i32 r14=i64 r15=ptr r16=i64 r17=ptr r18=i64 r19=array r20=i16 r21=i16 r22=i64 r23=ptr r24=i16 r25=i64 r26=ptr r27=i64 r28=ptr r29=i64 r30=i64 l0=ptr
  bb0:
    store      0, %r0 at "flow_slices.zirk":22:1
    %r2 = alloca     40 at "flow_slices.zirk":22:36
    %r3 = load       0 at "flow_slices.zirk":22:48
    %r4 = load_field %r3, off=0 !extra=0x8 at "flow_slices.zirk":22:36
    store_field %r2, %r4, off=0 !extra=0x80000000 at "flow_slices.zirk":22:36
    %r5 = load_field %r3, off=8 !extra=0x8 at "flow_slices.zirk":22:36
    store_field %r2, %r5, off=8 !extra=0x80000008 at "flow_slices.zirk":22:36
    %r6 = load_field %r3, off=16 !extra=0x8 at "flow_slices.zirk":22:36
    store_field %r2, %r6, off=16 !extra=0x80000010 at "flow_slices.zirk":22:36
    %r7 = string_copy %r2 at "flow_slices.zirk":22:36
    %r8 = load_field %r7, off=0 !extra=0x8 at "flow_slices.zirk":22:36
    store_field %r2, %r8, off=0 !extra=0x80000000 at "flow_slices.zirk":22:36
    %r9 = load_field %r7, off=8 !extra=0x8 at "flow_slices.zirk":22:36
    store_field %r2, %r9, off=8 !extra=0x80000008 at "flow_slices.zirk":22:36
    %r10 = load_field %r7, off=16 !extra=0x8 at "flow_slices.zirk":22:36
    store_field %r2, %r10, off=16 !extra=0x80000010 at "flow_slices.zirk":22:36
    %r11 = alloca     8 at "flow_slices.zirk":22:55
    %r12 = const_int  3 at "flow_slices.zirk":22:63
    store_ptr  %r11, %r12 !extra=0x4 at "flow_slices.zirk":22:55
    %r13 = const_int  4 at "flow_slices.zirk":22:69
    %r14 = const_int  4 at "flow_slices.zirk":22:55
    %r15 = add        %r11, %r14 at "flow_slices.zirk":22:55
    store_ptr  %r15, %r13 !extra=0x4 at "flow_slices.zirk":22:55
    %r16 = const_int  24 at "flow_slices.zirk":22:36
    %r17 = add        %r2, %r16 at "flow_slices.zirk":22:36
    %r18 = load_field %r11, off=0 !extra=0x8 at "flow_slices.zirk":22:36
    store_field %r17, %r18, off=0 !extra=0x80000000 at "flow_slices.zirk":22:36
    %r19 = alloca     6 at "flow_slices.zirk":22:80
    %r20 = const_int  7 at "flow_slices.zirk":22:81
    store_ptr  %r19, %r20 !extra=0x2 at "flow_slices.zirk":22:81
    %r21 = const_int  8 at "flow_slices.zirk":22:84
    %r22 = const_int  2 at "flow_slices.zirk":22:84
    %r23 = add        %r19, %r22 at "flow_slices.zirk":22:84
    store_ptr  %r23, %r21 !extra=0x2 at "flow_slices.zirk":22:84
    %r24 = const_int  9 at "flow_slices.zirk":22:87
    %r25 = const_int  4 at "flow_slices.zirk":22:87
    %r26 = add        %r19, %r25 at "flow_slices.zirk":22:87
    store_ptr  %r26, %r24 !extra=0x2 at "flow_slices.zirk":22:87
    %r27 = const_int  32 at "flow_slices.zirk":22:36
    %r28 = add        %r2, %r27 at "flow_slices.zirk":22:36
    %r29 = load_field %r19, off=0 !extra=0x4 at "flow_slices.zirk":22:36
    store_field %r28, %r29, off=0 !extra=0x40000000 at "flow_slices.zirk":22:36
    %r30 = load_field %r19, off=4 !extra=0x2 at "flow_slices.zirk":22:36
    store_field %r28, %r30, off=4 !extra=0x20000004 at "flow_slices.zirk":22:36
    ret        %r2 at "flow_slices.zirk":22:29

fn yes (params=1, locals=1, regs=6):
  result bool
  kinds: r0=bool r2=i64 r3=i64 r4=i64 r5=bool l0=bool
  bb0:
    store      0, %r0 at "flow_slices.zirk":24:1
    %r2 = load_global 1 at "flow_slices.zirk":25:5
    %r3 = const_int  1 at "flow_slices.zirk":25:13
    %r4 = add        %r2, %r3 at "flow_slices.zirk":25:5
    store_global 1, %r4 at "flow_slices.zirk":25:5
    %r5 = load       0 at "flow_slices.zirk":26:12
    ret        %r5 at "flow_slices.zirk":26:5

fn set (params=2, locals=2, regs=7):
  kinds: r0=ptr r1=i32 r4=i32 r5=i32 r6=ptr l0=ptr l1=i32
  bb0:
    store      0, %r0 at "flow_slices.zirk":29:1
    store      1, %r1 at "flow_slices.zirk":29:1
    %r4 = load       1 at "flow_slices.zirk":29:32
    %r5 = cast       %r4 !extra=0x404 at "flow_slices.zirk":29:32
    %r6 = load       0 at "flow_slices.zirk":29:28
    store_ptr  %r6, %r5 !extra=0x4 at "flow_slices.zirk":29:27
    ret        at "flow_slices.zirk":29:1

fn main (params=0, locals=17, regs=460):
  result i32
  kinds: r0=ptr r1=array r2=i32 r3=i32 r4=i64 r5=ptr r6=i32 r7=i64 r8=ptr r9=i32 r10=i64 r11=ptr r12=i32 r13=i64 r14=ptr r15=i32 r16=i64 r17=ptr r18=i32 r19=i64 r20=ptr r21=i32 r22=i64 r23=ptr r24=i64 r25=i64 r26=i64 r27=i64 r28=ptr r29=ptr r30=u64 r31=i64 r32=i64 r33=u64 r34=u64 r35=bool r36=bool r37=bool r38=i64 r39=i64 r40=i64 r41=ptr r42=slice r43=i64 r44=i64 r45=ptr r46=ptr r47=ptr r48=u64 r49=i64 r50=u64 r51=u64 r52=bool r53=bool r54=bool r55=i64 r56=i64 r57=i64 r58=ptr r59=slice r60=i64 r61=i64 r62=ptr r63=ptr r64=u64 r65=i64 r66=i64 r67=u64 r68=u64 r69=u64 r70=u64 r71=bool r72=bool r73=bool r74=i64 r75=i64 r76=i64 r77=ptr r78=slice r79=i64 r80=i64 r81=ptr r82=ptr r83=u64 r84=i64 r85=u64 r86=u64 r87=bool r88=bool r89=bool r90=i64 r91=i64 r92=i64 r93=ptr r94=slice r95=i64 r96=i64 r97=ptr r98=ptr r99=i64 r100=ptr r101=i64 r102=ptr r103=i64 r104=ptr r105=i64 r106=ptr r107=i64 r108=ptr r109=i64 r110=ptr r111=i64 r112=i32 r113=i32 r114=i32 r115=ptr r116=ptr r117=u64 r118=i64 r119=u64 r120=bool r121=i64 r122=i64 r123=ptr r124=ptr r125=ptr r126=u64 r127=i64 r128=i64 r129=i64 r130=ptr r131=i32 r132=ptr r133=u64 r134=i64 r135=u64 r136=u64 r137=bool r138=bool r139=bool r140=i64 r141=i64 r142=i64 r143=ptr r144=slice r145=i64 r146=i32 r147=i32 r148=ptr r149=u64 r150=i64 r151=i64 r152=i64 r153=ptr r154=ptr r155=ptr r156=i64 r157=i64 r158=u64 r159=u64 r160=bool r161=i64 r162=i64 r163=i64 r164=ptr r165=slice r166=i64 r167=i64 r168=ptr r169=ptr r170=i64 r171=ptr r172=i64 r173=i32 r174=i32 r175=ptr r176=ptr r177=ptr r178=u64 r179=i64 r180=u64 r181=u64 r182=bool r183=bool r184=bool r185=i64 r186=i64 r187=i64 r188=ptr r189=slice r190=i64 r191=ptr r192=u64 r193=i64 r194=i64 r195=u64 r196=u64 r197=bool r198=bool r199=bool r200=i64 r201=i64 r202=i64 r203=ptr r204=slice r205=i64 r206=i32 r207=i32 r208=ptr r209=ptr r210=string r211=i64 r212=i64 r213=i64 r214=i64 r215=string r216=i64 r217=i64 r218=i64 r219=ptr r220=string r221=ptr r222=u64 r223=i64 r224=u64 r225=u64 r226=bool r227=bool r228=bool r229=i64 r230=i64 r231=i64 r232=ptr r233=slice r234=i64 r235=i64 r236=ptr r237=string r238=ptr r239=u64 r240=i64 r241=u64 r242=u64 r243=bool r244=bool r245=bool r246=i64 r247=i64 r248=i64 r249=ptr r250=slice r251=i64 r252=i64 r253=ptr r254=ptr r255=i64 r256=ptr r257=ptr r258=u64 r259=i64 r260=u64 r261=bool r262=i64 r263=i64 r264=ptr r265=u8 r266=i32 r267=ptr r268=i64 r269=ptr r270=string r271=i64 r272=i64 r273=i32 r274=i32 r275=ptr r276=ptr r277=u64 r278=i64 r279=i64 r280=u64 r281=u64 r282=bool r283=bool r284=bool r285=i64 r286=i64 r287=i64 r288=ptr r289=slice r290=i64 r291=i64 r292=i64 r293=i32 r294=i32 r295=ptr r296=ptr r297=string r298=i64 r299=struct r300=struct r301=i64 r302=i64 r303=i64 r304=i64 r305=i64 r306=i64 r307=i64 r308=i64 r309=i64 r310=i64 r311=ptr r312=ptr r313=i64 r314=ptr r315=i64 r316=ptr r317=i32 r318=ptr r319=i64 r320=ptr r321=i64 r322=ptr r323=i32 r324=i32 r325=i32 r326=ptr r327=i64 r328=ptr r329=u64 r330=i64 r331=i64 r332=i64 r333=ptr r334=i16 r335=i32 r336=i64 r337=i32 r338=i32 r339=i32 r340=ptr r341=ptr r342=string r343=i64 r344=struct r345=struct r346=i64 r347=i64 r348=i64 r349=i64 r350=i64 r351=i64 r352=ptr r353=string r354=i64 r355=struct r356=struct r357=i64 r358=i64 r359=i64 r360=i64 r361=i64 r362=i64 r363=ptr r364=i64 r365=ptr r366=i32 r367=i32 r368=i32 r369=ptr r370=i64 r371=ptr r372=i32 r373=i64 r374=ptr r375=u64 r376=i64 r377=i64 r378=i64 r379=ptr r380=i32 r381=i64 r382=ptr r383=u64 r384=i64 r385=i64 r386=i64 r387=ptr r388=i32 r389=i64 r390=ptr r391=ptr r392=i64 r393=ptr r394=i32 r395=ptr r396=u64 r397=i64 r398=i64 r399=i64 r400=ptr r401=i32 r402=ptr r403=u64 r404=i64 r405=i64 r406=i64 r407=ptr r408=i32 r409=i32 r410=i32 r411=i64 r412=bool r413=bool r414=bool r415=bool r416=bool r417=ptr r418=i32 r419=i32 r420=bool r421=bool r422=bool r423=bool r424=bool r425=ptr r426=i64 r427=i32 r428=i32 r429=bool r430=bool r431=bool r432=bool r433=bool r434=bool r435=bool r436=ptr r437=i64 r438=i32 r439=i32 r440=i64 r441=i64 r442=i64 r443=bool r444=i64 r445=i64 r446=bool r447=bool r448=bool r449=i64 r450=i64 r451=i64 r452=ptr r453=i64 r454=i64 r455=i32 r456=i32 r457=i32 r458=ptr r459=ptr l0=ptr l1=ptr l2=ptr l3=ptr l4=ptr l5=ptr l6=ptr l7=ptr l8=ptr l9=ptr l10=ptr l11=ptr l12=bool l13=bool l14=bool l15=i64 l16=bool
  flags: pub
  bb0:
    %r0 = alloca     32 at "flow_slices.zirk":32:5
    store      0, %r0 at "flow_slices.zirk":32:5
    %r1 = alloca     32 at "flow_slices.zirk":32:21
    %r2 = const_int  1 at "flow_slices.zirk":32:22
    store_ptr  %r1, %r2 !extra=0x4 at "flow_slices.zirk":32:22
    %r3 = const_int  2 at "flow_slices.zirk":32:25
    %r4 = const_int  4 at "flow_slices.zirk":32:25
    %r5 = add        %r1, %r4 at "flow_slices.zirk":32:25
    store_ptr  %r5, %r3 !extra=0x4 at "flow_slices.zirk":32:25
    %r6 = const_int  3 at "flow_slices.zirk":32:28
    %r7 = const_int  8 at "flow_slices.zirk":32:28
    %r8 = add        %r1, %r7 at "flow_slices.zirk":32:28
    store_ptr  %r8, %r6 !extra=0x4 at "flow_slices.zirk":32:28
    %r9 = const_int  4 at "flow_slices.zirk":32:31
    %r10 = const_int  12 at "flow_slices.zirk":32:31
    %r11 = add        %r1, %r10 at "flow_slices.zirk":32:31
    store_ptr  %r11, %r9 !extra=0x4 at "flow_slices.zirk":32:31
    %r12 = const_int  5 at "flow_slices.zirk":32:34
    %r13 = const_int  16 at "flow_slices.zirk":32:34
    %r14 = add        %r1, %r13 at "flow_slices.zirk":32:34
    store_ptr  %r14, %r12 !extra=0x4 at "flow_slices.zirk":32:34
    %r15 = const_int  6 at "flow_slices.zirk":32:37
    %r16 = const_int  20 at "flow_slices.zirk":32:37
    %r17 = add        %r1, %r16 at "flow_slices.zirk":32:37
    store_ptr  %r17, %r15 !extra=0x4 at "flow_slices.zirk":32:37
    %r18 = const_int  7 at "flow_slices.zirk":32:40
    %r19 = const_int  24 at "flow_slices.zirk":32:40
    %r20 = add        %r1, %r19 at "flow_slices.zirk":32:40
    store_ptr  %r20, %r18 !extra=0x4 at "flow_slices.zirk":32:40
    %r21 = const_int  8 at "flow_slices.zirk":32:43
    %r22 = const_int  28 at "flow_slices.zirk":32:43
    %r23 = add        %r1, %r22 at "flow_slices.zirk":32:43
    store_ptr  %r23, %r21 !extra=0x4 at "flow_slices.zirk":32:43
    %r24 = load_field %r1, off=0 !extra=0x8 at "flow_slices.zirk":32:5
    store_field %r0, %r24, off=0 !extra=0x80000000 at "flow_slices.zirk":32:5
    %r25 = load_field %r1, off=8 !extra=0x8 at "flow_slices.zirk":32:5
    store_field %r0, %r25, off=8 !extra=0x80000008 at "flow_slices.zirk":32:5
    %r26 = load_field %r1, off=16 !extra=0x8 at "flow_slices.zirk":32:5
    store_field %r0, %r26, off=16 !extra=0x80000010 at "flow_slices.zirk":32:5
    %r27 = load_field %r1, off=24 !extra=0x8 at "flow_slices.zirk":32:5
    store_field %r0, %r27, off=24 !extra=0x80000018 at "flow_slices.zirk":32:5
    %r28 = alloca     16 at "flow_slices.zirk":33:5
    store      1, %r28 at "flow_slices.zirk":33:5
    %r29 = load       0 at "flow_slices.zirk":33:14
    %r30 = const_int  8 at "flow_slices.zirk":33:14
    %r31 = const_int  2 at "flow_slices.zirk":33:16
    %r32 = const_int  5 at "flow_slices.zirk":33:19
    %r33 = cast       %r31 !extra=0x905 at "flow_slices.zirk":33:14
    %r34 = cast       %r32 !extra=0x905 at "flow_slices.zirk":33:14
    %r35 = cmp_le     %r33, %r34 at "flow_slices.zirk":33:14
    %r36 = cmp_le     %r34, %r30 at "flow_slices.zirk":33:14
    %r37 = and        %r35, %r36 at "flow_slices.zirk":33:14
    branch     %r37, bb1, bb2 at "flow_slices.zirk":33:14
  bb1:
    %r38 = sub        %r34, %r33 at "flow_slices.zirk":33:14
    %r39 = const_int  4 at "flow_slices.zirk":33:14
    %r40 = mul        %r31, %r39 at "flow_slices.zirk":33:14
    %r41 = add        %r29, %r40 at "flow_slices.zirk":33:14
    %r42 = alloca     16 at "flow_slices.zirk":33:14
    store_field %r42, %r41, off=0 !extra=0x80000000 at "flow_slices.zirk":33:14
    store_field %r42, %r38, off=8 !extra=0x80000008 at "flow_slices.zirk":33:14
    %r43 = load_field %r42, off=0 !extra=0x8 at "flow_slices.zirk":33:5
    store_field %r28, %r43, off=0 !extra=0x80000000 at "flow_slices.zirk":33:5
    %r44 = load_field %r42, off=8 !extra=0x8 at "flow_slices.zirk":33:5
    store_field %r28, %r44, off=8 !extra=0x80000008 at "flow_slices.zirk":33:5
    %r45 = alloca     16 at "flow_slices.zirk":34:5
    store      2, %r45 at "flow_slices.zirk":34:5
    %r46 = load       1 at "flow_slices.zirk":34:14
    %r47 = load_field %r46, off=0 !extra=0x8 at "flow_slices.zirk":34:14
    %r48 = load_field %r46, off=8 !extra=0x8 at "flow_slices.zirk":34:14
    %r49 = const_int  1 at "flow_slices.zirk":34:17
    %r50 = cast       %r49 !extra=0x905 at "flow_slices.zirk":34:14
    %r51 = cast       %r48 !extra=0x905 at "flow_slices.zirk":34:14
    %r52 = cmp_le     %r50, %r51 at "flow_slices.zirk":34:14
    %r53 = cmp_le     %r51, %r48 at "flow_slices.zirk":34:14
    %r54 = and        %r52, %r53 at "flow_slices.zirk":34:14
    branch     %r54, bb3, bb4 at "flow_slices.zirk":34:14
  bb2:
    trap       "trap: slice range out of bounds at flow_slices.zirk:33:14\n" at "flow_slices.zirk":33:14
    ret        at "flow_slices.zirk":33:14
  bb3:
    %r55 = sub        %r51, %r50 at "flow_slices.zirk":34:14
    %r56 = const_int  4 at "flow_slices.zirk":34:14
    %r57 = mul        %r49, %r56 at "flow_slices.zirk":34:14
    %r58 = add        %r47, %r57 at "flow_slices.zirk":34:14
    %r59 = alloca     16 at "flow_slices.zirk":34:14
    store_field %r59, %r58, off=0 !extra=0x80000000 at "flow_slices.zirk":34:14
    store_field %r59, %r55, off=8 !extra=0x80000008 at "flow_slices.zirk":34:14
    %r60 = load_field %r59, off=0 !extra=0x8 at "flow_slices.zirk":34:5
    store_field %r45, %r60, off=0 !extra=0x80000000 at "flow_slices.zirk":34:5
    %r61 = load_field %r59, off=8 !extra=0x8 at "flow_slices.zirk":34:5
    store_field %r45, %r61, off=8 !extra=0x80000008 at "flow_slices.zirk":34:5
    %r62 = alloca     16 at "flow_slices.zirk":35:5
    store      3, %r62 at "flow_slices.zirk":35:5
    %r63 = load       0 at "flow_slices.zirk":35:14
    %r64 = const_int  8 at "flow_slices.zirk":35:14
    %r65 = const_int  1 at "flow_slices.zirk":35:16
    %r66 = const_int  2 at "flow_slices.zirk":35:20
    %r67 = cast       %r65 !extra=0x905 at "flow_slices.zirk":35:14
    %r68 = cast       %r66 !extra=0x905 at "flow_slices.zirk":35:14
    %r69 = const_int  1 at "flow_slices.zirk":35:14
    %r70 = add        %r68, %r69 at "flow_slices.zirk":35:14
    %r71 = cmp_le     %r67, %r70 at "flow_slices.zirk":35:14
    %r72 = cmp_lt     %r68, %r64 at "flow_slices.zirk":35:14
    %r73 = and        %r71, %r72 at "flow_slices.zirk":35:14
    branch     %r73, bb5, bb6 at "flow_slices.zirk":35:14
  bb4:
    trap       "trap: slice range out of bounds at flow_slices.zirk:34:14\n" at "flow_slices.zirk":34:14
    ret        at "flow_slices.zirk":34:14
  bb5:
    %r74 = sub        %r70, %r67 at "flow_slices.zirk":35:14
    %r75 = const_int  4 at "flow_slices.zirk":35:14
    %r76 = mul        %r65, %r75 at "flow_slices.zirk":35:14
    %r77 = add        %r63, %r76 at "flow_slices.zirk":35:14
    %r78 = alloca     16 at "flow_slices.zirk":35:14
    store_field %r78, %r77, off=0 !extra=0x80000000 at "flow_slices.zirk":35:14
    store_field %r78, %r74, off=8 !extra=0x80000008 at "flow_slices.zirk":35:14
    %r79 = load_field %r78, off=0 !extra=0x8 at "flow_slices.zirk":35:5
    store_field %r62, %r79, off=0 !extra=0x80000000 at "flow_slices.zirk":35:5
    %r80 = load_field %r78, off=8 !extra=0x8 at "flow_slices.zirk":35:5
    store_field %r62, %r80, off=8 !extra=0x80000008 at "flow_slices.zirk":35:5
    %r81 = alloca     16 at "flow_slices.zirk":36:5
    store      4, %r81 at "flow_slices.zirk":36:5
    %r82 = load       0 at "flow_slices.zirk":36:13
    %r83 = const_int  8 at "flow_slices.zirk":36:13
    %r84 = const_int  8 at "flow_slices.zirk":36:15
    %r85 = cast       %r84 !extra=0x905 at "flow_slices.zirk":36:13
    %r86 = cast       %r83 !extra=0x905 at "flow_slices.zirk":36:13
    %r87 = cmp_le     %r85, %r86 at "flow_slices.zirk":36:13
    %r88 = cmp_le     %r86, %r83 at "flow_slices.zirk":36:13
    %r89 = and        %r87, %r88 at "flow_slices.zirk":36:13
    branch     %r89, bb7, bb8 at "flow_slices.zirk":36:13
  bb6:
    trap       "trap: slice range out of bounds at flow_slices.zirk:35:14\n" at "flow_slices.zirk":35:14
    ret        at "flow_slices.zirk":35:14
  bb7:
    %r90 = sub        %r86, %r85 at "flow_slices.zirk":36:13
    %r91 = const_int  4 at "flow_slices.zirk":36:13
    %r92 = mul        %r84, %r91 at "flow_slices.zirk":36:13
    %r93 = add        %r82, %r92 at "flow_slices.zirk":36:13
    %r94 = alloca     16 at "flow_slices.zirk":36:13
    store_field %r94, %r93, off=0 !extra=0x80000000 at "flow_slices.zirk":36:13
    store_field %r94, %r90, off=8 !extra=0x80000008 at "flow_slices.zirk":36:13
    %r95 = load_field %r94, off=0 !extra=0x8 at "flow_slices.zirk":36:5
    store_field %r81, %r95, off=0 !extra=0x80000000 at "flow_slices.zirk":36:5
    %r96 = load_field %r94, off=8 !extra=0x8 at "flow_slices.zirk":36:5
    store_field %r81, %r96, off=8 !extra=0x80000008 at "flow_slices.zirk":36:5
    %r97 = const_str  "%lld %lld %lld %lld %lld %lld %lld\n" at "flow_slices.zirk":37:12
    %r98 = load       1 at "flow_slices.zirk":37:52
    %r99 = load_field %r98, off=8 !extra=0x8 at "flow_slices.zirk":37:52
    %r100 = load       1 at "flow_slices.zirk":37:64
    arg        %r100, 0 at "flow_slices.zirk":37:60
    %r101 = call       @sum, argc=1 at "flow_slices.zirk":37:60
    %r102 = load       2 at "flow_slices.zirk":37:69
    %r103 = load_field %r102, off=8 !extra=0x8 at "flow_slices.zirk":37:69
    %r104 = load       2 at "flow_slices.zirk":37:81
    arg        %r104, 0 at "flow_slices.zirk":37:77
    %r105 = call       @sum, argc=1 at "flow_slices.zirk":37:77
    %r106 = load       3 at "flow_slices.zirk":37:86
    %r107 = load_field %r106, off=8 !extra=0x8 at "flow_slices.zirk":37:86
    %r108 = load       3 at "flow_slices.zirk":37:98
    arg        %r108, 0 at "flow_slices.zirk":37:94
    %r109 = call       @sum, argc=1 at "flow_slices.zirk":37:94
    %r110 = load       4 at "flow_slices.zirk":37:103
    %r111 = load_field %r110, off=8 !extra=0x8 at "flow_slices.zirk":37:103
    arg        %r97, 0 at "flow_slices.zirk":37:5
    arg        %r99, 1 at "flow_slices.zirk":37:5
    arg        %r101, 2 at "flow_slices.zirk":37:5
    arg        %r103, 3 at "flow_slices.zirk":37:5
    arg        %r105, 4 at "flow_slices.zirk":37:5
    arg        %r107, 5 at "flow_slices.zirk":37:5
    arg        %r109, 6 at "flow_slices.zirk":37:5
    arg        %r111, 7 at "flow_slices.zirk":37:5
    %r112 = call       @printf, argc=8 at "flow_slices.zirk":37:5
    %r113 = cast       %r112 !extra=0x404 at "flow_slices.zirk":37:5
    %r114 = const_int  100 at "flow_slices.zirk":38:13
    %r115 = load       2 at "flow_slices.zirk":38:5
    %r116 = load_field %r115, off=0 !extra=0x8 at "flow_slices.zirk":38:5
    %r117 = load_field %r115, off=8 !extra=0x8 at "flow_slices.zirk":38:5
    %r118 = const_int  0 at "flow_slices.zirk":38:8
    %r119 = cast       %r118 !extra=0x905 at "flow_slices.zirk":38:5
    %r120 = cmp_lt     %r119, %r117 at "flow_slices.zirk":38:5
    branch     %r120, bb9, bb10 at "flow_slices.zirk":38:5
  bb8:
    trap       "trap: slice range out of bounds at flow_slices.zirk:36:13\n" at "flow_slices.zirk":36:13
    ret        at "flow_slices.zirk":36:13
  bb9:
    %r121 = const_int  4 at "flow_slices.zirk":38:5
    %r122 = mul        %r118, %r121 at "flow_slices.zirk":38:5
    %r123 = add        %r116, %r122 at "flow_slices.zirk":38:5
    store_ptr  %r123, %r114 !extra=0x4 at "flow_slices.zirk":38:5
    %r124 = const_str  "%d %lld\n" at "flow_slices.zirk":39:12
    %r125 = load       0 at "flow_slices.zirk":39:25
    %r126 = const_int  8 at "flow_slices.zirk":39:25
    %r127 = const_int  3 at "flow_slices.zirk":39:27
    %r128 = const_int  4 at "flow_slices.zirk":39:25
    %r129 = mul        %r127, %r128 at "flow_slices.zirk":39:25
    %r130 = add        %r125, %r129 at "flow_slices.zirk":39:25
    %r131 = load_ptr   %r130 !extra=0x4 at "flow_slices.zirk":39:25
    %r132 = load       0 at "flow_slices.zirk":39:35
    %r133 = const_int  8 at "flow_slices.zirk":39:35
    %r134 = const_int  0 at "flow_slices.zirk":39:35
    %r135 = cast       %r134 !extra=0x905 at "flow_slices.zirk":39:35
    %r136 = cast       %r133 !extra=0x905 at "flow_slices.zirk":39:35
    %r137 = cmp_le     %r135, %r136 at "flow_slices.zirk":39:35
    %r138 = cmp_le     %r136, %r133 at "flow_slices.zirk":39:35
    %r139 = and        %r137, %r138 at "flow_slices.zirk":39:35
    branch     %r139, bb11, bb12 at "flow_slices.zirk":39:35
  bb10:
    trap       "trap: index out of bounds at flow_slices.zirk:38:5\n" at "flow_slices.zirk":38:5
    ret        at "flow_slices.zirk":38:5
  bb11:
    %r140 = sub        %r136, %r135 at "flow_slices.zirk":39:35
    %r141 = const_int  4 at "flow_slices.zirk":39:35
    %r142 = mul        %r134, %r141 at "flow_slices.zirk":39:35
    %r143 = add        %r132, %r142 at "flow_slices.zirk":39:35
    %r144 = alloca     16 at "flow_slices.zirk":39:35
    store_field %r144, %r143, off=0 !extra=0x80000000 at "flow_slices.zirk":39:35
    store_field %r144, %r140, off=8 !extra=0x80000008 at "flow_slices.zirk":39:35
    arg        %r144, 0 at "flow_slices.zirk":39:31
    %r145 = call       @sum, argc=1 at "flow_slices.zirk":39:31
    arg        %r124, 0 at "flow_slices.zirk":39:5
    arg        %r131, 1 at "flow_slices.zirk":39:5
    arg        %r145, 2 at "flow_slices.zirk":39:5
    %r146 = call       @printf, argc=3 at "flow_slices.zirk":39:5
    %r147 = cast       %r146 !extra=0x404 at "flow_slices.zirk":39:5
    %r148 = load       0 at "flow_slices.zirk":40:14
    %r149 = const_int  8 at "flow_slices.zirk":40:14
    %r150 = const_int  0 at "flow_slices.zirk":40:16
    %r151 = const_int  4 at "flow_slices.zirk":40:14
    %r152 = mul        %r150, %r151 at "flow_slices.zirk":40:14
    %r153 = add        %r148, %r152 at "flow_slices.zirk":40:14
    store      5, %r153 at "flow_slices.zirk":40:5
    %r154 = alloca     16 at "flow_slices.zirk":41:5
    store      6, %r154 at "flow_slices.zirk":41:5
    %r155 = load       5 at "flow_slices.zirk":41:14
    %r156 = const_int  4 at "flow_slices.zirk":41:16
    %r157 = const_int  6 at "flow_slices.zirk":41:19
    %r158 = cast       %r156 !extra=0x905 at "flow_slices.zirk":41:14
    %r159 = cast       %r157 !extra=0x905 at "flow_slices.zirk":41:14
    %r160 = cmp_le     %r158, %r159 at "flow_slices.zirk":41:14
    branch     %r160, bb13, bb14 at "flow_slices.zirk":41:14
  bb12:
    trap       "trap: slice range out of bounds at flow_slices.zirk:39:35\n" at "flow_slices.zirk":39:35
    ret        at "flow_slices.zirk":39:35
  bb13:
    %r161 = sub        %r159, %r158 at "flow_slices.zirk":41:14
    %r162 = const_int  4 at "flow_slices.zirk":41:14
    %r163 = mul        %r156, %r162 at "flow_slices.zirk":41:14
    %r164 = add        %r155, %r163 at "flow_slices.zirk":41:14
    %r165 = alloca     16 at "flow_slices.zirk":41:14
    store_field %r165, %r164, off=0 !extra=0x80000000 at "flow_slices.zirk":41:14
    store_field %r165, %r161, off=8 !extra=0x80000008 at "flow_slices.zirk":41:14
    %r166 = load_field %r165, off=0 !extra=0x8 at "flow_slices.zirk":41:5
    store_field %r154, %r166, off=0 !extra=0x80000000 at "flow_slices.zirk":41:5
    %r167 = load_field %r165, off=8 !extra=0x8 at "flow_slices.zirk":41:5
    store_field %r154, %r167, off=8 !extra=0x80000008 at "flow_slices.zirk":41:5
    %r168 = const_str  "%lld %lld\n" at "flow_slices.zirk":42:12
    %r169 = load       6 at "flow_slices.zirk":42:27
    %r170 = load_field %r169, off=8 !extra=0x8 at "flow_slices.zirk":42:27
    %r171 = load       6 at "flow_slices.zirk":42:39
    arg        %r171, 0 at "flow_slices.zirk":42:35
    %r172 = call       @sum, argc=1 at "flow_slices.zirk":42:35
    arg        %r168, 0 at "flow_slices.zirk":42:5
    arg        %r170, 1 at "flow_slices.zirk":42:5
    arg        %r172, 2 at "flow_slices.zirk":42:5
    %r173 = call       @printf, argc=3 at "flow_slices.zirk":42:5
    %r174 = cast       %r173 !extra=0x404 at "flow_slices.zirk":42:5
    %r175 = load       0 at "flow_slices.zirk":43:15
    store      7, %r175 at "flow_slices.zirk":43:5
    %r176 = const_str  str[10] at "flow_slices.zirk":44:12
    %r177 = load       7 at "flow_slices.zirk":44:31
    %r178 = const_int  8 at "flow_slices.zirk":44:31
    %r179 = const_int  6 at "flow_slices.zirk":44:34
    %r180 = cast       %r179 !extra=0x905 at "flow_slices.zirk":44:31
    %r181 = cast       %r178 !extra=0x905 at "flow_slices.zirk":44:31
    %r182 = cmp_le     %r180, %r181 at "flow_slices.zirk":44:31
    %r183 = cmp_le     %r181, %r178 at "flow_slices.zirk":44:31
    %r184 = and        %r182, %r183 at "flow_slices.zirk":44:31
    branch     %r184, bb15, bb16 at "flow_slices.zirk":44:31
  bb14:
    trap       "trap: slice range out of bounds at flow_slices.zirk:41:14\n" at "flow_slices.zirk":41:14
    ret        at "flow_slices.zirk":41:14
  bb15:
    %r185 = sub        %r181, %r180 at "flow_slices.zirk":44:31
    %r186 = const_int  4 at "flow_slices.zirk":44:31
    %r187 = mul        %r179, %r186 at "flow_slices.zirk":44:31
    %r188 = add        %r177, %r187 at "flow_slices.zirk":44:31
    %r189 = alloca     16 at "flow_slices.zirk":44:31
    store_field %r189, %r188, off=0 !extra=0x80000000 at "flow_slices.zirk":44:31
    store_field %r189, %r185, off=8 !extra=0x80000008 at "flow_slices.zirk":44:31
    arg        %r189, 0 at "flow_slices.zirk":44:27
    %r190 = call       @sum, argc=1 at "flow_slices.zirk":44:27
    %r191 = load       7 at "flow_slices.zirk":44:45
    %r192 = const_int  8 at "flow_slices.zirk":44:45
    %r193 = const_int  0 at "flow_slices.zirk":44:45
    %r194 = const_int  2 at "flow_slices.zirk":44:50
    %r195 = cast       %r193 !extra=0x905 at "flow_slices.zirk":44:45
    %r196 = cast       %r194 !extra=0x905 at "flow_slices.zirk":44:45
    %r197 = cmp_le     %r195, %r196 at "flow_slices.zirk":44:45
    %r198 = cmp_le     %r196, %r192 at "flow_slices.zirk":44:45
    %r199 = and        %r197, %r198 at "flow_slices.zirk":44:45
    branch     %r199, bb17, bb18 at "flow_slices.zirk":44:45
  bb16:
    trap       "trap: slice range out of bounds at flow_slices.zirk:44:31\n" at "flow_slices.zirk":44:31
    ret        at "flow_slices.zirk":44:31
  bb17:
    %r200 = sub        %r196, %r195 at "flow_slices.zirk":44:45
    %r201 = const_int  4 at "flow_slices.zirk":44:45
    %r202 = mul        %r193, %r201 at "flow_slices.zirk":44:45
    %r203 = add        %r191, %r202 at "flow_slices.zirk":44:45
    %r204 = alloca     16 at "flow_slices.zirk":44:45
    store_field %r204, %r203, off=0 !extra=0x80000000 at "flow_slices.zirk":44:45
    store_field %r204, %r200, off=8 !extra=0x80000008 at "flow_slices.zirk":44:45
    arg        %r204, 0 at "flow_slices.zirk":44:41
    %r205 = call       @sum, argc=1 at "flow_slices.zirk":44:41
    arg        %r176, 0 at "flow_slices.zirk":44:5
    arg        %r190, 1 at "flow_slices.zirk":44:5
    arg        %r205, 2 at "flow_slices.zirk":44:5
    %r206 = call       @printf, argc=3 at "flow_slices.zirk":44:5
    %r207 = cast       %r206 !extra=0x404 at "flow_slices.zirk":44:5
    %r208 = alloca     24 at "flow_slices.zirk":45:5
    store      8, %r208 at "flow_slices.zirk":45:5
    %r209 = const_str  "hello" at "flow_slices.zirk":45:13
    %r210 = alloca     24 at "flow_slices.zirk":45:13
    store_field %r210, %r209, off=0 !extra=0x80000000 at "flow_slices.zirk":45:13
    %r211 = const_int  5 at "flow_slices.zirk":45:13
    store_field %r210, %r211, off=8 !extra=0x80000008 at "flow_slices.zirk":45:13
    %r212 = load_field %r210, off=0 !extra=0x8 at "flow_slices.zirk":45:5
    store_field %r208, %r212, off=0 !extra=0x80000000 at "flow_slices.zirk":45:5
    %r213 = load_field %r210, off=8 !extra=0x8 at "flow_slices.zirk":45:5
    store_field %r208, %r213, off=8 !extra=0x80000008 at "flow_slices.zirk":45:5
    %r214 = load_field %r210, off=16 !extra=0x8 at "flow_slices.zirk":45:5
    store_field %r208, %r214, off=16 !extra=0x80000010 at "flow_slices.zirk":45:5
    %r215 = string_copy %r208 at "flow_slices.zirk":45:5
    %r216 = load_field %r215, off=0 !extra=0x8 at "flow_slices.zirk":45:5
    store_field %r208, %r216, off=0 !extra=0x80000000 at "flow_slices.zirk":45:5
    %r217 = load_field %r215, off=8 !extra=0x8 at "flow_slices.zirk":45:5
    store_field %r208, %r217, off=8 !extra=0x80000008 at "flow_slices.zirk":45:5
    %r218 = load_field %r215, off=16 !extra=0x8 at "flow_slices.zirk":45:5
    store_field %r208, %r218, off=16 !extra=0x80000010 at "flow_slices.zirk":45:5
    %r219 = alloca     16 at "flow_slices.zirk":46:5
    store      9, %r219 at "flow_slices.zirk":46:5
    %r220 = load       8 at "flow_slices.zirk":46:13
    %r221 = load_field %r220, off=0 !extra=0x8 at "flow_slices.zirk":46:13
    %r222 = load_field %r220, off=8 !extra=0x8 at "flow_slices.zirk":46:13
    %r223 = const_int  1 at "flow_slices.zirk":46:15
    %r224 = cast       %r223 !extra=0x905 at "flow_slices.zirk":46:13
    %r225 = cast       %r222 !extra=0x905 at "flow_slices.zirk":46:13
    %r226 = cmp_le     %r224, %r225 at "flow_slices.zirk":46:13
    %r227 = cmp_le     %r225, %r222 at "flow_slices.zirk":46:13
    %r228 = and        %r226, %r227 at "flow_slices.zirk":46:13
    branch     %r228, bb19, bb20 at "flow_slices.zirk":46:13
  bb18:
    trap       "trap: slice range out of bounds at flow_slices.zirk:44:45\n" at "flow_slices.zirk":44:45
    ret        at "flow_slices.zirk":44:45
  bb19:
    %r229 = sub        %r225, %r224 at "flow_slices.zirk":46:13
    %r230 = const_int  1 at "flow_slices.zirk":46:13
    %r231 = mul        %r223, %r230 at "flow_slices.zirk":46:13
    %r232 = add        %r221, %r231 at "flow_slices.zirk":46:13
    %r233 = alloca     16 at "flow_slices.zirk":46:13
    store_field %r233, %r232, off=0 !extra=0x80000000 at "flow_slices.zirk":46:13
    store_field %r233, %r229, off=8 !extra=0x80000008 at "flow_slices.zirk":46:13
    %r234 = load_field %r233, off=0 !extra=0x8 at "flow_slices.zirk":46:5
    store_field %r219, %r234, off=0 !extra=0x80000000 at "flow_slices.zirk":46:5
    %r235 = load_field %r233, off=8 !extra=0x8 at "flow_slices.zirk":46:5
    store_field %r219, %r235, off=8 !extra=0x80000008 at "flow_slices.zirk":46:5
    %r236 = alloca     16 at "flow_slices.zirk":47:5
    store      10, %r236 at "flow_slices.zirk":47:5
    %r237 = load       8 at "flow_slices.zirk":47:13
    %r238 = load_field %r237, off=0 !extra=0x8 at "flow_slices.zirk":47:13
    %r239 = load_field %r237, off=8 !extra=0x8 at "flow_slices.zirk":47:13
    %r240 = const_int  5 at "flow_slices.zirk":47:15
    %r241 = cast       %r240 !extra=0x905 at "flow_slices.zirk":47:13
    %r242 = cast       %r239 !extra=0x905 at "flow_slices.zirk":47:13
    %r243 = cmp_le     %r241, %r242 at "flow_slices.zirk":47:13
    %r244 = cmp_le     %r242, %r239 at "flow_slices.zirk":47:13
    %r245 = and        %r243, %r244 at "flow_slices.zirk":47:13
    branch     %r245, bb21, bb22 at "flow_slices.zirk":47:13
  bb20:
    trap       "trap: slice range out of bounds at flow_slices.zirk:46:13\n" at "flow_slices.zirk":46:13
    ret        at "flow_slices.zirk":46:13
  bb21:
    %r246 = sub        %r242, %r241 at "flow_slices.zirk":47:13
    %r247 = const_int  1 at "flow_slices.zirk":47:13
    %r248 = mul        %r240, %r247 at "flow_slices.zirk":47:13
    %r249 = add        %r238, %r248 at "flow_slices.zirk":47:13
    %r250 = alloca     16 at "flow_slices.zirk":47:13
    store_field %r250, %r249, off=0 !extra=0x80000000 at "flow_slices.zirk":47:13
    store_field %r250, %r246, off=8 !extra=0x80000008 at "flow_slices.zirk":47:13
    %r251 = load_field %r250, off=0 !extra=0x8 at "flow_slices.zirk":47:5
    store_field %r236, %r251, off=0 !extra=0x80000000 at "flow_slices.zirk":47:5
    %r252 = load_field %r250, off=8 !extra=0x8 at "flow_slices.zirk":47:5
    store_field %r236, %r252, off=8 !extra=0x80000008 at "flow_slices.zirk":47:5
    %r253 = const_str  "%lld %d %lld %lld\n" at "flow_slices.zirk":48:12
    %r254 = load       9 at "flow_slices.zirk":48:35
    %r255 = load_field %r254, off=8 !extra=0x8 at "flow_slices.zirk":48:35
    %r256 = load       9 at "flow_slices.zirk":48:42
    %r257 = load_field %r256, off=0 !extra=0x8 at "flow_slices.zirk":48:42
    %r258 = load_field %r256, off=8 !extra=0x8 at "flow_slices.zirk":48:42
    %r259 = const_int  0 at "flow_slices.zirk":48:44
    %r260 = cast       %r259 !extra=0x905 at "flow_slices.zirk":48:42
    %r261 = cmp_lt     %r260, %r258 at "flow_slices.zirk":48:42
    branch     %r261, bb23, bb24 at "flow_slices.zirk":48:42
  bb22:
    trap       "trap: slice range out of bounds at flow_slices.zirk:47:13\n" at "flow_slices.zirk":47:13
    ret        at "flow_slices.zirk":47:13
  bb23:
    %r262 = const_int  1 at "flow_slices.zirk":48:42
    %r263 = mul        %r259, %r262 at "flow_slices.zirk":48:42
    %r264 = add        %r257, %r263 at "flow_slices.zirk":48:42
    %r265 = load_ptr   %r264 !extra=0x1 at "flow_slices.zirk":48:42
    %r266 = cast       %r265 !extra=0x406 at "flow_slices.zirk":48:42
    %r267 = load       10 at "flow_slices.zirk":48:55
    %r268 = load_field %r267, off=8 !extra=0x8 at "flow_slices.zirk":48:55
    %r269 = const_str  "abc" at "flow_slices.zirk":48:62
    %r270 = alloca     24 at "flow_slices.zirk":48:62
    store_field %r270, %r269, off=0 !extra=0x80000000 at "flow_slices.zirk":48:62
    %r271 = const_int  3 at "flow_slices.zirk":48:62
    store_field %r270, %r271, off=8 !extra=0x80000008 at "flow_slices.zirk":48:62
    %r272 = load_field %r270, off=8 !extra=0x8 at "flow_slices.zirk":48:62
    arg        %r253, 0 at "flow_slices.zirk":48:5
    arg        %r255, 1 at "flow_slices.zirk":48:5
    arg        %r266, 2 at "flow_slices.zirk":48:5
    arg        %r268, 3 at "flow_slices.zirk":48:5
    arg        %r272, 4 at "flow_slices.zirk":48:5
    %r273 = call       @printf, argc=5 at "flow_slices.zirk":48:5
    %r274 = cast       %r273 !extra=0x404 at "flow_slices.zirk":48:5
    %r275 = const_str  "%lld %lld %lld\n" at "flow_slices.zirk":49:12
    %r276 = global_addr 0 at "flow_slices.zirk":49:36
    %r277 = const_int  6 at "flow_slices.zirk":49:36
    %r278 = const_int  1 at "flow_slices.zirk":49:42
    %r279 = const_int  4 at "flow_slices.zirk":49:45
    %r280 = cast       %r278 !extra=0x905 at "flow_slices.zirk":49:36
    %r281 = cast       %r279 !extra=0x905 at "flow_slices.zirk":49:36
    %r282 = cmp_le     %r280, %r281 at "flow_slices.zirk":49:36
    %r283 = cmp_le     %r281, %r277 at "flow_slices.zirk":49:36
    %r284 = and        %r282, %r283 at "flow_slices.zirk":49:36
    branch     %r284, bb25, bb26 at "flow_slices.zirk":49:36
  bb24:
    trap       "trap: index out of bounds at flow_slices.zirk:48:42\n" at "flow_slices.zirk":48:42
    ret        at "flow_slices.zirk":48:42
  bb25:
    %r285 = sub        %r281, %r280 at "flow_slices.zirk":49:36
    %r286 = const_int  4 at "flow_slices.zirk":49:36
    %r287 = mul        %r278, %r286 at "flow_slices.zirk":49:36
    %r288 = add        %r276, %r287 at "flow_slices.zirk":49:36
    %r289 = alloca     16 at "flow_slices.zirk":49:36
    store_field %r289, %r288, off=0 !extra=0x80000000 at "flow_slices.zirk":49:36
    store_field %r289, %r285, off=8 !extra=0x80000008 at "flow_slices.zirk":49:36
    arg        %r289, 0 at "flow_slices.zirk":49:32
    %r290 = call       @sum, argc=1 at "flow_slices.zirk":49:32
    %r291 = const_int  6 at "flow_slices.zirk":49:50
    %r292 = const_int  4 at "flow_slices.zirk":49:61
    arg        %r275, 0 at "flow_slices.zirk":49:5
    arg        %r290, 1 at "flow_slices.zirk":49:5
    arg        %r291, 2 at "flow_slices.zirk":49:5
    arg        %r292, 3 at "flow_slices.zirk":49:5
    %r293 = call       @printf, argc=4 at "flow_slices.zirk":49:5
    %r294 = cast       %r293 !extra=0x404 at "flow_slices.zirk":49:5
    %r295 = alloca     40 at "flow_slices.zirk":50:5
    store      11, %r295 at "flow_slices.zirk":50:5
    %r296 = const_str  "boxed" at "flow_slices.zirk":50:18
    %r297 = alloca     24 at "flow_slices.zirk":50:18
    store_field %r297, %r296, off=0 !extra=0x80000000 at "flow_slices.zirk":50:18
    %r298 = const_int  5 at "flow_slices.zirk":50:18
    store_field %r297, %r298, off=8 !extra=0x80000008 at "flow_slices.zirk":50:18
    arg        %r297, 0 at "flow_slices.zirk":50:13
    %r299 = call       @make, argc=1 at "flow_slices.zirk":50:13
    %r300 = alloca     40 at "flow_slices.zirk":50:13
    %r301 = load_field %r299, off=0 !extra=0x8 at "flow_slices.zirk":50:13
    store_field %r300, %r301, off=0 !extra=0x80000000 at "flow_slices.zirk":50:13
    %r302 = load_field %r299, off=8 !extra=0x8 at "flow_slices.zirk":50:13
    store_field %r300, %r302, off=8 !extra=0x80000008 at "flow_slices.zirk":50:13
    %r303 = load_field %r299, off=16 !extra=0x8 at "flow_slices.zirk":50:13
    store_field %r300, %r303, off=16 !extra=0x80000010 at "flow_slices.zirk":50:13
    %r304 = load_field %r299, off=24 !extra=0x8 at "flow_slices.zirk":50:13
    store_field %r300, %r304, off=24 !extra=0x80000018 at "flow_slices.zirk":50:13
    %r305 = load_field %r299, off=32 !extra=0x8 at "flow_slices.zirk":50:13
    store_field %r300, %r305, off=32 !extra=0x80000020 at "flow_slices.zirk":50:13
    %r306 = load_field %r300, off=0 !extra=0x8 at "flow_slices.zirk":50:5
    store_field %r295, %r306, off=0 !extra=0x80000000 at "flow_slices.zirk":50:5
    %r307 = load_field %r300, off=8 !extra=0x8 at "flow_slices.zirk":50:5
    store_field %r295, %r307, off=8 !extra=0x80000008 at "flow_slices.zirk":50:5
    %r308 = load_field %r300, off=16 !extra=0x8 at "flow_slices.zirk":50:5
    store_field %r295, %r308, off=16 !extra=0x80000010 at "flow_slices.zirk":50:5
    %r309 = load_field %r300, off=24 !extra=0x8 at "flow_slices.zirk":50:5
    store_field %r295, %r309, off=24 !extra=0x80000018 at "flow_slices.zirk":50:5
    %r310 = load_field %r300, off=32 !extra=0x8 at "flow_slices.zirk":50:5
    store_field %r295, %r310, off=32 !extra=0x80000020 at "flow_slices.zirk":50:5
    %r311 = const_str  "%lld %d %d %d\n" at "flow_slices.zirk":51:12
    %r312 = load       11 at "flow_slices.zirk":51:31
    %r313 = load_field %r312, off=8 !extra=0x8 at "flow_slices.zirk":51:31
    %r314 = load       11 at "flow_slices.zirk":51:43
    %r315 = const_int  24 at "flow_slices.zirk":51:43
    %r316 = add        %r314, %r315 at "flow_slices.zirk":51:43
    %r317 = load_ptr   %r316 !extra=0x4 at "flow_slices.zirk":51:43
    %r318 = load       11 at "flow_slices.zirk":51:52
    %r319 = const_int  24 at "flow_slices.zirk":51:52
    %r320 = add        %r318, %r319 at "flow_slices.zirk":51:52
    %r321 = const_int  4 at "flow_slices.zirk":51:52
    %r322 = add        %r320, %r321 at "flow_slices.zirk":51:52
    %r323 = load_ptr   %r322 !extra=0x4 at "flow_slices.zirk":51:52
    %r324 = add        %r317, %r323 at "flow_slices.zirk":51:43
    %r325 = cast       %r324 !extra=0x404 at "flow_slices.zirk":51:43
    %r326 = load       11 at "flow_slices.zirk":51:60
    %r327 = const_int  32 at "flow_slices.zirk":51:60
    %r328 = add        %r326, %r327 at "flow_slices.zirk":51:60
    %r329 = const_int  3 at "flow_slices.zirk":51:60
    %r330 = const_int  2 at "flow_slices.zirk":51:67
    %r331 = const_int  2 at "flow_slices.zirk":51:60
    %r332 = mul        %r330, %r331 at "flow_slices.zirk":51:60
    %r333 = add        %r328, %r332 at "flow_slices.zirk":51:60
    %r334 = load_ptr   %r333 !extra=0x2 at "flow_slices.zirk":51:60
    %r335 = cast       %r334 !extra=0x403 at "flow_slices.zirk":51:60
    %r336 = const_int  3 at "flow_slices.zirk":51:78
    %r337 = cast       %r336 !extra=0x405 at "flow_slices.zirk":51:78
    arg        %r311, 0 at "flow_slices.zirk":51:5
    arg        %r313, 1 at "flow_slices.zirk":51:5
    arg        %r325, 2 at "flow_slices.zirk":51:5
    arg        %r335, 3 at "flow_slices.zirk":51:5
    arg        %r337, 4 at "flow_slices.zirk":51:5
    %r338 = call       @printf, argc=5 at "flow_slices.zirk":51:5
    %r339 = cast       %r338 !extra=0x404 at "flow_slices.zirk":51:5
    %r340 = const_str  "%lld %d\n" at "flow_slices.zirk":52:12
    %r341 = const_str  "temporary" at "flow_slices.zirk":52:30
    %r342 = alloca     24 at "flow_slices.zirk":52:30
    store_field %r342, %r341, off=0 !extra=0x80000000 at "flow_slices.zirk":52:30
    %r343 = const_int  9 at "flow_slices.zirk":52:30
    store_field %r342, %r343, off=8 !extra=0x80000008 at "flow_slices.zirk":52:30
    arg        %r342, 0 at "flow_slices.zirk":52:25
    %r344 = call       @make, argc=1 at "flow_slices.zirk":52:25
    %r345 = alloca     40 at "flow_slices.zirk":52:25
    %r346 = load_field %r344, off=0 !extra=0x8 at "flow_slices.zirk":52:25
    store_field %r345, %r346, off=0 !extra=0x80000000 at "flow_slices.zirk":52:25
    %r347 = load_field %r344, off=8 !extra=0x8 at "flow_slices.zirk":52:25
    store_field %r345, %r347, off=8 !extra=0x80000008 at "flow_slices.zirk":52:25
    %r348 = load_field %r344, off=16 !extra=0x8 at "flow_slices.zirk":52:25
    store_field %r345, %r348, off=16 !extra=0x80000010 at "flow_slices.zirk":52:25
    %r349 = load_field %r344, off=24 !extra=0x8 at "flow_slices.zirk":52:25
    store_field %r345, %r349, off=24 !extra=0x80000018 at "flow_slices.zirk":52:25
    %r350 = load_field %r344, off=32 !extra=0x8 at "flow_slices.zirk":52:25
    store_field %r345, %r350, off=32 !extra=0x80000020 at "flow_slices.zirk":52:25
    %r351 = load_field %r345, off=8 !extra=0x8 at "flow_slices.zirk":52:25
    %r352 = const_str  "x" at "flow_slices.zirk":52:58
    %r353 = alloca     24 at "flow_slices.zirk":52:58
    store_field %r353, %r352, off=0 !extra=0x80000000 at "flow_slices.zirk":52:58
    %r354 = const_int  1 at "flow_slices.zirk":52:58
    store_field %r353, %r354, off=8 !extra=0x80000008 at "flow_slices.zirk":52:58
    arg        %r353, 0 at "flow_slices.zirk":52:53
    %r355 = call       @make, argc=1 at "flow_slices.zirk":52:53
    %r356 = alloca     40 at "flow_slices.zirk":52:53
    %r357 = load_field %r355, off=0 !extra=0x8 at "flow_slices.zirk":52:53
    store_field %r356, %r357, off=0 !extra=0x80000000 at "flow_slices.zirk":52:53
    %r358 = load_field %r355, off=8 !extra=0x8 at "flow_slices.zirk":52:53
    store_field %r356, %r358, off=8 !extra=0x80000008 at "flow_slices.zirk":52:53
    %r359 = load_field %r355, off=16 !extra=0x8 at "flow_slices.zirk":52:53
    store_field %r356, %r359, off=16 !extra=0x80000010 at "flow_slices.zirk":52:53
    %r360 = load_field %r355, off=24 !extra=0x8 at "flow_slices.zirk":52:53
    store_field %r356, %r360, off=24 !extra=0x80000018 at "flow_slices.zirk":52:53
    %r361 = load_field %r355, off=32 !extra=0x8 at "flow_slices.zirk":52:53
    store_field %r356, %r361, off=32 !extra=0x80000020 at "flow_slices.zirk":52:53
    %r362 = const_int  24 at "flow_slices.zirk":52:53
    %r363 = add        %r356, %r362 at "flow_slices.zirk":52:53
    %r364 = const_int  4 at "flow_slices.zirk":52:53
    %r365 = add        %r363, %r364 at "flow_slices.zirk":52:53
    %r366 = load_ptr   %r365 !extra=0x4 at "flow_slices.zirk":52:53
    arg        %r340, 0 at "flow_slices.zirk":52:5
    arg        %r351, 1 at "flow_slices.zirk":52:5
    arg        %r366, 2 at "flow_slices.zirk":52:5
    %r367 = call       @printf, argc=3 at "flow_slices.zirk":52:5
    %r368 = cast       %r367 !extra=0x404 at "flow_slices.zirk":52:5
    string_drop %r356 at "flow_slices.zirk":52:5
    string_drop %r345 at "flow_slices.zirk":52:5
    %r369 = load       11 at "flow_slices.zirk":53:10
    %r370 = const_int  24 at "flow_slices.zirk":53:10
    %r371 = add        %r369, %r370 at "flow_slices.zirk":53:10
    %r372 = const_int  30 at "flow_slices.zirk":53:18
    arg        %r371, 0 at "flow_slices.zirk":53:5
    arg        %r372, 1 at "flow_slices.zirk":53:5
    call       @set, argc=2 at "flow_slices.zirk":53:5
    %r373 = const_int  0 at "flow_slices.zirk":53:5
    %r374 = load       0 at "flow_slices.zirk":54:10
    %r375 = const_int  8 at "flow_slices.zirk":54:10
    %r376 = const_int  7 at "flow_slices.zirk":54:12
    %r377 = const_int  4 at "flow_slices.zirk":54:10
    %r378 = mul        %r376, %r377 at "flow_slices.zirk":54:10
    %r379 = add        %r374, %r378 at "flow_slices.zirk":54:10
    %r380 = const_int  80 at "flow_slices.zirk":54:16
    arg        %r379, 0 at "flow_slices.zirk":54:5
    arg        %r380, 1 at "flow_slices.zirk":54:5
    call       @set, argc=2 at "flow_slices.zirk":54:5
    %r381 = const_int  0 at "flow_slices.zirk":54:5
    %r382 = global_addr 0 at "flow_slices.zirk":55:10
    %r383 = const_int  6 at "flow_slices.zirk":55:10
    %r384 = const_int  0 at "flow_slices.zirk":55:16
    %r385 = const_int  4 at "flow_slices.zirk":55:10
    %r386 = mul        %r384, %r385 at "flow_slices.zirk":55:10
    %r387 = add        %r382, %r386 at "flow_slices.zirk":55:10
    %r388 = const_int  60 at "flow_slices.zirk":55:20
    arg        %r387, 0 at "flow_slices.zirk":55:5
    arg        %r388, 1 at "flow_slices.zirk":55:5
    call       @set, argc=2 at "flow_slices.zirk":55:5
    %r389 = const_int  0 at "flow_slices.zirk":55:5
    %r390 = const_str  "%d %d %d\n" at "flow_slices.zirk":56:12
    %r391 = load       11 at "flow_slices.zirk":56:26
    %r392 = const_int  24 at "flow_slices.zirk":56:26
    %r393 = add        %r391, %r392 at "flow_slices.zirk":56:26
    %r394 = load_ptr   %r393 !extra=0x4 at "flow_slices.zirk":56:26
    %r395 = load       0 at "flow_slices.zirk":56:34
    %r396 = const_int  8 at "flow_slices.zirk":56:34
    %r397 = const_int  7 at "flow_slices.zirk":56:36
    %r398 = const_int  4 at "flow_slices.zirk":56:34
    %r399 = mul        %r397, %r398 at "flow_slices.zirk":56:34
    %r400 = add        %r395, %r399 at "flow_slices.zirk":56:34
    %r401 = load_ptr   %r400 !extra=0x4 at "flow_slices.zirk":56:34
    %r402 = global_addr 0 at "flow_slices.zirk":56:40
    %r403 = const_int  6 at "flow_slices.zirk":56:40
    %r404 = const_int  0 at "flow_slices.zirk":56:46
    %r405 = const_int  4 at "flow_slices.zirk":56:40
    %r406 = mul        %r404, %r405 at "flow_slices.zirk":56:40
    %r407 = add        %r402, %r406 at "flow_slices.zirk":56:40
    %r408 = load_ptr   %r407 !extra=0x4 at "flow_slices.zirk":56:40
    arg        %r390, 0 at "flow_slices.zirk":56:5
    arg        %r394, 1 at "flow_slices.zirk":56:5
    arg        %r401, 2 at "flow_slices.zirk":56:5
    arg        %r408, 3 at "flow_slices.zirk":56:5
    %r409 = call       @printf, argc=4 at "flow_slices.zirk":56:5
    %r410 = cast       %r409 !extra=0x404 at "flow_slices.zirk":56:5
    %r411 = const_int  0 at "flow_slices.zirk":57:12
    store_global 1, %r411 at "flow_slices.zirk":57:5
    %r412 = const_int  0 at "flow_slices.zirk":58:13
    arg        %r412, 0 at "flow_slices.zirk":58:9
    %r413 = call       @yes, argc=1 at "flow_slices.zirk":58:9
    store      12, %r413 at "flow_slices.zirk":58:9
    branch     %r413, bb27, bb28 at "flow_slices.zirk":58:9
  bb26:
    trap       "trap: slice range out of bounds at flow_slices.zirk:49:36\n" at "flow_slices.zirk":49:36
    ret        at "flow_slices.zirk":49:36
  bb27:
    %r414 = const_int  1 at "flow_slices.zirk":58:27
    arg        %r414, 0 at "flow_slices.zirk":58:23
    %r415 = call       @yes, argc=1 at "flow_slices.zirk":58:23
    store      12, %r415 at "flow_slices.zirk":58:9
    jump       28 -> bb28 at "flow_slices.zirk":58:9
  bb28:
    %r416 = load       12 at "flow_slices.zirk":58:9
    branch     %r416, bb29, bb30 at "flow_slices.zirk":58:5
  bb29:
    %r417 = const_str  "no\n" at "flow_slices.zirk":58:43
    arg        %r417, 0 at "flow_slices.zirk":58:36
    %r418 = call       @printf, argc=1 at "flow_slices.zirk":58:36
    %r419 = cast       %r418 !extra=0x404 at "flow_slices.zirk":58:36
    jump       30 -> bb30 at "flow_slices.zirk":58:5
  bb30:
    %r420 = const_int  1 at "flow_slices.zirk":59:13
    arg        %r420, 0 at "flow_slices.zirk":59:9
    %r421 = call       @yes, argc=1 at "flow_slices.zirk":59:9
    store      13, %r421 at "flow_slices.zirk":59:9
    branch     %r421, bb32, bb31 at "flow_slices.zirk":59:9
  bb31:
    %r422 = const_int  1 at "flow_slices.zirk":59:26
    arg        %r422, 0 at "flow_slices.zirk":59:22
    %r423 = call       @yes, argc=1 at "flow_slices.zirk":59:22
    store      13, %r423 at "flow_slices.zirk":59:9
    jump       32 -> bb32 at "flow_slices.zirk":59:9
  bb32:
    %r424 = load       13 at "flow_slices.zirk":59:9
    branch     %r424, bb33, bb34 at "flow_slices.zirk":59:5
  bb33:
    %r425 = const_str  "or %lld\n" at "flow_slices.zirk":59:42
    %r426 = load_global 1 at "flow_slices.zirk":59:55
    arg        %r425, 0 at "flow_slices.zirk":59:35
    arg        %r426, 1 at "flow_slices.zirk":59:35
    %r427 = call       @printf, argc=2 at "flow_slices.zirk":59:35
    %r428 = cast       %r427 !extra=0x404 at "flow_slices.zirk":59:35
    jump       34 -> bb34 at "flow_slices.zirk":59:5
  bb34:
    %r429 = const_int  0 at "flow_slices.zirk":60:15
    arg        %r429, 0 at "flow_slices.zirk":60:11
    %r430 = call       @yes, argc=1 at "flow_slices.zirk":60:11
    store      14, %r430 at "flow_slices.zirk":60:11
    branch     %r430, bb36, bb35 at "flow_slices.zirk":60:11
  bb35:
    %r431 = const_int  0 at "flow_slices.zirk":60:29
    arg        %r431, 0 at "flow_slices.zirk":60:25
    %r432 = call       @yes, argc=1 at "flow_slices.zirk":60:25
    store      14, %r432 at "flow_slices.zirk":60:11
    jump       36 -> bb36 at "flow_slices.zirk":60:11
  bb36:
    %r433 = load       14 at "flow_slices.zirk":60:11
    %r434 = const_int  0 at "flow_slices.zirk":60:9
    %r435 = cmp_eq     %r433, %r434 at "flow_slices.zirk":60:9
    branch     %r435, bb37, bb38 at "flow_slices.zirk":60:5
  bb37:
    %r436 = const_str  "not %lld\n" at "flow_slices.zirk":60:47
    %r437 = load_global 1 at "flow_slices.zirk":60:61
    arg        %r436, 0 at "flow_slices.zirk":60:40
    arg        %r437, 1 at "flow_slices.zirk":60:40
    %r438 = call       @printf, argc=2 at "flow_slices.zirk":60:40
    %r439 = cast       %r438 !extra=0x404 at "flow_slices.zirk":60:40
    jump       38 -> bb38 at "flow_slices.zirk":60:5
  bb38:
    %r440 = const_int  0 at "flow_slices.zirk":61:18
    store      15, %r440 at "flow_slices.zirk":61:5
    jump       39 -> bb39 at "flow_slices.zirk":62:5
  bb39:
    %r441 = load       15 at "flow_slices.zirk":62:12
    %r442 = const_int  10 at "flow_slices.zirk":62:16
    %r443 = cmp_lt     %r441, %r442 at "flow_slices.zirk":62:12
    store      16, %r443 at "flow_slices.zirk":62:12
    branch     %r443, bb42, bb43 at "flow_slices.zirk":62:12
  bb40:
    %r449 = load       15 at "flow_slices.zirk":62:37
    %r450 = const_int  1 at "flow_slices.zirk":62:42
    %r451 = add        %r449, %r450 at "flow_slices.zirk":62:37
    store      15, %r451 at "flow_slices.zirk":62:37
    jump       39 -> bb39 at "flow_slices.zirk":62:5
  bb41:
    %r452 = const_str  str[30] at "flow_slices.zirk":63:12
    %r453 = load       15 at "flow_slices.zirk":63:27
    %r454 = load_global 1 at "flow_slices.zirk":63:30
    arg        %r452, 0 at "flow_slices.zirk":63:5
    arg        %r453, 1 at "flow_slices.zirk":63:5
    arg        %r454, 2 at "flow_slices.zirk":63:5
    %r455 = call       @printf, argc=3 at "flow_slices.zirk":63:5
    %r456 = cast       %r455 !extra=0x404 at "flow_slices.zirk":63:5
    %r457 = const_int  0 at "flow_slices.zirk":64:12
    %r458 = load       11 at "flow_slices.zirk":64:5
    string_drop %r458 at "flow_slices.zirk":64:5
    %r459 = load       8 at "flow_slices.zirk":64:5
    string_drop %r459 at "flow_slices.zirk":64:5
    ret        %r457 at "flow_slices.zirk":64:5
  bb42:
    %r444 = load       15 at "flow_slices.zirk":62:26
    %r445 = const_int  7 at "flow_slices.zirk":62:31
    %r446 = cmp_ne     %r444, %r445 at "flow_slices.zirk":62:26
    arg        %r446, 0 at "flow_slices.zirk":62:22
    %r447 = call       @yes, argc=1 at "flow_slices.zirk":62:22
    store      16, %r447 at "flow_slices.zirk":62:12
    jump       43 -> bb43 at "flow_slices.zirk":62:12
  bb43:
    %r448 = load       16 at "flow_slices.zirk":62:12
    branch     %r448, bb44, bb45 at "flow_slices.zirk":62:5
  bb44:
    jump       40 -> bb40 at "flow_slices.zirk":62:5
  bb45:
    jump       41 -> bb41 at "flow_slices.zirk":62:5

fn __zirk_init (params=0, locals=0, regs=21):
  kinds: r0=array r1=i32 r2=i32 r3=i64 r4=ptr r5=i32 r6=i64 r7=ptr r8=i32 r9=i64 r10=ptr r11=i32 r12=i64 r13=ptr r14=i32 r15=i64 r16=ptr r17=ptr r18=i64 r19=i64 r20=i64
  module -1
  bb0:
    %r0 = alloca     24 at "flow_slices.zirk":13:21
    %r1 = const_int  6 at "flow_slices.zirk":13:22
    store_ptr  %r0, %r1 !extra=0x4 at "flow_slices.zirk":13:22
    %r2 = const_int  5 at "flow_slices.zirk":13:25
    %r3 = const_int  4 at "flow_slices.zirk":13:25
    %r4 = add        %r0, %r3 at "flow_slices.zirk":13:25
    store_ptr  %r4, %r2 !extra=0x4 at "flow_slices.zirk":13:25
    %r5 = const_int  4 at "flow_slices.zirk":13:28
    %r6 = const_int  8 at "flow_slices.zirk":13:28
    %r7 = add        %r0, %r6 at "flow_slices.zirk":13:28
    store_ptr  %r7, %r5 !extra=0x4 at "flow_slices.zirk":13:28
    %r8 = const_int  3 at "flow_slices.zirk":13:31
    %r9 = const_int  12 at "flow_slices.zirk":13:31
    %r10 = add        %r0, %r9 at "flow_slices.zirk":13:31
    store_ptr  %r10, %r8 !extra=0x4 at "flow_slices.zirk":13:31
    %r11 = const_int  2 at "flow_slices.zirk":13:34
    %r12 = const_int  16 at "flow_slices.zirk":13:34
    %r13 = add        %r0, %r12 at "flow_slices.zirk":13:34
    store_ptr  %r13, %r11 !extra=0x4 at "flow_slices.zirk":13:34
    %r14 = const_int  1 at "flow_slices.zirk":13:37
    %r15 = const_int  20 at "flow_slices.zirk":13:37
    %r16 = add        %r0, %r15 at "flow_slices.zirk":13:37
    store_ptr  %r16, %r14 !extra=0x4 at "flow_slices.zirk":13:37
    %r17 = global_addr 0 at "flow_slices.zirk":13:21
    %r18 = load_field %r0, off=0 !extra=0x8 at "flow_slices.zirk":13:21
    store_field %r17, %r18, off=0 !extra=0x80000000 at "flow_slices.zirk":13:21
    %r19 = load_field %r0, off=8 !extra=0x8 at "flow_slices.zirk":13:21
    store_field %r17, %r19, off=8 !extra=0x80000008 at "flow_slices.zirk":13:21
    %r20 = load_field %r0, off=16 !extra=0x8 at "flow_slices.zirk":13:21
    store_field %r17, %r20, off=16 !extra=0x80000010 at "flow_slices.zirk":13:21
    ret

