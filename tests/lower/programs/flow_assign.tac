strings:
  [0] "slot"
  [1] "%c"
  [2] " "
  [3] "lit"
  [4] "%s %d\n"
  [5] "global"
  [6] "again"
  [7] "elem"
  [8] "local"
  [9] "put"
  [10] "changed"
  [11] "%lld %lld\n"
  [12] ""
  [13] ""
  [14] ""
  [15] ""
global [0] gs kind=ptr size=32 align=8
global [1] gw kind=ptr size=96 align=8

fn printf (params=1, locals=0, regs=2):
  result i32
  kinds: r0=ptr
  link lib="libc.so.6"
  csig i32 (ptr, ...)

fn mk (params=2, locals=2, regs=16):
  result struct
  kinds: r0=string r1=i64 r4=struct r5=string r6=i64 r7=i64 r8=i64 r9=string r10=i64 r11=i64 r12=i64 r13=i64 r14=i64 r15=ptr l0=ptr l1=i64
  bb0:
    store      0, %r0 at "flow_assign.zirk":14:1
    store      1, %r1 at "flow_assign.zirk":14:1
    %r4 = alloca     32 at "flow_assign.zirk":14:40
    %r5 = load       0 at "flow_assign.zirk":14:50
    %r6 = load_field %r5, off=0 !extra=0x8 at "flow_assign.zirk":14:40
    store_field %r4, %r6, off=0 !extra=0x80000000 at "flow_assign.zirk":14:40
    %r7 = load_field %r5, off=8 !extra=0x8 at "flow_assign.zirk":14:40
    store_field %r4, %r7, off=8 !extra=0x80000008 at "flow_assign.zirk":14:40
    %r8 = load_field %r5, off=16 !extra=0x8 at "flow_assign.zirk":14:40
    store_field %r4, %r8, off=16 !extra=0x80000010 at "flow_assign.zirk":14:40
    %r9 = string_copy %r4 at "flow_assign.zirk":14:40
    %r10 = load_field %r9, off=0 !extra=0x8 at "flow_assign.zirk":14:40
    store_field %r4, %r10, off=0 !extra=0x80000000 at "flow_assign.zirk":14:40
    %r11 = load_field %r9, off=8 !extra=0x8 at "flow_assign.zirk":14:40
    store_field %r4, %r11, off=8 !extra=0x80000008 at "flow_assign.zirk":14:40
    %r12 = load_field %r9, off=16 !extra=0x8 at "flow_assign.zirk":14:40
    store_field %r4, %r12, off=16 !extra=0x80000010 at "flow_assign.zirk":14:40
    %r13 = load       1 at "flow_assign.zirk":14:58
    %r14 = const_int  24 at "flow_assign.zirk":14:40
    %r15 = add        %r4, %r14 at "flow_assign.zirk":14:40
    store_ptr  %r15, %r13 !extra=0x8 at "flow_assign.zirk":14:40
    ret        %r4 at "flow_assign.zirk":14:33

fn put (params=2, locals=2, regs=19):
  kinds: r0=ptr r1=ptr r4=ptr r5=ptr r6=ptr r7=i64 r8=i64 r9=i64 r10=i64 r11=string r12=i64 r13=i64 r14=i64 r15=i64 r16=i64 r17=i64 r18=i64 l0=ptr l1=ptr
  bb0:
    store      0, %r0 at "flow_assign.zirk":15:1
    store      1, %r1 at "flow_assign.zirk":15:1
    %r4 = load       1 at "flow_assign.zirk":15:28
    %r5 = load       0 at "flow_assign.zirk":15:24
    %r6 = alloca     32 at "flow_assign.zirk":15:23
    %r7 = load_field %r4, off=0 !extra=0x8 at "flow_assign.zirk":15:23
    store_field %r6, %r7, off=0 !extra=0x80000000 at "flow_assign.zirk":15:23
    %r8 = load_field %r4, off=8 !extra=0x8 at "flow_assign.zirk":15:23
    store_field %r6, %r8, off=8 !extra=0x80000008 at "flow_assign.zirk":15:23
    %r9 = load_field %r4, off=16 !extra=0x8 at "flow_assign.zirk":15:23
    store_field %r6, %r9, off=16 !extra=0x80000010 at "flow_assign.zirk":15:23
    %r10 = load_field %r4, off=24 !extra=0x8 at "flow_assign.zirk":15:23
    store_field %r6, %r10, off=24 !extra=0x80000018 at "flow_assign.zirk":15:23
    %r11 = string_copy %r6 at "flow_assign.zirk":15:23
    %r12 = load_field %r11, off=0 !extra=0x8 at "flow_assign.zirk":15:23
    store_field %r6, %r12, off=0 !extra=0x80000000 at "flow_assign.zirk":15:23
    %r13 = load_field %r11, off=8 !extra=0x8 at "flow_assign.zirk":15:23
    store_field %r6, %r13, off=8 !extra=0x80000008 at "flow_assign.zirk":15:23
    %r14 = load_field %r11, off=16 !extra=0x8 at "flow_assign.zirk":15:23
    store_field %r6, %r14, off=16 !extra=0x80000010 at "flow_assign.zirk":15:23
    string_drop %r5 at "flow_assign.zirk":15:23
    %r15 = load_field %r6, off=0 !extra=0x8 at "flow_assign.zirk":15:23
    store_field %r5, %r15, off=0 !extra=0x80000000 at "flow_assign.zirk":15:23
    %r16 = load_field %r6, off=8 !extra=0x8 at "flow_assign.zirk":15:23
    store_field %r5, %r16, off=8 !extra=0x80000008 at "flow_assign.zirk":15:23
    %r17 = load_field %r6, off=16 !extra=0x8 at "flow_assign.zirk":15:23
    store_field %r5, %r17, off=16 !extra=0x80000010 at "flow_assign.zirk":15:23
    %r18 = load_field %r6, off=24 !extra=0x8 at "flow_assign.zirk":15:23
    store_field %r5, %r18, off=24 !extra=0x80000018 at "flow_assign.zirk":15:23
    ret        at "flow_assign.zirk":15:1

fn fill (params=1, locals=3, regs=32):
  kinds: r0=ptr r2=i64 r3=ptr r4=i64 r5=i64 r6=i64 r7=bool r8=ptr r9=string r10=i64 r11=i64 r12=struct r13=struct r14=i64 r15=i64 r16=i64 r17=i64 r18=ptr r19=ptr r20=u64 r21=i64 r22=i64 r23=i64 r24=ptr r25=i64 r26=i64 r27=i64 r28=i64 r29=i64 r30=i64 r31=i64 l0=ptr l1=i64 l2=i64
  bb0:
    store      0, %r0 at "flow_assign.zirk":16:1
    %r2 = const_int  0 at "flow_assign.zirk":16:30
    %r3 = load       0 at "flow_assign.zirk":16:33
    %r4 = load_field %r3, off=8 !extra=0x8 at "flow_assign.zirk":16:33
    store      1, %r4 at "flow_assign.zirk":16:20
    store      2, %r2 at "flow_assign.zirk":16:20
    jump       1 -> bb1 at "flow_assign.zirk":16:20
  bb1:
    %r5 = load       2 at "flow_assign.zirk":16:20
    %r6 = load       1 at "flow_assign.zirk":16:20
    %r7 = cmp_lt     %r5, %r6 at "flow_assign.zirk":16:20
    branch     %r7, bb2, bb4 at "flow_assign.zirk":16:20
  bb2:
    %r8 = const_str  "slot" at "flow_assign.zirk":16:54
    %r9 = alloca     24 at "flow_assign.zirk":16:54
    store_field %r9, %r8, off=0 !extra=0x80000000 at "flow_assign.zirk":16:54
    %r10 = const_int  4 at "flow_assign.zirk":16:54
    store_field %r9, %r10, off=8 !extra=0x80000008 at "flow_assign.zirk":16:54
    %r11 = load       2 at "flow_assign.zirk":16:62
    arg        %r9, 0 at "flow_assign.zirk":16:51
    arg        %r11, 1 at "flow_assign.zirk":16:51
    %r12 = call       @mk, argc=2 at "flow_assign.zirk":16:51
    %r13 = alloca     32 at "flow_assign.zirk":16:51
    %r14 = load_field %r12, off=0 !extra=0x8 at "flow_assign.zirk":16:51
    store_field %r13, %r14, off=0 !extra=0x80000000 at "flow_assign.zirk":16:51
    %r15 = load_field %r12, off=8 !extra=0x8 at "flow_assign.zirk":16:51
    store_field %r13, %r15, off=8 !extra=0x80000008 at "flow_assign.zirk":16:51
    %r16 = load_field %r12, off=16 !extra=0x8 at "flow_assign.zirk":16:51
    store_field %r13, %r16, off=16 !extra=0x80000010 at "flow_assign.zirk":16:51
    %r17 = load_field %r12, off=24 !extra=0x8 at "flow_assign.zirk":16:51
    store_field %r13, %r17, off=24 !extra=0x80000018 at "flow_assign.zirk":16:51
    %r18 = load       0 at "flow_assign.zirk":16:43
    %r19 = load_field %r18, off=0 !extra=0x8 at "flow_assign.zirk":16:43
    %r20 = load_field %r18, off=8 !extra=0x8 at "flow_assign.zirk":16:43
    %r21 = load       2 at "flow_assign.zirk":16:46
    %r22 = const_int  32 at "flow_assign.zirk":16:43
    %r23 = mul        %r21, %r22 at "flow_assign.zirk":16:43
    %r24 = add        %r19, %r23 at "flow_assign.zirk":16:43
    string_drop %r24 at "flow_assign.zirk":16:43
    %r25 = load_field %r13, off=0 !extra=0x8 at "flow_assign.zirk":16:43
    store_field %r24, %r25, off=0 !extra=0x80000000 at "flow_assign.zirk":16:43
    %r26 = load_field %r13, off=8 !extra=0x8 at "flow_assign.zirk":16:43
    store_field %r24, %r26, off=8 !extra=0x80000008 at "flow_assign.zirk":16:43
    %r27 = load_field %r13, off=16 !extra=0x8 at "flow_assign.zirk":16:43
    store_field %r24, %r27, off=16 !extra=0x80000010 at "flow_assign.zirk":16:43
    %r28 = load_field %r13, off=24 !extra=0x8 at "flow_assign.zirk":16:43
    store_field %r24, %r28, off=24 !extra=0x80000018 at "flow_assign.zirk":16:43
    jump       3 -> bb3 at "flow_assign.zirk":16:20
  bb3:
    %r29 = load       2 at "flow_assign.zirk":16:20
    %r30 = const_int  1 at "flow_assign.zirk":16:20
    %r31 = add        %r29, %r30 at "flow_assign.zirk":16:20
    store      2, %r31 at "flow_assign.zirk":16:20
    jump       1 -> bb1 at "flow_assign.zirk":16:20
  bb4:
    ret        at "flow_assign.zirk":16:1

fn show (params=1, locals=4, regs=26):
  kinds: r0=string r2=i64 r3=i64 r4=string r5=i64 r6=bool r7=i64 r8=ptr r9=ptr r10=i64 r11=i64 r12=ptr r13=u8 r14=ptr r15=u8 r16=u8 r17=i32 r18=i32 r19=i32 r20=i64 r21=i64 r22=i64 r23=ptr r24=i32 r25=i32 l0=ptr l1=ptr l2=i64 l3=u8
  bb0:
    store      0, %r0 at "flow_assign.zirk":17:1
    %r2 = const_int  0 at "flow_assign.zirk":17:22
    store      2, %r2 at "flow_assign.zirk":17:22
    jump       1 -> bb1 at "flow_assign.zirk":17:22
  bb1:
    %r3 = load       2 at "flow_assign.zirk":17:22
    %r4 = load       0 at "flow_assign.zirk":17:32
    store      1, %r4 at "flow_assign.zirk":17:22
    %r5 = load_field %r4, off=8 !extra=0x8 at "flow_assign.zirk":17:22
    %r6 = cmp_lt     %r3, %r5 at "flow_assign.zirk":17:22
    branch     %r6, bb2, bb4 at "flow_assign.zirk":17:22
  bb2:
    %r7 = load       2 at "flow_assign.zirk":17:22
    %r8 = load       1 at "flow_assign.zirk":17:22
    %r9 = load_field %r8, off=0 !extra=0x8 at "flow_assign.zirk":17:22
    %r10 = const_int  1 at "flow_assign.zirk":17:22
    %r11 = mul        %r7, %r10 at "flow_assign.zirk":17:22
    %r12 = add        %r9, %r11 at "flow_assign.zirk":17:22
    %r13 = load_ptr   %r12 !extra=0x1 at "flow_assign.zirk":17:22
    store      3, %r13 at "flow_assign.zirk":17:22
    %r14 = const_str  "%c" at "flow_assign.zirk":17:44
    %r15 = load       3 at "flow_assign.zirk":17:50
    %r16 = cast       %r15 !extra=0x606 at "flow_assign.zirk":17:50
    %r17 = cast       %r16 !extra=0x406 at "flow_assign.zirk":17:50
    arg        %r14, 0 at "flow_assign.zirk":17:37
    arg        %r17, 1 at "flow_assign.zirk":17:37
    %r18 = call       @printf, argc=2 at "flow_assign.zirk":17:37
    %r19 = cast       %r18 !extra=0x404 at "flow_assign.zirk":17:37
    jump       3 -> bb3 at "flow_assign.zirk":17:22
  bb3:
    %r20 = load       2 at "flow_assign.zirk":17:22
    %r21 = const_int  1 at "flow_assign.zirk":17:22
    %r22 = add        %r20, %r21 at "flow_assign.zirk":17:22
    store      2, %r22 at "flow_assign.zirk":17:22
    jump       1 -> bb1 at "flow_assign.zirk":17:22
  bb4:
    %r23 = const_str  " " at "flow_assign.zirk":17:70
    arg        %r23, 0 at "flow_assign.zirk":17:63
    %r24 = call       @printf, argc=1 at "flow_assign.zirk":17:63
    %r25 = cast       %r24 !extra=0x404 at "flow_assign.zirk":17:63
    ret        at "flow_assign.zirk":17:1

fn main (params=0, locals=4, regs=414):
  result i32
  kinds: r0=ptr r1=ptr r2=ptr r3=i32 r4=ptr r5=i64 r6=ptr r7=ptr r8=ptr r9=ptr r10=ptr r11=i64 r12=ptr r13=i32 r14=i32 r15=i32 r16=ptr r17=string r18=i64 r19=i64 r20=struct r21=struct r22=i64 r23=i64 r24=i64 r25=i64 r26=ptr r27=i64 r28=i64 r29=i64 r30=i64 r31=ptr r32=string r33=i64 r34=i64 r35=struct r36=struct r37=i64 r38=i64 r39=i64 r40=i64 r41=ptr r42=i64 r43=i64 r44=i64 r45=i64 r46=ptr r47=ptr r48=ptr r49=i64 r50=i64 r51=i64 r52=i64 r53=string r54=i64 r55=i64 r56=i64 r57=i64 r58=i64 r59=i64 r60=i64 r61=ptr r62=string r63=i64 r64=i64 r65=struct r66=struct r67=i64 r68=i64 r69=i64 r70=i64 r71=ptr r72=i64 r73=ptr r74=u64 r75=i64 r76=i64 r77=i64 r78=ptr r79=i64 r80=i64 r81=i64 r82=i64 r83=ptr r84=i64 r85=ptr r86=u64 r87=i64 r88=i64 r89=i64 r90=ptr r91=ptr r92=i64 r93=ptr r94=u64 r95=i64 r96=i64 r97=i64 r98=ptr r99=ptr r100=i64 r101=i64 r102=i64 r103=i64 r104=string r105=i64 r106=i64 r107=i64 r108=i64 r109=i64 r110=i64 r111=i64 r112=ptr r113=ptr r114=ptr r115=ptr r116=i64 r117=i64 r118=i64 r119=i64 r120=i64 r121=i64 r122=i64 r123=i64 r124=i64 r125=i64 r126=i64 r127=i64 r128=string r129=i64 r130=i64 r131=i64 r132=i64 r133=ptr r134=string r135=i64 r136=i64 r137=i64 r138=i64 r139=ptr r140=string r141=i64 r142=i64 r143=i64 r144=i64 r145=ptr r146=i64 r147=ptr r148=i64 r149=i64 r150=i64 r151=i64 r152=i64 r153=i64 r154=i64 r155=i64 r156=i64 r157=i64 r158=i64 r159=i64 r160=ptr r161=string r162=i64 r163=ptr r164=ptr r165=i64 r166=i64 r167=i64 r168=string r169=i64 r170=i64 r171=i64 r172=i64 r173=i64 r174=i64 r175=ptr r176=i64 r177=ptr r178=u64 r179=i64 r180=i64 r181=i64 r182=ptr r183=ptr r184=string r185=i64 r186=i64 r187=struct r188=struct r189=i64 r190=i64 r191=i64 r192=i64 r193=i64 r194=ptr r195=ptr r196=i64 r197=slice r198=i64 r199=ptr r200=ptr r201=i64 r202=i64 r203=i64 r204=i64 r205=i64 r206=i64 r207=i64 r208=i64 r209=i64 r210=i64 r211=i64 r212=i64 r213=string r214=i64 r215=i64 r216=i64 r217=i64 r218=ptr r219=string r220=i64 r221=i64 r222=i64 r223=i64 r224=ptr r225=string r226=i64 r227=i64 r228=i64 r229=ptr r230=string r231=i64 r232=ptr r233=u64 r234=i64 r235=i64 r236=i64 r237=ptr r238=ptr r239=i64 r240=i64 r241=i64 r242=string r243=i64 r244=i64 r245=i64 r246=i64 r247=i64 r248=i64 r249=ptr r250=i64 r251=ptr r252=i64 r253=ptr r254=i64 r255=ptr r256=u64 r257=i64 r258=i64 r259=i64 r260=ptr r261=i64 r262=ptr r263=i64 r264=ptr r265=i64 r266=ptr r267=u64 r268=i64 r269=i64 r270=i64 r271=ptr r272=i64 r273=ptr r274=u64 r275=i64 r276=i64 r277=i64 r278=ptr r279=i64 r280=ptr r281=u64 r282=i64 r283=i64 r284=i64 r285=ptr r286=i64 r287=ptr r288=ptr r289=i64 r290=ptr r291=u64 r292=i64 r293=i64 r294=i64 r295=ptr r296=i64 r297=ptr r298=i64 r299=ptr r300=u64 r301=i64 r302=i64 r303=i64 r304=ptr r305=i64 r306=ptr r307=i64 r308=i32 r309=i32 r310=ptr r311=string r312=i64 r313=i64 r314=struct r315=struct r316=i64 r317=i64 r318=i64 r319=i64 r320=ptr r321=i64 r322=i64 r323=i64 r324=i64 r325=struct r326=ptr r327=string r328=i64 r329=i64 r330=struct r331=struct r332=i64 r333=i64 r334=i64 r335=i64 r336=i64 r337=i64 r338=i64 r339=i64 r340=array r341=ptr r342=string r343=i64 r344=i64 r345=struct r346=struct r347=i64 r348=i64 r349=i64 r350=i64 r351=i64 r352=i64 r353=i64 r354=i64 r355=ptr r356=string r357=i64 r358=i64 r359=struct r360=struct r361=i64 r362=i64 r363=i64 r364=i64 r365=i64 r366=ptr r367=i64 r368=i64 r369=i64 r370=i64 r371=i64 r372=ptr r373=i64 r374=i64 r375=i64 r376=i64 r377=i64 r378=i64 r379=i64 r380=i64 r381=ptr r382=i64 r383=ptr r384=i64 r385=ptr r386=i64 r387=i64 r388=i64 r389=i64 r390=i64 r391=i64 r392=i64 r393=i64 r394=i64 r395=i64 r396=i64 r397=i64 r398=i32 r399=ptr r400=i64 r401=ptr r402=i64 r403=ptr r404=ptr r405=i64 r406=ptr r407=i64 r408=ptr r409=ptr r410=i64 r411=ptr r412=i64 r413=ptr l0=ptr l1=ptr l2=ptr l3=ptr
  flags: pub
  bb0:
    %r0 = alloca     16 at "flow_assign.zirk":19:5
    store      0, %r0 at "flow_assign.zirk":19:5
    %r1 = const_str  "lit" at "flow_assign.zirk":20:11
    %r2 = load       0 at "flow_assign.zirk":20:5
    store_ptr  %r2, %r1 !extra=0x8 at "flow_assign.zirk":20:5
    %r3 = const_int  3 at "flow_assign.zirk":21:11
    %r4 = load       0 at "flow_assign.zirk":21:5
    %r5 = const_int  8 at "flow_assign.zirk":21:5
    %r6 = add        %r4, %r5 at "flow_assign.zirk":21:5
    store_ptr  %r6, %r3 !extra=0x4 at "flow_assign.zirk":21:5
    %r7 = const_str  "%s %d\n" at "flow_assign.zirk":22:12
    %r8 = load       0 at "flow_assign.zirk":22:23
    %r9 = load_ptr   %r8 !extra=0x8 at "flow_assign.zirk":22:23
    %r10 = load       0 at "flow_assign.zirk":22:28
    %r11 = const_int  8 at "flow_assign.zirk":22:28
    %r12 = add        %r10, %r11 at "flow_assign.zirk":22:28
    %r13 = load_ptr   %r12 !extra=0x4 at "flow_assign.zirk":22:28
    arg        %r7, 0 at "flow_assign.zirk":22:5
    arg        %r9, 1 at "flow_assign.zirk":22:5
    arg        %r13, 2 at "flow_assign.zirk":22:5
    %r14 = call       @printf, argc=3 at "flow_assign.zirk":22:5
    %r15 = cast       %r14 !extra=0x404 at "flow_assign.zirk":22:5
    %r16 = const_str  "global" at "flow_assign.zirk":23:13
    %r17 = alloca     24 at "flow_assign.zirk":23:13
    store_field %r17, %r16, off=0 !extra=0x80000000 at "flow_assign.zirk":23:13
    %r18 = const_int  6 at "flow_assign.zirk":23:13
    store_field %r17, %r18, off=8 !extra=0x80000008 at "flow_assign.zirk":23:13
    %r19 = const_int  1 at "flow_assign.zirk":23:23
    arg        %r17, 0 at "flow_assign.zirk":23:10
    arg        %r19, 1 at "flow_assign.zirk":23:10
    %r20 = call       @mk, argc=2 at "flow_assign.zirk":23:10
    %r21 = alloca     32 at "flow_assign.zirk":23:10
    %r22 = load_field %r20, off=0 !extra=0x8 at "flow_assign.zirk":23:10
    store_field %r21, %r22, off=0 !extra=0x80000000 at "flow_assign.zirk":23:10
    %r23 = load_field %r20, off=8 !extra=0x8 at "flow_assign.zirk":23:10
    store_field %r21, %r23, off=8 !extra=0x80000008 at "flow_assign.zirk":23:10
    %r24 = load_field %r20, off=16 !extra=0x8 at "flow_assign.zirk":23:10
    store_field %r21, %r24, off=16 !extra=0x80000010 at "flow_assign.zirk":23:10
    %r25 = load_field %r20, off=24 !extra=0x8 at "flow_assign.zirk":23:10
    store_field %r21, %r25, off=24 !extra=0x80000018 at "flow_assign.zirk":23:10
    %r26 = global_addr 0 at "flow_assign.zirk":23:5
    string_drop %r26 at "flow_assign.zirk":23:5
    %r27 = load_field %r21, off=0 !extra=0x8 at "flow_assign.zirk":23:5
    store_field %r26, %r27, off=0 !extra=0x80000000 at "flow_assign.zirk":23:5
    %r28 = load_field %r21, off=8 !extra=0x8 at "flow_assign.zirk":23:5
    store_field %r26, %r28, off=8 !extra=0x80000008 at "flow_assign.zirk":23:5
    %r29 = load_field %r21, off=16 !extra=0x8 at "flow_assign.zirk":23:5
    store_field %r26, %r29, off=16 !extra=0x80000010 at "flow_assign.zirk":23:5
    %r30 = load_field %r21, off=24 !extra=0x8 at "flow_assign.zirk":23:5
    store_field %r26, %r30, off=24 !extra=0x80000018 at "flow_assign.zirk":23:5
    %r31 = const_str  "again" at "flow_assign.zirk":24:13
    %r32 = alloca     24 at "flow_assign.zirk":24:13
    store_field %r32, %r31, off=0 !extra=0x80000000 at "flow_assign.zirk":24:13
    %r33 = const_int  5 at "flow_assign.zirk":24:13
    store_field %r32, %r33, off=8 !extra=0x80000008 at "flow_assign.zirk":24:13
    %r34 = const_int  2 at "flow_assign.zirk":24:22
    arg        %r32, 0 at "flow_assign.zirk":24:10
    arg        %r34, 1 at "flow_assign.zirk":24:10
    %r35 = call       @mk, argc=2 at "flow_assign.zirk":24:10
    %r36 = alloca     32 at "flow_assign.zirk":24:10
    %r37 = load_field %r35, off=0 !extra=0x8 at "flow_assign.zirk":24:10
    store_field %r36, %r37, off=0 !extra=0x80000000 at "flow_assign.zirk":24:10
    %r38 = load_field %r35, off=8 !extra=0x8 at "flow_assign.zirk":24:10
    store_field %r36, %r38, off=8 !extra=0x80000008 at "flow_assign.zirk":24:10
    %r39 = load_field %r35, off=16 !extra=0x8 at "flow_assign.zirk":24:10
    store_field %r36, %r39, off=16 !extra=0x80000010 at "flow_assign.zirk":24:10
    %r40 = load_field %r35, off=24 !extra=0x8 at "flow_assign.zirk":24:10
    store_field %r36, %r40, off=24 !extra=0x80000018 at "flow_assign.zirk":24:10
    %r41 = global_addr 0 at "flow_assign.zirk":24:5
    string_drop %r41 at "flow_assign.zirk":24:5
    %r42 = load_field %r36, off=0 !extra=0x8 at "flow_assign.zirk":24:5
    store_field %r41, %r42, off=0 !extra=0x80000000 at "flow_assign.zirk":24:5
    %r43 = load_field %r36, off=8 !extra=0x8 at "flow_assign.zirk":24:5
    store_field %r41, %r43, off=8 !extra=0x80000008 at "flow_assign.zirk":24:5
    %r44 = load_field %r36, off=16 !extra=0x8 at "flow_assign.zirk":24:5
    store_field %r41, %r44, off=16 !extra=0x80000010 at "flow_assign.zirk":24:5
    %r45 = load_field %r36, off=24 !extra=0x8 at "flow_assign.zirk":24:5
    store_field %r41, %r45, off=24 !extra=0x80000018 at "flow_assign.zirk":24:5
    %r46 = global_addr 0 at "flow_assign.zirk":25:12
    %r47 = global_addr 1 at "flow_assign.zirk":25:5
    %r48 = alloca     32 at "flow_assign.zirk":25:5
    %r49 = load_field %r46, off=0 !extra=0x8 at "flow_assign.zirk":25:5
    store_field %r48, %r49, off=0 !extra=0x80000000 at "flow_assign.zirk":25:5
    %r50 = load_field %r46, off=8 !extra=0x8 at "flow_assign.zirk":25:5
    store_field %r48, %r50, off=8 !extra=0x80000008 at "flow_assign.zirk":25:5
    %r51 = load_field %r46, off=16 !extra=0x8 at "flow_assign.zirk":25:5
    store_field %r48, %r51, off=16 !extra=0x80000010 at "flow_assign.zirk":25:5
    %r52 = load_field %r46, off=24 !extra=0x8 at "flow_assign.zirk":25:5
    store_field %r48, %r52, off=24 !extra=0x80000018 at "flow_assign.zirk":25:5
    %r53 = string_copy %r48 at "flow_assign.zirk":25:5
    %r54 = load_field %r53, off=0 !extra=0x8 at "flow_assign.zirk":25:5
    store_field %r48, %r54, off=0 !extra=0x80000000 at "flow_assign.zirk":25:5
    %r55 = load_field %r53, off=8 !extra=0x8 at "flow_assign.zirk":25:5
    store_field %r48, %r55, off=8 !extra=0x80000008 at "flow_assign.zirk":25:5
    %r56 = load_field %r53, off=16 !extra=0x8 at "flow_assign.zirk":25:5
    store_field %r48, %r56, off=16 !extra=0x80000010 at "flow_assign.zirk":25:5
    string_drop %r47 at "flow_assign.zirk":25:5
    %r57 = load_field %r48, off=0 !extra=0x8 at "flow_assign.zirk":25:5
    store_field %r47, %r57, off=0 !extra=0x80000000 at "flow_assign.zirk":25:5
    %r58 = load_field %r48, off=8 !extra=0x8 at "flow_assign.zirk":25:5
    store_field %r47, %r58, off=8 !extra=0x80000008 at "flow_assign.zirk":25:5
    %r59 = load_field %r48, off=16 !extra=0x8 at "flow_assign.zirk":25:5
    store_field %r47, %r59, off=16 !extra=0x80000010 at "flow_assign.zirk":25:5
    %r60 = load_field %r48, off=24 !extra=0x8 at "flow_assign.zirk":25:5
    store_field %r47, %r60, off=24 !extra=0x80000018 at "flow_assign.zirk":25:5
    %r61 = const_str  "elem" at "flow_assign.zirk":26:20
    %r62 = alloca     24 at "flow_assign.zirk":26:20
    store_field %r62, %r61, off=0 !extra=0x80000000 at "flow_assign.zirk":26:20
    %r63 = const_int  4 at "flow_assign.zirk":26:20
    store_field %r62, %r63, off=8 !extra=0x80000008 at "flow_assign.zirk":26:20
    %r64 = const_int  3 at "flow_assign.zirk":26:28
    arg        %r62, 0 at "flow_assign.zirk":26:17
    arg        %r64, 1 at "flow_assign.zirk":26:17
    %r65 = call       @mk, argc=2 at "flow_assign.zirk":26:17
    %r66 = alloca     32 at "flow_assign.zirk":26:17
    %r67 = load_field %r65, off=0 !extra=0x8 at "flow_assign.zirk":26:17
    store_field %r66, %r67, off=0 !extra=0x80000000 at "flow_assign.zirk":26:17
    %r68 = load_field %r65, off=8 !extra=0x8 at "flow_assign.zirk":26:17
    store_field %r66, %r68, off=8 !extra=0x80000008 at "flow_assign.zirk":26:17
    %r69 = load_field %r65, off=16 !extra=0x8 at "flow_assign.zirk":26:17
    store_field %r66, %r69, off=16 !extra=0x80000010 at "flow_assign.zirk":26:17
    %r70 = load_field %r65, off=24 !extra=0x8 at "flow_assign.zirk":26:17
    store_field %r66, %r70, off=24 !extra=0x80000018 at "flow_assign.zirk":26:17
    %r71 = global_addr 1 at "flow_assign.zirk":26:5
    %r72 = const_int  32 at "flow_assign.zirk":26:5
    %r73 = add        %r71, %r72 at "flow_assign.zirk":26:5
    %r74 = const_int  2 at "flow_assign.zirk":26:5
    %r75 = const_int  1 at "flow_assign.zirk":26:12
    %r76 = const_int  32 at "flow_assign.zirk":26:5
    %r77 = mul        %r75, %r76 at "flow_assign.zirk":26:5
    %r78 = add        %r73, %r77 at "flow_assign.zirk":26:5
    string_drop %r78 at "flow_assign.zirk":26:5
    %r79 = load_field %r66, off=0 !extra=0x8 at "flow_assign.zirk":26:5
    store_field %r78, %r79, off=0 !extra=0x80000000 at "flow_assign.zirk":26:5
    %r80 = load_field %r66, off=8 !extra=0x8 at "flow_assign.zirk":26:5
    store_field %r78, %r80, off=8 !extra=0x80000008 at "flow_assign.zirk":26:5
    %r81 = load_field %r66, off=16 !extra=0x8 at "flow_assign.zirk":26:5
    store_field %r78, %r81, off=16 !extra=0x80000010 at "flow_assign.zirk":26:5
    %r82 = load_field %r66, off=24 !extra=0x8 at "flow_assign.zirk":26:5
    store_field %r78, %r82, off=24 !extra=0x80000018 at "flow_assign.zirk":26:5
    %r83 = global_addr 1 at "flow_assign.zirk":27:17
    %r84 = const_int  32 at "flow_assign.zirk":27:17
    %r85 = add        %r83, %r84 at "flow_assign.zirk":27:17
    %r86 = const_int  2 at "flow_assign.zirk":27:17
    %r87 = const_int  1 at "flow_assign.zirk":27:24
    %r88 = const_int  32 at "flow_assign.zirk":27:17
    %r89 = mul        %r87, %r88 at "flow_assign.zirk":27:17
    %r90 = add        %r85, %r89 at "flow_assign.zirk":27:17
    %r91 = global_addr 1 at "flow_assign.zirk":27:5
    %r92 = const_int  32 at "flow_assign.zirk":27:5
    %r93 = add        %r91, %r92 at "flow_assign.zirk":27:5
    %r94 = const_int  2 at "flow_assign.zirk":27:5
    %r95 = const_int  0 at "flow_assign.zirk":27:12
    %r96 = const_int  32 at "flow_assign.zirk":27:5
    %r97 = mul        %r95, %r96 at "flow_assign.zirk":27:5
    %r98 = add        %r93, %r97 at "flow_assign.zirk":27:5
    %r99 = alloca     32 at "flow_assign.zirk":27:5
    %r100 = load_field %r90, off=0 !extra=0x8 at "flow_assign.zirk":27:5
    store_field %r99, %r100, off=0 !extra=0x80000000 at "flow_assign.zirk":27:5
    %r101 = load_field %r90, off=8 !extra=0x8 at "flow_assign.zirk":27:5
    store_field %r99, %r101, off=8 !extra=0x80000008 at "flow_assign.zirk":27:5
    %r102 = load_field %r90, off=16 !extra=0x8 at "flow_assign.zirk":27:5
    store_field %r99, %r102, off=16 !extra=0x80000010 at "flow_assign.zirk":27:5
    %r103 = load_field %r90, off=24 !extra=0x8 at "flow_assign.zirk":27:5
    store_field %r99, %r103, off=24 !extra=0x80000018 at "flow_assign.zirk":27:5
    %r104 = string_copy %r99 at "flow_assign.zirk":27:5
    %r105 = load_field %r104, off=0 !extra=0x8 at "flow_assign.zirk":27:5
    store_field %r99, %r105, off=0 !extra=0x80000000 at "flow_assign.zirk":27:5
    %r106 = load_field %r104, off=8 !extra=0x8 at "flow_assign.zirk":27:5
    store_field %r99, %r106, off=8 !extra=0x80000008 at "flow_assign.zirk":27:5
    %r107 = load_field %r104, off=16 !extra=0x8 at "flow_assign.zirk":27:5
    store_field %r99, %r107, off=16 !extra=0x80000010 at "flow_assign.zirk":27:5
    string_drop %r98 at "flow_assign.zirk":27:5
    %r108 = load_field %r99, off=0 !extra=0x8 at "flow_assign.zirk":27:5
    store_field %r98, %r108, off=0 !extra=0x80000000 at "flow_assign.zirk":27:5
    %r109 = load_field %r99, off=8 !extra=0x8 at "flow_assign.zirk":27:5
    store_field %r98, %r109, off=8 !extra=0x80000008 at "flow_assign.zirk":27:5
    %r110 = load_field %r99, off=16 !extra=0x8 at "flow_assign.zirk":27:5
    store_field %r98, %r110, off=16 !extra=0x80000010 at "flow_assign.zirk":27:5
    %r111 = load_field %r99, off=24 !extra=0x8 at "flow_assign.zirk":27:5
    store_field %r98, %r111, off=24 !extra=0x80000018 at "flow_assign.zirk":27:5
    %r112 = alloca     96 at "flow_assign.zirk":28:5
    store      1, %r112 at "flow_assign.zirk":28:5
    %r113 = global_addr 1 at "flow_assign.zirk":29:9
    %r114 = load       1 at "flow_assign.zirk":29:5
    %r115 = alloca     96 at "flow_assign.zirk":29:5
    %r116 = load_field %r113, off=0 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r115, %r116, off=0 !extra=0x80000000 at "flow_assign.zirk":29:5
    %r117 = load_field %r113, off=8 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r115, %r117, off=8 !extra=0x80000008 at "flow_assign.zirk":29:5
    %r118 = load_field %r113, off=16 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r115, %r118, off=16 !extra=0x80000010 at "flow_assign.zirk":29:5
    %r119 = load_field %r113, off=24 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r115, %r119, off=24 !extra=0x80000018 at "flow_assign.zirk":29:5
    %r120 = load_field %r113, off=32 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r115, %r120, off=32 !extra=0x80000020 at "flow_assign.zirk":29:5
    %r121 = load_field %r113, off=40 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r115, %r121, off=40 !extra=0x80000028 at "flow_assign.zirk":29:5
    %r122 = load_field %r113, off=48 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r115, %r122, off=48 !extra=0x80000030 at "flow_assign.zirk":29:5
    %r123 = load_field %r113, off=56 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r115, %r123, off=56 !extra=0x80000038 at "flow_assign.zirk":29:5
    %r124 = load_field %r113, off=64 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r115, %r124, off=64 !extra=0x80000040 at "flow_assign.zirk":29:5
    %r125 = load_field %r113, off=72 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r115, %r125, off=72 !extra=0x80000048 at "flow_assign.zirk":29:5
    %r126 = load_field %r113, off=80 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r115, %r126, off=80 !extra=0x80000050 at "flow_assign.zirk":29:5
    %r127 = load_field %r113, off=88 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r115, %r127, off=88 !extra=0x80000058 at "flow_assign.zirk":29:5
    %r128 = string_copy %r115 at "flow_assign.zirk":29:5
    %r129 = load_field %r128, off=0 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r115, %r129, off=0 !extra=0x80000000 at "flow_assign.zirk":29:5
    %r130 = load_field %r128, off=8 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r115, %r130, off=8 !extra=0x80000008 at "flow_assign.zirk":29:5
    %r131 = load_field %r128, off=16 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r115, %r131, off=16 !extra=0x80000010 at "flow_assign.zirk":29:5
    %r132 = const_int  32 at "flow_assign.zirk":29:5
    %r133 = add        %r115, %r132 at "flow_assign.zirk":29:5
    %r134 = string_copy %r133 at "flow_assign.zirk":29:5
    %r135 = load_field %r134, off=0 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r133, %r135, off=0 !extra=0x80000000 at "flow_assign.zirk":29:5
    %r136 = load_field %r134, off=8 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r133, %r136, off=8 !extra=0x80000008 at "flow_assign.zirk":29:5
    %r137 = load_field %r134, off=16 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r133, %r137, off=16 !extra=0x80000010 at "flow_assign.zirk":29:5
    %r138 = const_int  32 at "flow_assign.zirk":29:5
    %r139 = add        %r133, %r138 at "flow_assign.zirk":29:5
    %r140 = string_copy %r139 at "flow_assign.zirk":29:5
    %r141 = load_field %r140, off=0 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r139, %r141, off=0 !extra=0x80000000 at "flow_assign.zirk":29:5
    %r142 = load_field %r140, off=8 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r139, %r142, off=8 !extra=0x80000008 at "flow_assign.zirk":29:5
    %r143 = load_field %r140, off=16 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r139, %r143, off=16 !extra=0x80000010 at "flow_assign.zirk":29:5
    string_drop %r114 at "flow_assign.zirk":29:5
    %r144 = const_int  32 at "flow_assign.zirk":29:5
    %r145 = add        %r114, %r144 at "flow_assign.zirk":29:5
    string_drop %r145 at "flow_assign.zirk":29:5
    %r146 = const_int  32 at "flow_assign.zirk":29:5
    %r147 = add        %r145, %r146 at "flow_assign.zirk":29:5
    string_drop %r147 at "flow_assign.zirk":29:5
    %r148 = load_field %r115, off=0 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r114, %r148, off=0 !extra=0x80000000 at "flow_assign.zirk":29:5
    %r149 = load_field %r115, off=8 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r114, %r149, off=8 !extra=0x80000008 at "flow_assign.zirk":29:5
    %r150 = load_field %r115, off=16 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r114, %r150, off=16 !extra=0x80000010 at "flow_assign.zirk":29:5
    %r151 = load_field %r115, off=24 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r114, %r151, off=24 !extra=0x80000018 at "flow_assign.zirk":29:5
    %r152 = load_field %r115, off=32 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r114, %r152, off=32 !extra=0x80000020 at "flow_assign.zirk":29:5
    %r153 = load_field %r115, off=40 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r114, %r153, off=40 !extra=0x80000028 at "flow_assign.zirk":29:5
    %r154 = load_field %r115, off=48 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r114, %r154, off=48 !extra=0x80000030 at "flow_assign.zirk":29:5
    %r155 = load_field %r115, off=56 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r114, %r155, off=56 !extra=0x80000038 at "flow_assign.zirk":29:5
    %r156 = load_field %r115, off=64 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r114, %r156, off=64 !extra=0x80000040 at "flow_assign.zirk":29:5
    %r157 = load_field %r115, off=72 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r114, %r157, off=72 !extra=0x80000048 at "flow_assign.zirk":29:5
    %r158 = load_field %r115, off=80 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r114, %r158, off=80 !extra=0x80000050 at "flow_assign.zirk":29:5
    %r159 = load_field %r115, off=88 !extra=0x8 at "flow_assign.zirk":29:5
    store_field %r114, %r159, off=88 !extra=0x80000058 at "flow_assign.zirk":29:5
    %r160 = const_str  "local" at "flow_assign.zirk":30:16
    %r161 = alloca     24 at "flow_assign.zirk":30:16
    store_field %r161, %r160, off=0 !extra=0x80000000 at "flow_assign.zirk":30:16
    %r162 = const_int  5 at "flow_assign.zirk":30:16
    store_field %r161, %r162, off=8 !extra=0x80000008 at "flow_assign.zirk":30:16
    %r163 = load       1 at "flow_assign.zirk":30:5
    %r164 = alloca     24 at "flow_assign.zirk":30:5
    %r165 = load_field %r161, off=0 !extra=0x8 at "flow_assign.zirk":30:5
    store_field %r164, %r165, off=0 !extra=0x80000000 at "flow_assign.zirk":30:5
    %r166 = load_field %r161, off=8 !extra=0x8 at "flow_assign.zirk":30:5
    store_field %r164, %r166, off=8 !extra=0x80000008 at "flow_assign.zirk":30:5
    %r167 = load_field %r161, off=16 !extra=0x8 at "flow_assign.zirk":30:5
    store_field %r164, %r167, off=16 !extra=0x80000010 at "flow_assign.zirk":30:5
    %r168 = string_copy %r164 at "flow_assign.zirk":30:5
    %r169 = load_field %r168, off=0 !extra=0x8 at "flow_assign.zirk":30:5
    store_field %r164, %r169, off=0 !extra=0x80000000 at "flow_assign.zirk":30:5
    %r170 = load_field %r168, off=8 !extra=0x8 at "flow_assign.zirk":30:5
    store_field %r164, %r170, off=8 !extra=0x80000008 at "flow_assign.zirk":30:5
    %r171 = load_field %r168, off=16 !extra=0x8 at "flow_assign.zirk":30:5
    store_field %r164, %r171, off=16 !extra=0x80000010 at "flow_assign.zirk":30:5
    string_drop %r163 at "flow_assign.zirk":30:5
    %r172 = load_field %r164, off=0 !extra=0x8 at "flow_assign.zirk":30:5
    store_field %r163, %r172, off=0 !extra=0x80000000 at "flow_assign.zirk":30:5
    %r173 = load_field %r164, off=8 !extra=0x8 at "flow_assign.zirk":30:5
    store_field %r163, %r173, off=8 !extra=0x80000008 at "flow_assign.zirk":30:5
    %r174 = load_field %r164, off=16 !extra=0x8 at "flow_assign.zirk":30:5
    store_field %r163, %r174, off=16 !extra=0x80000010 at "flow_assign.zirk":30:5
    %r175 = load       1 at "flow_assign.zirk":31:10
    %r176 = const_int  32 at "flow_assign.zirk":31:10
    %r177 = add        %r175, %r176 at "flow_assign.zirk":31:10
    %r178 = const_int  2 at "flow_assign.zirk":31:10
    %r179 = const_int  1 at "flow_assign.zirk":31:16
    %r180 = const_int  32 at "flow_assign.zirk":31:10
    %r181 = mul        %r179, %r180 at "flow_assign.zirk":31:10
    %r182 = add        %r177, %r181 at "flow_assign.zirk":31:10
    %r183 = const_str  "put" at "flow_assign.zirk":31:23
    %r184 = alloca     24 at "flow_assign.zirk":31:23
    store_field %r184, %r183, off=0 !extra=0x80000000 at "flow_assign.zirk":31:23
    %r185 = const_int  3 at "flow_assign.zirk":31:23
    store_field %r184, %r185, off=8 !extra=0x80000008 at "flow_assign.zirk":31:23
    %r186 = const_int  4 at "flow_assign.zirk":31:30
    arg        %r184, 0 at "flow_assign.zirk":31:20
    arg        %r186, 1 at "flow_assign.zirk":31:20
    %r187 = call       @mk, argc=2 at "flow_assign.zirk":31:20
    %r188 = alloca     32 at "flow_assign.zirk":31:20
    %r189 = load_field %r187, off=0 !extra=0x8 at "flow_assign.zirk":31:20
    store_field %r188, %r189, off=0 !extra=0x80000000 at "flow_assign.zirk":31:20
    %r190 = load_field %r187, off=8 !extra=0x8 at "flow_assign.zirk":31:20
    store_field %r188, %r190, off=8 !extra=0x80000008 at "flow_assign.zirk":31:20
    %r191 = load_field %r187, off=16 !extra=0x8 at "flow_assign.zirk":31:20
    store_field %r188, %r191, off=16 !extra=0x80000010 at "flow_assign.zirk":31:20
    %r192 = load_field %r187, off=24 !extra=0x8 at "flow_assign.zirk":31:20
    store_field %r188, %r192, off=24 !extra=0x80000018 at "flow_assign.zirk":31:20
    arg        %r182, 0 at "flow_assign.zirk":31:5
    arg        %r188, 1 at "flow_assign.zirk":31:5
    call       @put, argc=2 at "flow_assign.zirk":31:5
    %r193 = const_int  0 at "flow_assign.zirk":31:5
    string_drop %r188 at "flow_assign.zirk":31:5
    %r194 = alloca     96 at "flow_assign.zirk":32:5
    store      2, %r194 at "flow_assign.zirk":32:5
    %r195 = load       2 at "flow_assign.zirk":33:10
    %r196 = const_int  3 at "flow_assign.zirk":33:10
    %r197 = alloca     16 at "flow_assign.zirk":33:10
    store_field %r197, %r195, off=0 !extra=0x80000000 at "flow_assign.zirk":33:10
    store_field %r197, %r196, off=8 !extra=0x80000008 at "flow_assign.zirk":33:10
    arg        %r197, 0 at "flow_assign.zirk":33:5
    call       @fill, argc=1 at "flow_assign.zirk":33:5
    %r198 = const_int  0 at "flow_assign.zirk":33:5
    %r199 = alloca     96 at "flow_assign.zirk":34:5
    store      3, %r199 at "flow_assign.zirk":34:5
    %r200 = load       2 at "flow_assign.zirk":34:14
    %r201 = load_field %r200, off=0 !extra=0x8 at "flow_assign.zirk":34:5
    store_field %r199, %r201, off=0 !extra=0x80000000 at "flow_assign.zirk":34:5
    %r202 = load_field %r200, off=8 !extra=0x8 at "flow_assign.zirk":34:5
    store_field %r199, %r202, off=8 !extra=0x80000008 at "flow_assign.zirk":34:5
    %r203 = load_field %r200, off=16 !extra=0x8 at "flow_assign.zirk":34:5
    store_field %r199, %r203, off=16 !extra=0x80000010 at "flow_assign.zirk":34:5
    %r204 = load_field %r200, off=24 !extra=0x8 at "flow_assign.zirk":34:5
    store_field %r199, %r204, off=24 !extra=0x80000018 at "flow_assign.zirk":34:5
    %r205 = load_field %r200, off=32 !extra=0x8 at "flow_assign.zirk":34:5
    store_field %r199, %r205, off=32 !extra=0x80000020 at "flow_assign.zirk":34:5
    %r206 = load_field %r200, off=40 !extra=0x8 at "flow_assign.zirk":34:5
    store_field %r199, %r206, off=40 !extra=0x80000028 at "flow_assign.zirk":34:5
    %r207 = load_field %r200, off=48 !extra=0x8 at "flow_assign.zirk":34:5
    store_field %r199, %r207, off=48 !extra=0x80000030 at "flow_assign.zirk":34:5
    %r208 = load_field %r200, off=56 !extra=0x8 at "flow_assign.zirk":34:5
    store_field %r199, %r208, off=56 !extra=0x80000038 at "flow_assign.zirk":34:5
    %r209 = load_field %r200, off=64 !extra=0x8 at "flow_assign.zirk":34:5
    store_field %r199, %r209, off=64 !extra=0x80000040 at "flow_assign.zirk":34:5
    %r210 = load_field %r200, off=72 !extra=0x8 at "flow_assign.zirk":34:5
    store_field %r199, %r210, off=72 !extra=0x80000048 at "flow_assign.zirk":34:5
    %r211 = load_field %r200, off=80 !extra=0x8 at "flow_assign.zirk":34:5
    store_field %r199, %r211, off=80 !extra=0x80000050 at "flow_assign.zirk":34:5
    %r212 = load_field %r200, off=88 !extra=0x8 at "flow_assign.zirk":34:5
    store_field %r199, %r212, off=88 !extra=0x80000058 at "flow_assign.zirk":34:5
    %r213 = string_copy %r199 at "flow_assign.zirk":34:5
    %r214 = load_field %r213, off=0 !extra=0x8 at "flow_assign.zirk":34:5
    store_field %r199, %r214, off=0 !extra=0x80000000 at "flow_assign.zirk":34:5
    %r215 = load_field %r213, off=8 !extra=0x8 at "flow_assign.zirk":34:5
    store_field %r199, %r215, off=8 !extra=0x80000008 at "flow_assign.zirk":34:5
    %r216 = load_field %r213, off=16 !extra=0x8 at "flow_assign.zirk":34:5
    store_field %r199, %r216, off=16 !extra=0x80000010 at "flow_assign.zirk":34:5
    %r217 = const_int  32 at "flow_assign.zirk":34:5
    %r218 = add        %r199, %r217 at "flow_assign.zirk":34:5
    %r219 = string_copy %r218 at "flow_assign.zirk":34:5
    %r220 = load_field %r219, off=0 !extra=0x8 at "flow_assign.zirk":34:5
    store_field %r218, %r220, off=0 !extra=0x80000000 at "flow_assign.zirk":34:5
    %r221 = load_field %r219, off=8 !extra=0x8 at "flow_assign.zirk":34:5
    store_field %r218, %r221, off=8 !extra=0x80000008 at "flow_assign.zirk":34:5
    %r222 = load_field %r219, off=16 !extra=0x8 at "flow_assign.zirk":34:5
    store_field %r218, %r222, off=16 !extra=0x80000010 at "flow_assign.zirk":34:5
    %r223 = const_int  64 at "flow_assign.zirk":34:5
    %r224 = add        %r199, %r223 at "flow_assign.zirk":34:5
    %r225 = string_copy %r224 at "flow_assign.zirk":34:5
    %r226 = load_field %r225, off=0 !extra=0x8 at "flow_assign.zirk":34:5
    store_field %r224, %r226, off=0 !extra=0x80000000 at "flow_assign.zirk":34:5
    %r227 = load_field %r225, off=8 !extra=0x8 at "flow_assign.zirk":34:5
    store_field %r224, %r227, off=8 !extra=0x80000008 at "flow_assign.zirk":34:5
    %r228 = load_field %r225, off=16 !extra=0x8 at "flow_assign.zirk":34:5
    store_field %r224, %r228, off=16 !extra=0x80000010 at "flow_assign.zirk":34:5
    %r229 = const_str  "changed" at "flow_assign.zirk":35:18
    %r230 = alloca     24 at "flow_assign.zirk":35:18
    store_field %r230, %r229, off=0 !extra=0x80000000 at "flow_assign.zirk":35:18
    %r231 = const_int  7 at "flow_assign.zirk":35:18
    store_field %r230, %r231, off=8 !extra=0x80000008 at "flow_assign.zirk":35:18
    %r232 = load       3 at "flow_assign.zirk":35:5
    %r233 = const_int  3 at "flow_assign.zirk":35:5
    %r234 = const_int  2 at "flow_assign.zirk":35:8
    %r235 = const_int  32 at "flow_assign.zirk":35:5
    %r236 = mul        %r234, %r235 at "flow_assign.zirk":35:5
    %r237 = add        %r232, %r236 at "flow_assign.zirk":35:5
    %r238 = alloca     24 at "flow_assign.zirk":35:5
    %r239 = load_field %r230, off=0 !extra=0x8 at "flow_assign.zirk":35:5
    store_field %r238, %r239, off=0 !extra=0x80000000 at "flow_assign.zirk":35:5
    %r240 = load_field %r230, off=8 !extra=0x8 at "flow_assign.zirk":35:5
    store_field %r238, %r240, off=8 !extra=0x80000008 at "flow_assign.zirk":35:5
    %r241 = load_field %r230, off=16 !extra=0x8 at "flow_assign.zirk":35:5
    store_field %r238, %r241, off=16 !extra=0x80000010 at "flow_assign.zirk":35:5
    %r242 = string_copy %r238 at "flow_assign.zirk":35:5
    %r243 = load_field %r242, off=0 !extra=0x8 at "flow_assign.zirk":35:5
    store_field %r238, %r243, off=0 !extra=0x80000000 at "flow_assign.zirk":35:5
    %r244 = load_field %r242, off=8 !extra=0x8 at "flow_assign.zirk":35:5
    store_field %r238, %r244, off=8 !extra=0x80000008 at "flow_assign.zirk":35:5
    %r245 = load_field %r242, off=16 !extra=0x8 at "flow_assign.zirk":35:5
    store_field %r238, %r245, off=16 !extra=0x80000010 at "flow_assign.zirk":35:5
    string_drop %r237 at "flow_assign.zirk":35:5
    %r246 = load_field %r238, off=0 !extra=0x8 at "flow_assign.zirk":35:5
    store_field %r237, %r246, off=0 !extra=0x80000000 at "flow_assign.zirk":35:5
    %r247 = load_field %r238, off=8 !extra=0x8 at "flow_assign.zirk":35:5
    store_field %r237, %r247, off=8 !extra=0x80000008 at "flow_assign.zirk":35:5
    %r248 = load_field %r238, off=16 !extra=0x8 at "flow_assign.zirk":35:5
    store_field %r237, %r248, off=16 !extra=0x80000010 at "flow_assign.zirk":35:5
    %r249 = global_addr 0 at "flow_assign.zirk":36:10
    arg        %r249, 0 at "flow_assign.zirk":36:5
    call       @show, argc=1 at "flow_assign.zirk":36:5
    %r250 = const_int  0 at "flow_assign.zirk":36:5
    %r251 = global_addr 1 at "flow_assign.zirk":36:25
    arg        %r251, 0 at "flow_assign.zirk":36:20
    call       @show, argc=1 at "flow_assign.zirk":36:20
    %r252 = const_int  0 at "flow_assign.zirk":36:20
    %r253 = global_addr 1 at "flow_assign.zirk":36:42
    %r254 = const_int  32 at "flow_assign.zirk":36:42
    %r255 = add        %r253, %r254 at "flow_assign.zirk":36:42
    %r256 = const_int  2 at "flow_assign.zirk":36:42
    %r257 = const_int  0 at "flow_assign.zirk":36:49
    %r258 = const_int  32 at "flow_assign.zirk":36:42
    %r259 = mul        %r257, %r258 at "flow_assign.zirk":36:42
    %r260 = add        %r255, %r259 at "flow_assign.zirk":36:42
    arg        %r260, 0 at "flow_assign.zirk":36:37
    call       @show, argc=1 at "flow_assign.zirk":36:37
    %r261 = const_int  0 at "flow_assign.zirk":36:37
    %r262 = load       1 at "flow_assign.zirk":36:64
    arg        %r262, 0 at "flow_assign.zirk":36:59
    call       @show, argc=1 at "flow_assign.zirk":36:59
    %r263 = const_int  0 at "flow_assign.zirk":36:59
    %r264 = load       1 at "flow_assign.zirk":36:80
    %r265 = const_int  32 at "flow_assign.zirk":36:80
    %r266 = add        %r264, %r265 at "flow_assign.zirk":36:80
    %r267 = const_int  2 at "flow_assign.zirk":36:80
    %r268 = const_int  1 at "flow_assign.zirk":36:86
    %r269 = const_int  32 at "flow_assign.zirk":36:80
    %r270 = mul        %r268, %r269 at "flow_assign.zirk":36:80
    %r271 = add        %r266, %r270 at "flow_assign.zirk":36:80
    arg        %r271, 0 at "flow_assign.zirk":36:75
    call       @show, argc=1 at "flow_assign.zirk":36:75
    %r272 = const_int  0 at "flow_assign.zirk":36:75
    %r273 = load       2 at "flow_assign.zirk":36:101
    %r274 = const_int  3 at "flow_assign.zirk":36:101
    %r275 = const_int  2 at "flow_assign.zirk":36:104
    %r276 = const_int  32 at "flow_assign.zirk":36:101
    %r277 = mul        %r275, %r276 at "flow_assign.zirk":36:101
    %r278 = add        %r273, %r277 at "flow_assign.zirk":36:101
    arg        %r278, 0 at "flow_assign.zirk":36:96
    call       @show, argc=1 at "flow_assign.zirk":36:96
    %r279 = const_int  0 at "flow_assign.zirk":36:96
    %r280 = load       3 at "flow_assign.zirk":36:119
    %r281 = const_int  3 at "flow_assign.zirk":36:119
    %r282 = const_int  2 at "flow_assign.zirk":36:122
    %r283 = const_int  32 at "flow_assign.zirk":36:119
    %r284 = mul        %r282, %r283 at "flow_assign.zirk":36:119
    %r285 = add        %r280, %r284 at "flow_assign.zirk":36:119
    arg        %r285, 0 at "flow_assign.zirk":36:114
    call       @show, argc=1 at "flow_assign.zirk":36:114
    %r286 = const_int  0 at "flow_assign.zirk":36:114
    %r287 = const_str  "%lld %lld\n" at "flow_assign.zirk":37:12
    %r288 = load       1 at "flow_assign.zirk":37:27
    %r289 = const_int  32 at "flow_assign.zirk":37:27
    %r290 = add        %r288, %r289 at "flow_assign.zirk":37:27
    %r291 = const_int  2 at "flow_assign.zirk":37:27
    %r292 = const_int  1 at "flow_assign.zirk":37:33
    %r293 = const_int  32 at "flow_assign.zirk":37:27
    %r294 = mul        %r292, %r293 at "flow_assign.zirk":37:27
    %r295 = add        %r290, %r294 at "flow_assign.zirk":37:27
    %r296 = const_int  24 at "flow_assign.zirk":37:27
    %r297 = add        %r295, %r296 at "flow_assign.zirk":37:27
    %r298 = load_ptr   %r297 !extra=0x8 at "flow_assign.zirk":37:27
    %r299 = load       3 at "flow_assign.zirk":37:41
    %r300 = const_int  3 at "flow_assign.zirk":37:41
    %r301 = const_int  1 at "flow_assign.zirk":37:44
    %r302 = const_int  32 at "flow_assign.zirk":37:41
    %r303 = mul        %r301, %r302 at "flow_assign.zirk":37:41
    %r304 = add        %r299, %r303 at "flow_assign.zirk":37:41
    %r305 = const_int  24 at "flow_assign.zirk":37:41
    %r306 = add        %r304, %r305 at "flow_assign.zirk":37:41
    %r307 = load_ptr   %r306 !extra=0x8 at "flow_assign.zirk":37:41
    arg        %r287, 0 at "flow_assign.zirk":37:5
    arg        %r298, 1 at "flow_assign.zirk":37:5
    arg        %r307, 2 at "flow_assign.zirk":37:5
    %r308 = call       @printf, argc=3 at "flow_assign.zirk":37:5
    %r309 = cast       %r308 !extra=0x404 at "flow_assign.zirk":37:5
    %r310 = const_str  "" at "flow_assign.zirk":38:13
    %r311 = alloca     24 at "flow_assign.zirk":38:13
    store_field %r311, %r310, off=0 !extra=0x80000000 at "flow_assign.zirk":38:13
    %r312 = const_int  0 at "flow_assign.zirk":38:13
    store_field %r311, %r312, off=8 !extra=0x80000008 at "flow_assign.zirk":38:13
    %r313 = const_int  0 at "flow_assign.zirk":38:17
    arg        %r311, 0 at "flow_assign.zirk":38:10
    arg        %r313, 1 at "flow_assign.zirk":38:10
    %r314 = call       @mk, argc=2 at "flow_assign.zirk":38:10
    %r315 = alloca     32 at "flow_assign.zirk":38:10
    %r316 = load_field %r314, off=0 !extra=0x8 at "flow_assign.zirk":38:10
    store_field %r315, %r316, off=0 !extra=0x80000000 at "flow_assign.zirk":38:10
    %r317 = load_field %r314, off=8 !extra=0x8 at "flow_assign.zirk":38:10
    store_field %r315, %r317, off=8 !extra=0x80000008 at "flow_assign.zirk":38:10
    %r318 = load_field %r314, off=16 !extra=0x8 at "flow_assign.zirk":38:10
    store_field %r315, %r318, off=16 !extra=0x80000010 at "flow_assign.zirk":38:10
    %r319 = load_field %r314, off=24 !extra=0x8 at "flow_assign.zirk":38:10
    store_field %r315, %r319, off=24 !extra=0x80000018 at "flow_assign.zirk":38:10
    %r320 = global_addr 0 at "flow_assign.zirk":38:5
    string_drop %r320 at "flow_assign.zirk":38:5
    %r321 = load_field %r315, off=0 !extra=0x8 at "flow_assign.zirk":38:5
    store_field %r320, %r321, off=0 !extra=0x80000000 at "flow_assign.zirk":38:5
    %r322 = load_field %r315, off=8 !extra=0x8 at "flow_assign.zirk":38:5
    store_field %r320, %r322, off=8 !extra=0x80000008 at "flow_assign.zirk":38:5
    %r323 = load_field %r315, off=16 !extra=0x8 at "flow_assign.zirk":38:5
    store_field %r320, %r323, off=16 !extra=0x80000010 at "flow_assign.zirk":38:5
    %r324 = load_field %r315, off=24 !extra=0x8 at "flow_assign.zirk":38:5
    store_field %r320, %r324, off=24 !extra=0x80000018 at "flow_assign.zirk":38:5
    %r325 = alloca     96 at "flow_assign.zirk":39:10
    %r326 = const_str  str[13] at "flow_assign.zirk":39:20
    %r327 = alloca     24 at "flow_assign.zirk":39:20
    store_field %r327, %r326, off=0 !extra=0x80000000 at "flow_assign.zirk":39:20
    %r328 = const_int  0 at "flow_assign.zirk":39:20
    store_field %r327, %r328, off=8 !extra=0x80000008 at "flow_assign.zirk":39:20
    %r329 = const_int  0 at "flow_assign.zirk":39:24
    arg        %r327, 0 at "flow_assign.zirk":39:17
    arg        %r329, 1 at "flow_assign.zirk":39:17
    %r330 = call       @mk, argc=2 at "flow_assign.zirk":39:17
    %r331 = alloca     32 at "flow_assign.zirk":39:17
    %r332 = load_field %r330, off=0 !extra=0x8 at "flow_assign.zirk":39:17
    store_field %r331, %r332, off=0 !extra=0x80000000 at "flow_assign.zirk":39:17
    %r333 = load_field %r330, off=8 !extra=0x8 at "flow_assign.zirk":39:17
    store_field %r331, %r333, off=8 !extra=0x80000008 at "flow_assign.zirk":39:17
    %r334 = load_field %r330, off=16 !extra=0x8 at "flow_assign.zirk":39:17
    store_field %r331, %r334, off=16 !extra=0x80000010 at "flow_assign.zirk":39:17
    %r335 = load_field %r330, off=24 !extra=0x8 at "flow_assign.zirk":39:17
    store_field %r331, %r335, off=24 !extra=0x80000018 at "flow_assign.zirk":39:17
    %r336 = load_field %r331, off=0 !extra=0x8 at "flow_assign.zirk":39:10
    store_field %r325, %r336, off=0 !extra=0x80000000 at "flow_assign.zirk":39:10
    %r337 = load_field %r331, off=8 !extra=0x8 at "flow_assign.zirk":39:10
    store_field %r325, %r337, off=8 !extra=0x80000008 at "flow_assign.zirk":39:10
    %r338 = load_field %r331, off=16 !extra=0x8 at "flow_assign.zirk":39:10
    store_field %r325, %r338, off=16 !extra=0x80000010 at "flow_assign.zirk":39:10
    %r339 = load_field %r331, off=24 !extra=0x8 at "flow_assign.zirk":39:10
    store_field %r325, %r339, off=24 !extra=0x80000018 at "flow_assign.zirk":39:10
    %r340 = alloca     64 at "flow_assign.zirk":39:33
    %r341 = const_str  str[14] at "flow_assign.zirk":39:37
    %r342 = alloca     24 at "flow_assign.zirk":39:37
    store_field %r342, %r341, off=0 !extra=0x80000000 at "flow_assign.zirk":39:37
    %r343 = const_int  0 at "flow_assign.zirk":39:37
    store_field %r342, %r343, off=8 !extra=0x80000008 at "flow_assign.zirk":39:37
    %r344 = const_int  0 at "flow_assign.zirk":39:41
    arg        %r342, 0 at "flow_assign.zirk":39:34
    arg        %r344, 1 at "flow_assign.zirk":39:34
    %r345 = call       @mk, argc=2 at "flow_assign.zirk":39:34
    %r346 = alloca     32 at "flow_assign.zirk":39:34
    %r347 = load_field %r345, off=0 !extra=0x8 at "flow_assign.zirk":39:34
    store_field %r346, %r347, off=0 !extra=0x80000000 at "flow_assign.zirk":39:34
    %r348 = load_field %r345, off=8 !extra=0x8 at "flow_assign.zirk":39:34
    store_field %r346, %r348, off=8 !extra=0x80000008 at "flow_assign.zirk":39:34
    %r349 = load_field %r345, off=16 !extra=0x8 at "flow_assign.zirk":39:34
    store_field %r346, %r349, off=16 !extra=0x80000010 at "flow_assign.zirk":39:34
    %r350 = load_field %r345, off=24 !extra=0x8 at "flow_assign.zirk":39:34
    store_field %r346, %r350, off=24 !extra=0x80000018 at "flow_assign.zirk":39:34
    %r351 = load_field %r346, off=0 !extra=0x8 at "flow_assign.zirk":39:34
    store_field %r340, %r351, off=0 !extra=0x80000000 at "flow_assign.zirk":39:34
    %r352 = load_field %r346, off=8 !extra=0x8 at "flow_assign.zirk":39:34
    store_field %r340, %r352, off=8 !extra=0x80000008 at "flow_assign.zirk":39:34
    %r353 = load_field %r346, off=16 !extra=0x8 at "flow_assign.zirk":39:34
    store_field %r340, %r353, off=16 !extra=0x80000010 at "flow_assign.zirk":39:34
    %r354 = load_field %r346, off=24 !extra=0x8 at "flow_assign.zirk":39:34
    store_field %r340, %r354, off=24 !extra=0x80000018 at "flow_assign.zirk":39:34
    %r355 = const_str  str[15] at "flow_assign.zirk":39:48
    %r356 = alloca     24 at "flow_assign.zirk":39:48
    store_field %r356, %r355, off=0 !extra=0x80000000 at "flow_assign.zirk":39:48
    %r357 = const_int  0 at "flow_assign.zirk":39:48
    store_field %r356, %r357, off=8 !extra=0x80000008 at "flow_assign.zirk":39:48
    %r358 = const_int  0 at "flow_assign.zirk":39:52
    arg        %r356, 0 at "flow_assign.zirk":39:45
    arg        %r358, 1 at "flow_assign.zirk":39:45
    %r359 = call       @mk, argc=2 at "flow_assign.zirk":39:45
    %r360 = alloca     32 at "flow_assign.zirk":39:45
    %r361 = load_field %r359, off=0 !extra=0x8 at "flow_assign.zirk":39:45
    store_field %r360, %r361, off=0 !extra=0x80000000 at "flow_assign.zirk":39:45
    %r362 = load_field %r359, off=8 !extra=0x8 at "flow_assign.zirk":39:45
    store_field %r360, %r362, off=8 !extra=0x80000008 at "flow_assign.zirk":39:45
    %r363 = load_field %r359, off=16 !extra=0x8 at "flow_assign.zirk":39:45
    store_field %r360, %r363, off=16 !extra=0x80000010 at "flow_assign.zirk":39:45
    %r364 = load_field %r359, off=24 !extra=0x8 at "flow_assign.zirk":39:45
    store_field %r360, %r364, off=24 !extra=0x80000018 at "flow_assign.zirk":39:45
    %r365 = const_int  32 at "flow_assign.zirk":39:45
    %r366 = add        %r340, %r365 at "flow_assign.zirk":39:45
    %r367 = load_field %r360, off=0 !extra=0x8 at "flow_assign.zirk":39:45
    store_field %r366, %r367, off=0 !extra=0x80000000 at "flow_assign.zirk":39:45
    %r368 = load_field %r360, off=8 !extra=0x8 at "flow_assign.zirk":39:45
    store_field %r366, %r368, off=8 !extra=0x80000008 at "flow_assign.zirk":39:45
    %r369 = load_field %r360, off=16 !extra=0x8 at "flow_assign.zirk":39:45
    store_field %r366, %r369, off=16 !extra=0x80000010 at "flow_assign.zirk":39:45
    %r370 = load_field %r360, off=24 !extra=0x8 at "flow_assign.zirk":39:45
    store_field %r366, %r370, off=24 !extra=0x80000018 at "flow_assign.zirk":39:45
    %r371 = const_int  32 at "flow_assign.zirk":39:10
    %r372 = add        %r325, %r371 at "flow_assign.zirk":39:10
    %r373 = load_field %r340, off=0 !extra=0x8 at "flow_assign.zirk":39:10
    store_field %r372, %r373, off=0 !extra=0x80000000 at "flow_assign.zirk":39:10
    %r374 = load_field %r340, off=8 !extra=0x8 at "flow_assign.zirk":39:10
    store_field %r372, %r374, off=8 !extra=0x80000008 at "flow_assign.zirk":39:10
    %r375 = load_field %r340, off=16 !extra=0x8 at "flow_assign.zirk":39:10
    store_field %r372, %r375, off=16 !extra=0x80000010 at "flow_assign.zirk":39:10
    %r376 = load_field %r340, off=24 !extra=0x8 at "flow_assign.zirk":39:10
    store_field %r372, %r376, off=24 !extra=0x80000018 at "flow_assign.zirk":39:10
    %r377 = load_field %r340, off=32 !extra=0x8 at "flow_assign.zirk":39:10
    store_field %r372, %r377, off=32 !extra=0x80000020 at "flow_assign.zirk":39:10
    %r378 = load_field %r340, off=40 !extra=0x8 at "flow_assign.zirk":39:10
    store_field %r372, %r378, off=40 !extra=0x80000028 at "flow_assign.zirk":39:10
    %r379 = load_field %r340, off=48 !extra=0x8 at "flow_assign.zirk":39:10
    store_field %r372, %r379, off=48 !extra=0x80000030 at "flow_assign.zirk":39:10
    %r380 = load_field %r340, off=56 !extra=0x8 at "flow_assign.zirk":39:10
    store_field %r372, %r380, off=56 !extra=0x80000038 at "flow_assign.zirk":39:10
    %r381 = global_addr 1 at "flow_assign.zirk":39:5
    string_drop %r381 at "flow_assign.zirk":39:5
    %r382 = const_int  32 at "flow_assign.zirk":39:5
    %r383 = add        %r381, %r382 at "flow_assign.zirk":39:5
    string_drop %r383 at "flow_assign.zirk":39:5
    %r384 = const_int  32 at "flow_assign.zirk":39:5
    %r385 = add        %r383, %r384 at "flow_assign.zirk":39:5
    string_drop %r385 at "flow_assign.zirk":39:5
    %r386 = load_field %r325, off=0 !extra=0x8 at "flow_assign.zirk":39:5
    store_field %r381, %r386, off=0 !extra=0x80000000 at "flow_assign.zirk":39:5
    %r387 = load_field %r325, off=8 !extra=0x8 at "flow_assign.zirk":39:5
    store_field %r381, %r387, off=8 !extra=0x80000008 at "flow_assign.zirk":39:5
    %r388 = load_field %r325, off=16 !extra=0x8 at "flow_assign.zirk":39:5
    store_field %r381, %r388, off=16 !extra=0x80000010 at "flow_assign.zirk":39:5
    %r389 = load_field %r325, off=24 !extra=0x8 at "flow_assign.zirk":39:5
    store_field %r381, %r389, off=24 !extra=0x80000018 at "flow_assign.zirk":39:5
    %r390 = load_field %r325, off=32 !extra=0x8 at "flow_assign.zirk":39:5
    store_field %r381, %r390, off=32 !extra=0x80000020 at "flow_assign.zirk":39:5
    %r391 = load_field %r325, off=40 !extra=0x8 at "flow_assign.zirk":39:5
    store_field %r381, %r391, off=40 !extra=0x80000028 at "flow_assign.zirk":39:5
    %r392 = load_field %r325, off=48 !extra=0x8 at "flow_assign.zirk":39:5
    store_field %r381, %r392, off=48 !extra=0x80000030 at "flow_assign.zirk":39:5
    %r393 = load_field %r325, off=56 !extra=0x8 at "flow_assign.zirk":39:5
    store_field %r381, %r393, off=56 !extra=0x80000038 at "flow_assign.zirk":39:5
    %r394 = load_field %r325, off=64 !extra=0x8 at "flow_assign.zirk":39:5
    store_field %r381, %r394, off=64 !extra=0x80000040 at "flow_assign.zirk":39:5
    %r395 = load_field %r325, off=72 !extra=0x8 at "flow_assign.zirk":39:5
    store_field %r381, %r395, off=72 !extra=0x80000048 at "flow_assign.zirk":39:5
    %r396 = load_field %r325, off=80 !extra=0x8 at "flow_assign.zirk":39:5
    store_field %r381, %r396, off=80 !extra=0x80000050 at "flow_assign.zirk":39:5
    %r397 = load_field %r325, off=88 !extra=0x8 at "flow_assign.zirk":39:5
    store_field %r381, %r397, off=88 !extra=0x80000058 at "flow_assign.zirk":39:5
    %r398 = const_int  0 at "flow_assign.zirk":40:12
    %r399 = load       3 at "flow_assign.zirk":40:5
    string_drop %r399 at "flow_assign.zirk":40:5
    %r400 = const_int  32 at "flow_assign.zirk":40:5
    %r401 = add        %r399, %r400 at "flow_assign.zirk":40:5
    string_drop %r401 at "flow_assign.zirk":40:5
    %r402 = const_int  64 at "flow_assign.zirk":40:5
    %r403 = add        %r399, %r402 at "flow_assign.zirk":40:5
    string_drop %r403 at "flow_assign.zirk":40:5
    %r404 = load       2 at "flow_assign.zirk":40:5
    string_drop %r404 at "flow_assign.zirk":40:5
    %r405 = const_int  32 at "flow_assign.zirk":40:5
    %r406 = add        %r404, %r405 at "flow_assign.zirk":40:5
    string_drop %r406 at "flow_assign.zirk":40:5
    %r407 = const_int  64 at "flow_assign.zirk":40:5
    %r408 = add        %r404, %r407 at "flow_assign.zirk":40:5
    string_drop %r408 at "flow_assign.zirk":40:5
    %r409 = load       1 at "flow_assign.zirk":40:5
    string_drop %r409 at "flow_assign.zirk":40:5
    %r410 = const_int  32 at "flow_assign.zirk":40:5
    %r411 = add        %r409, %r410 at "flow_assign.zirk":40:5
    string_drop %r411 at "flow_assign.zirk":40:5
    %r412 = const_int  32 at "flow_assign.zirk":40:5
    %r413 = add        %r411, %r412 at "flow_assign.zirk":40:5
    string_drop %r413 at "flow_assign.zirk":40:5
    ret        %r398 at "flow_assign.zirk":40:5

