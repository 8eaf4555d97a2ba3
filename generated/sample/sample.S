# The bundled sample title: a small guest program whose translated functions live in sample_title.cpp.
# Every change here must be mirrored there, instruction by instruction.
    .set noreorder
    .set noat
    .text
    .globl header
header:                          # 0x100000
    .ascii "KIVO"
    .word 2

    .globl _start
_start:                          # 0x100008
    lui   $sp, 0x01F0            # 0x100008
    addiu $sp, $sp, -16          # 0x10000C
    lui   $gp, %hi(data)         # 0x100010
    addiu $gp, $gp, %lo(data)    # 0x100014
    jal   sample_main            # 0x100018
    nop                          # 0x10001C
    sw    $v0, 32($gp)           # 0x100020  the checksum
    lw    $t9, 40($gp)           # 0x100024  a guest switch: jump to code that was never translated
    beq   $t9, $zero, kernel     # 0x100028
    nop                          # 0x10002C
    lui   $t9, 0x0010            # 0x100030
    ori   $t9, $t9, 0x0800       # 0x100034
    jalr  $t9                    # 0x100038
    nop                          # 0x10003C
kernel:                          # 0x100040  a worker thread hands its result over with a semaphore
    addiu $a0, $gp, 96           # 0x100040
    li    $v1, 64                # 0x100044  CreateSema
    syscall                      # 0x100048
    sw    $v0, 48($gp)           # 0x10004C
    move  $s0, $v0               # 0x100050
    addiu $a0, $gp, 120          # 0x100054
    li    $v1, 32                # 0x100058  CreateThread
    syscall                      # 0x10005C
    sw    $v0, 52($gp)           # 0x100060
    move  $s1, $v0               # 0x100064
    move  $a0, $s1               # 0x100068
    move  $a1, $zero             # 0x10006C
    li    $v1, 34                # 0x100070  StartThread
    syscall                      # 0x100074
    move  $a0, $s0               # 0x100078
    li    $v1, 68                # 0x10007C  WaitSema
    syscall                      # 0x100080
    li    $a0, 2                 # 0x100084  vblank start
    lui   $a1, %hi(vblank_handler)# 0x100088
    addiu $a1, $a1, %lo(vblank_handler)# 0x10008C
    move  $a2, $zero             # 0x100090
    move  $a3, $zero             # 0x100094
    li    $v1, 16                # 0x100098  AddIntcHandler
    syscall                      # 0x10009C
    li    $a0, 2                 # 0x1000A0
    li    $v1, 20                # 0x1000A4  EnableIntc
    syscall                      # 0x1000A8
    li    $a0, 100               # 0x1000AC  ticks
    lui   $a1, %hi(alarm_handler)# 0x1000B0
    addiu $a1, $a1, %lo(alarm_handler)# 0x1000B4
    move  $a2, $zero             # 0x1000B8
    li    $v1, 24                # 0x1000BC  SetAlarm
    syscall                      # 0x1000C0
    move  $s2, $zero             # 0x1000C4
vsync_loop:                      # 0x1000C8  wait for three vblanks
    sw    $zero, 80($gp)         # 0x1000C8
    addiu $a0, $gp, 80           # 0x1000CC
    addiu $a1, $gp, 88           # 0x1000D0
    li    $v1, 115               # 0x1000D4  SetVSyncFlag
    syscall                      # 0x1000D8
vsync_wait:                      # 0x1000DC
    lw    $t0, 80($gp)           # 0x1000DC
    beq   $t0, $zero, vsync_wait # 0x1000E0
    nop                          # 0x1000E4
    addiu $s2, $s2, 1            # 0x1000E8
    sw    $s2, 56($gp)           # 0x1000EC
    li    $t1, 3                 # 0x1000F0
    bne   $s2, $t1, vsync_loop   # 0x1000F4
    nop                          # 0x1000F8
    li    $t0, 0x600D            # 0x1000FC
    sw    $t0, 68($gp)           # 0x100100  the kernel part is done
    jal   dma_demo               # 0x100104
    nop                          # 0x100108
idle:                            # 0x10010C
    jal   clib_demo              # 0x10010C  the C-library and VU0 parts, then one display list per frame; never returns
    nop                          # 0x100110

    .globl worker
worker:                          # 0x100114  the worker thread
    move  $a0, $gp               # 0x100114
    jal   sum_words              # 0x100118
    li    $a1, 8                 # 0x10011C  (delay slot)
    sw    $v0, 44($gp)           # 0x100120
    lw    $a0, 48($gp)           # 0x100124
    li    $v1, 66                # 0x100128  SignalSema
    syscall                      # 0x10012C
    li    $v1, 35                # 0x100130  ExitThread
    syscall                      # 0x100134

    .globl vblank_handler
vblank_handler:                  # 0x100138  counts vblank interrupts
    lw    $t0, 60($gp)           # 0x100138
    addiu $t0, $t0, 1            # 0x10013C
    sw    $t0, 60($gp)           # 0x100140
    jr    $ra                    # 0x100144
    move  $v0, $zero             # 0x100148  (delay slot)

    .globl alarm_handler
alarm_handler:                   # 0x10014C  counts alarms
    lw    $t0, 64($gp)           # 0x10014C
    addiu $t0, $t0, 1            # 0x100150
    jr    $ra                    # 0x100154
    sw    $t0, 64($gp)           # 0x100158  (delay slot)

    .globl sample_main
sample_main:                     # 0x10015C
    addiu $sp, $sp, -16          # 0x10015C
    sw    $ra, 0($sp)            # 0x100160
    move  $a0, $gp               # 0x100164
    jal   sum_words              # 0x100168
    li    $a1, 8                 # 0x10016C  (delay slot)
    sw    $v0, 36($gp)           # 0x100170  the sum of the first pass
    move  $a0, $gp               # 0x100174
    jal   sum_words              # 0x100178
    li    $a1, 8                 # 0x10017C  (delay slot)
    sll   $v0, $v0, 1            # 0x100180  both passes together
    lw    $ra, 0($sp)            # 0x100184
    jr    $ra                    # 0x100188
    addiu $sp, $sp, 16           # 0x10018C  (delay slot)

    .globl sum_words
sum_words:                       # 0x100190  v0 = sum of a1 words at a0
    move  $v0, $zero             # 0x100190
loop:                            # 0x100194
    lw    $t0, 0($a0)            # 0x100194
    addiu $a1, $a1, -1           # 0x100198
    addu  $v0, $v0, $t0          # 0x10019C
    bne   $a1, $zero, loop       # 0x1001A0
    addiu $a0, $a0, 4            # 0x1001A4  (delay slot)
    jr    $ra                    # 0x1001A8
    nop                          # 0x1001AC

    .globl dma_demo
dma_demo:                        # 0x1001B0  builds a display list and sends it down two DMA paths
    addiu $sp, $sp, -16          # 0x1001B0
    sw    $ra, 0($sp)            # 0x1001B4
    li    $a0, 2                 # 0x1001B8  the GIF channel
    lui   $a1, %hi(dmac_handler) # 0x1001BC
    addiu $a1, $a1, %lo(dmac_handler)# 0x1001C0
    move  $a2, $zero             # 0x1001C4
    move  $a3, $zero             # 0x1001C8
    li    $v1, 18                # 0x1001CC  AddDmacHandler
    syscall                      # 0x1001D0
    li    $a0, 2                 # 0x1001D4
    li    $v1, 22                # 0x1001D8  EnableDmac
    syscall                      # 0x1001DC
    move  $a0, $zero             # 0x1001E0  the GS interrupt (SIGNAL, FINISH)
    lui   $a1, %hi(gs_handler)   # 0x1001E4
    addiu $a1, $a1, %lo(gs_handler)# 0x1001E8
    move  $a2, $zero             # 0x1001EC
    move  $a3, $zero             # 0x1001F0
    li    $v1, 16                # 0x1001F4  AddIntcHandler
    syscall                      # 0x1001F8
    move  $a0, $zero             # 0x1001FC
    li    $v1, 20                # 0x100200  EnableIntc
    syscall                      # 0x100204
    addiu $t0, $gp, 160          # 0x100208  the packet template
    addiu $t1, $gp, 2016         # 0x10020C  the display list
    li    $t2, 464               # 0x100210  words
copy:                            # 0x100214
    lw    $t3, 0($t0)            # 0x100214
    addiu $t2, $t2, -1           # 0x100218
    sw    $t3, 0($t1)            # 0x10021C
    addiu $t0, $t0, 4            # 0x100220
    bne   $t2, $zero, copy       # 0x100224
    addiu $t1, $t1, 4            # 0x100228  (delay slot)
    lui   $t4, 0x1001            # 0x10022C
    li    $t5, 1                 # 0x100230
    sw    $t5, -0x2000($t4)      # 0x100234  D_CTRL: DMA on
    lui   $t6, 0x1000            # 0x100238
    ori   $t6, $t6, 0xA000       # 0x10023C  the GIF channel
    addiu $t7, $gp, 2016         # 0x100240
    sw    $t7, 16($t6)           # 0x100244  MADR
    li    $t5, 116               # 0x100248
    sw    $t5, 32($t6)           # 0x10024C  QWC
    li    $t5, 0x101             # 0x100250
    sw    $t5, 0($t6)            # 0x100254  CHCR: start, from memory, normal mode
    lui   $t6, 0x1000            # 0x100258
    ori   $t6, $t6, 0x9000       # 0x10025C  the VIF1 channel
    addiu $t7, $gp, 3872         # 0x100260
    sw    $t7, 48($t6)           # 0x100264  TADR
    li    $t5, 0x105             # 0x100268
    sw    $t5, 0($t6)            # 0x10026C  CHCR: start, from memory, chain mode
wait_vif1:                       # 0x100270
    lw    $t5, 0($t6)            # 0x100270
    andi  $t5, $t5, 0x100        # 0x100274
    bne   $t5, $zero, wait_vif1  # 0x100278
    nop                          # 0x10027C
    li    $t0, 0xD3A             # 0x100280
    sw    $t0, 76($gp)           # 0x100284  both transfers done
    lw    $ra, 0($sp)            # 0x100288
    jr    $ra                    # 0x10028C
    addiu $sp, $sp, 16           # 0x100290  (delay slot)

    .globl dmac_handler
dmac_handler:                    # 0x100294  counts GIF DMA completions
    lw    $t0, 156($gp)          # 0x100294
    addiu $t0, $t0, 1            # 0x100298
    sw    $t0, 156($gp)          # 0x10029C
    jr    $ra                    # 0x1002A0
    move  $v0, $zero             # 0x1002A4  (delay slot)

    .globl gs_handler
gs_handler:                      # 0x1002A8  counts GS interrupts
    lw    $t0, 3920($gp)         # 0x1002A8
    addiu $t0, $t0, 1            # 0x1002AC
    sw    $t0, 3920($gp)         # 0x1002B0
    jr    $ra                    # 0x1002B4
    move  $v0, $zero             # 0x1002B8  (delay slot)

    .globl frame_loop
frame_loop:                      # 0x1002BC  at every vblank the parts' frame hooks run (the chain's
                                 #           frame_parts); after 240 frames the program ends through exit
    sw    $zero, 80($gp)         # 0x1002BC
    addiu $a0, $gp, 80           # 0x1002C0
    addiu $a1, $gp, 88           # 0x1002C4
    li    $v1, 115               # 0x1002C8  SetVSyncFlag
    syscall                      # 0x1002CC
frame_wait:                      # 0x1002D0
    lw    $t0, 80($gp)           # 0x1002D0
    beq   $t0, $zero, frame_wait # 0x1002D4
    nop                          # 0x1002D8
    jal   frame_parts            # 0x1002DC  this frame's work
    nop                          # 0x1002E0
    lw    $t0, 3924($gp)         # 0x1002E4  frames sent
    addiu $t0, $t0, 1            # 0x1002E8
    sw    $t0, 3924($gp)         # 0x1002EC
    lw    $t1, 4784($gp)         # 0x1002F0  frames to send (240: four seconds), then the program ends itself
    bne   $t0, $t1, frame_loop   # 0x1002F4
    nop                          # 0x1002F8
    jal   exit                   # 0x1002FC
    move  $a0, $zero             # 0x100300  (delay slot) status 0
stopped:                         # 0x100304  exit only asks for the stop: the scheduler acts on it here
    b     stopped                # 0x100304
    nop                          # 0x100308
    .space 24                    # 0x10030C  keeps the C-library part at its address

    .globl clib_demo
clib_demo:                       # 0x100324  calls into the C library and keeps each result
    addiu $a0, $gp, 4056         # 0x100324  "hello %d %s\n"
    li    $a1, 42                # 0x100328
    jal   printf                 # 0x10032C
    addiu $a2, $gp, 4069         # 0x100330  (delay slot) "disc"
    sw    $v0, 3928($gp)         # 0x100334
    addiu $a0, $gp, 3992         # 0x100338  the buffer
    addiu $a1, $gp, 4074         # 0x10033C  "%s %05d %x"
    addiu $a2, $gp, 4069         # 0x100340  "disc"
    li    $a3, 42                # 0x100344
    jal   sprintf                # 0x100348
    li    $t0, 0xBEEF            # 0x10034C  (delay slot)
    sw    $v0, 3932($gp)         # 0x100350
    addiu $a0, $gp, 4024         # 0x100354  the copy
    addiu $a1, $gp, 3992         # 0x100358  the buffer
    jal   memcpy                 # 0x10035C
    li    $a2, 16                # 0x100360  (delay slot)
    sw    $v0, 3936($gp)         # 0x100364
    jal   strlen                 # 0x100368
    addiu $a0, $gp, 4024         # 0x10036C  (delay slot) the copy
    sw    $v0, 3940($gp)         # 0x100370
    jal   malloc                 # 0x100374
    li    $a0, 100               # 0x100378  (delay slot)
    sw    $v0, 3944($gp)         # 0x10037C
    jal   free                   # 0x100380
    move  $a0, $v0               # 0x100384  (delay slot)
    .set  gp=64                  # doubles and 64-bit integers travel whole in one register
    ld    $a0, 3960($gp)         # 0x100388  0.5
    jal   sin                    # 0x10038C
    nop                          # 0x100390
    sd    $v0, 3952($gp)         # 0x100394
    ld    $a0, 3984($gp)         # 0x100398  1000000000000
    jal   __divdi3               # 0x10039C
    li    $a1, 7                 # 0x1003A0  (delay slot)
    sd    $v0, 3968($gp)         # 0x1003A4
    ld    $a0, 3984($gp)         # 0x1003A8
    jal   __divdi3               # 0x1003AC
    li    $a1, -7                # 0x1003B0  (delay slot)
    sd    $v0, 3976($gp)         # 0x1003B4
    .set  gp=default
    li    $t0, 0xC11B            # 0x1003B8
    sw    $t0, 3948($gp)         # 0x1003BC  the C-library part is done
    jal   vu0_demo               # 0x1003C0  the VU0 part, then the frame loop; never returns
    nop                          # 0x1003C4

# The C library: replaced by native functions, each bound to the address of its tiny guest body.
    .globl printf
printf:                          # 0x1003C8
    jr    $ra                    # 0x1003C8
    nop                          # 0x1003CC
    .globl sprintf
sprintf:                         # 0x1003D0
    jr    $ra                    # 0x1003D0
    nop                          # 0x1003D4
    .globl memcpy
memcpy:                          # 0x1003D8
    jr    $ra                    # 0x1003D8
    nop                          # 0x1003DC
    .globl strlen
strlen:                          # 0x1003E0
    jr    $ra                    # 0x1003E0
    nop                          # 0x1003E4
    .globl malloc
malloc:                          # 0x1003E8
    jr    $ra                    # 0x1003E8
    nop                          # 0x1003EC
    .globl free
free:                            # 0x1003F0
    jr    $ra                    # 0x1003F0
    nop                          # 0x1003F4
    .globl sin
sin:                             # 0x1003F8
    jr    $ra                    # 0x1003F8
    nop                          # 0x1003FC
    .globl __divdi3
__divdi3:                        # 0x100400
    jr    $ra                    # 0x100400
    nop                          # 0x100404
    .globl exit
exit:                            # 0x100408
    jr    $ra                    # 0x100408
    nop                          # 0x10040C

    .globl vu0_demo
vu0_demo:                        # 0x100410  a triangle through the VU0 math library, sent once as a path-3
                                 #           packet when it is on the screen; every result stays in data
    addiu $sp, $sp, -16          # 0x100410  0($sp): the ninth float argument of sceVu0ViewScreenMatrix
    jal   sceVu0UnitMatrix       # 0x100414
    addiu $a0, $gp, 4304         # 0x100418  (delay slot) the world matrix
    addiu $a0, $gp, 4304         # 0x10041C
    addiu $a1, $gp, 4304         # 0x100420
    jal   sceVu0RotMatrix        # 0x100424  about z, then y, then x
    addiu $a2, $gp, 4096         # 0x100428  (delay slot) the angles
    addiu $a0, $gp, 4304         # 0x10042C
    addiu $a1, $gp, 4304         # 0x100430
    jal   sceVu0TransMatrix      # 0x100434
    addiu $a2, $gp, 4112         # 0x100438  (delay slot) the position
    addiu $a0, $gp, 4368         # 0x10043C  the view matrix
    addiu $a1, $gp, 4128         # 0x100440  the camera
    addiu $a2, $gp, 4144         # 0x100444  its view direction
    jal   sceVu0CameraMatrix     # 0x100448
    addiu $a3, $gp, 4160         # 0x10044C  (delay slot) its up direction
    lwc1  $f12, 4256($gp)        # 0x100450  scrz
    lwc1  $f13, 4260($gp)        # 0x100454  ax
    lwc1  $f14, 4264($gp)        # 0x100458  ay
    lwc1  $f15, 4268($gp)        # 0x10045C  cx
    lwc1  $f16, 4272($gp)        # 0x100460  cy
    lwc1  $f17, 4276($gp)        # 0x100464  zmin
    lwc1  $f18, 4280($gp)        # 0x100468  zmax
    lwc1  $f19, 4284($gp)        # 0x10046C  nearz
    lw    $t0, 4288($gp)         # 0x100470  farz
    sw    $t0, 0($sp)            # 0x100474
    jal   sceVu0ViewScreenMatrix # 0x100478
    addiu $a0, $gp, 4432         # 0x10047C  (delay slot) the screen matrix
    addiu $a0, $gp, 4496         # 0x100480  view to screen
    addiu $a1, $gp, 4432         # 0x100484
    jal   sceVu0MulMatrix        # 0x100488
    addiu $a2, $gp, 4368         # 0x10048C  (delay slot)
    addiu $a0, $gp, 4560         # 0x100490  world to screen
    addiu $a1, $gp, 4496         # 0x100494
    jal   sceVu0MulMatrix        # 0x100498
    addiu $a2, $gp, 4304         # 0x10049C  (delay slot)
    addiu $a0, $gp, 4624         # 0x1004A0  the screen vectors
    addiu $a1, $gp, 4560         # 0x1004A4
    addiu $a2, $gp, 4176         # 0x1004A8  the vertices
    li    $a3, 3                 # 0x1004AC
    jal   sceVu0RotTransPersN    # 0x1004B0
    move  $t0, $zero             # 0x1004B4  (delay slot) mode 0: 12.4 x and y, z and w as integers
    addiu $a0, $gp, 4224         # 0x1004B8  the window's corners
    addiu $a1, $gp, 4240         # 0x1004BC
    addiu $a2, $gp, 4560         # 0x1004C0
    addiu $a3, $gp, 4176         # 0x1004C4
    jal   sceVu0ClipAll          # 0x1004C8
    li    $t0, 3                 # 0x1004CC  (delay slot)
    sw    $v0, 4672($gp)         # 0x1004D0  1: wholly outside the window
    bne   $v0, $zero, vu0_done   # 0x1004D4  then nothing is drawn
    nop                          # 0x1004D8
    addiu $t0, $gp, 4624         # 0x1004DC  x, y and z of each screen vector into its XYZ2
    addiu $t1, $gp, 4736         # 0x1004E0
    li    $t2, 3                 # 0x1004E4
xyz:                             # 0x1004E8
    lw    $t3, 0($t0)            # 0x1004E8
    sw    $t3, 0($t1)            # 0x1004EC
    lw    $t3, 4($t0)            # 0x1004F0
    sw    $t3, 4($t1)            # 0x1004F4
    lw    $t3, 8($t0)            # 0x1004F8
    sw    $t3, 8($t1)            # 0x1004FC
    addiu $t2, $t2, -1           # 0x100500
    addiu $t0, $t0, 16           # 0x100504
    bne   $t2, $zero, xyz        # 0x100508
    addiu $t1, $t1, 16           # 0x10050C  (delay slot)
    lui   $t6, 0x1000            # 0x100510
    ori   $t6, $t6, 0xA000       # 0x100514  the GIF channel
    addiu $t7, $gp, 4688         # 0x100518  the triangle's packet
    sw    $t7, 16($t6)           # 0x10051C  MADR
    li    $t5, 6                 # 0x100520
    sw    $t5, 32($t6)           # 0x100524  QWC
    li    $t5, 0x101             # 0x100528
    sw    $t5, 0($t6)            # 0x10052C  CHCR: start, from memory, normal mode
wait_gif:                        # 0x100530  the frame loop's first transfer must find the channel idle
    lw    $t5, 0($t6)            # 0x100530
    andi  $t5, $t5, 0x100        # 0x100534
    bne   $t5, $zero, wait_gif   # 0x100538
    nop                          # 0x10053C
vu0_done:                        # 0x100540
    li    $t0, 0x3D3D            # 0x100540
    sw    $t0, 4676($gp)         # 0x100544  the VU0 part is done
    jal   part_init              # 0x100548  the parts, then the frame loop; never returns
    addiu $sp, $sp, 16           # 0x10054C  (delay slot)

# The VU0 math library, bound the same way.
    .globl sceVu0UnitMatrix
sceVu0UnitMatrix:                # 0x100550
    jr    $ra                    # 0x100550
    nop                          # 0x100554
    .globl sceVu0RotMatrix
sceVu0RotMatrix:                 # 0x100558
    jr    $ra                    # 0x100558
    nop                          # 0x10055C
    .globl sceVu0TransMatrix
sceVu0TransMatrix:               # 0x100560
    jr    $ra                    # 0x100560
    nop                          # 0x100564
    .globl sceVu0CameraMatrix
sceVu0CameraMatrix:              # 0x100568
    jr    $ra                    # 0x100568
    nop                          # 0x10056C
    .globl sceVu0ViewScreenMatrix
sceVu0ViewScreenMatrix:          # 0x100570
    jr    $ra                    # 0x100570
    nop                          # 0x100574
    .globl sceVu0MulMatrix
sceVu0MulMatrix:                 # 0x100578
    jr    $ra                    # 0x100578
    nop                          # 0x10057C
    .globl sceVu0RotTransPersN
sceVu0RotTransPersN:             # 0x100580
    jr    $ra                    # 0x100580
    nop                          # 0x100584
    .globl sceVu0ClipAll
sceVu0ClipAll:                   # 0x100588
    jr    $ra                    # 0x100588
    nop                          # 0x10058C

# The chain: the sample grows in parts, each in part_<name>.S at a base of its own (code at base, its
# frame hook at base + 0x1000, data at base + 0x8000). part_init runs every part's start once, then the
# frame loop; frame_parts is the frame loop's work at every vblank.
    .section .chain, "ax", @progbits
    .globl part_init
part_init:                       # 0x10F000
    jal   part_iop_init          # 0x10F000  modules and RPC first: other parts may call the IOP
    nop                          # 0x10F004
    jal   part_disc_init         # 0x10F008
    nop                          # 0x10F00C
    jal   part_sound_init        # 0x10F010
    nop                          # 0x10F014
    jal   part_picture_init      # 0x10F018
    nop                          # 0x10F01C
    jal   part_movie_init        # 0x10F020
    nop                          # 0x10F024
    jal   part_input_init        # 0x10F028
    nop                          # 0x10F02C
    jal   part_vu0_init          # 0x10F030
    nop                          # 0x10F034
    j     part_init_more         # 0x10F038  never returns
    nop                          # 0x10F03C

    .org  0x40
    .globl frame_parts
frame_parts:                     # 0x10F040  each part's frame hook runs (the picture part draws
                                 #           the frame; the display list of dma_demo went only once)
    addiu $sp, $sp, -16          # 0x10F040
    sw    $ra, 0($sp)            # 0x10F044
    .space 24                    # 0x10F048  keeps the hooks' calls at their addresses
    jal   part_mpeg_frame        # 0x10F060
    nop                          # 0x10F064
    jal   part_picture_frame     # 0x10F068
    nop                          # 0x10F06C
    jal   part_movie_frame       # 0x10F070
    nop                          # 0x10F074
    jal   part_input_frame       # 0x10F078
    nop                          # 0x10F07C
    jal   part_disc_frame        # 0x10F080
    nop                          # 0x10F084
    jal   part_sound_frame       # 0x10F088
    nop                          # 0x10F08C
    jal   part_iop_frame         # 0x10F090
    nop                          # 0x10F094
    lw    $ra, 0($sp)            # 0x10F098
    jr    $ra                    # 0x10F09C
    addiu $sp, $sp, 16           # 0x10F0A0  (delay slot)

    .org  0xC0
part_init_more:                  # 0x10F0C0  the starts of the parts added later, then the frame loop
    jal   part_mpeg_init         # 0x10F0C0
    nop                          # 0x10F0C4
    j     frame_loop             # 0x10F0C8  never returns
    nop                          # 0x10F0CC

    .data
    .globl data
data:                            # 0x101000
    .word 1, 2, 3, 4, 5, 6, 7, 8
    .word 0                      # +32: checksum (72)
    .word 0                      # +36: first pass (36)
    .word 0                      # +40: non-zero sends the program to untranslated code
    .word 0                      # +44: the worker's sum (36)
    .word 0                      # +48: semaphore id
    .word 0                      # +52: worker thread id
    .word 0                      # +56: vblanks waited for (3)
    .word 0                      # +60: vblank interrupts counted
    .word 0                      # +64: alarms fired (1)
    .word 0                      # +68: 0x600D once everything ran
    .word 0                      # +72: a memory patch list may write here
    .word 0                      # +76
    .word 0, 0                   # +80: vsync flag word
    .word 0, 0                   # +88: vsync tick word
    .word 0, 1, 0, 0, 0, 0       # +96: semaphore: count, max count, initial count, waiters, attribute, option
    .word 0                      # +120: worker thread: status
    .word worker                 # +124: entry
    .word 0x01D00000             # +128: stack
    .word 0x1000                 # +132: stack size
    .word data                   # +136: gp
    .word 10                     # +140: initial priority
    .word 10                     # +144: current priority
    .word 0, 0                   # +148: attribute, option
    .word 0                      # +156: GIF DMA completions counted by the guest's DMAC handler
                                 # +160: the display list template, one GIF packet of 116 quadwords:
    .word 0x00000018, 0x10000000, 0x0000000E, 0x00000000   # GIF tag: 24 loops, PACKED, A+D
    .word 0x000A0000, 0x00000000, 0x0000004C, 0x00000000   # FRAME_1: base 0, width 640, PSMCT32
    .word 0x027F0000, 0x01BF0000, 0x00000040, 0x00000000   # SCISSOR_1: 0..639 x 0..447
    .word 0x00000000, 0x00000000, 0x00000018, 0x00000000   # XYOFFSET_1: 0, 0
    .word 0x00030000, 0x00000000, 0x00000047, 0x00000000   # TEST_1: depth test on, always passes
    .word 0x00000118, 0x00000001, 0x0000004E, 0x00000000   # ZBUF_1: masked, so no depth lands in the frame
    .word 0x00000006, 0x00000000, 0x00000000, 0x00000000   # PRIM = sprite
    .word 0x80FF8040, 0x00000000, 0x00000001, 0x00000000   # RGBAQ
    .word 0x00000000, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (0, 0)
    .word 0x10001000, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (256, 256)
    .word 0x00000004, 0x00000000, 0x00000000, 0x00000000   # PRIM = triangle strip
    .word 0x8000FF00, 0x00000000, 0x00000001, 0x00000000   # RGBAQ
    .word 0x12C00100, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (16, 300)
    .word 0x11800300, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (48, 280)
    .word 0x12C00500, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (80, 300)
    .word 0x11800700, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (112, 280)
    .word 0x00000005, 0x00000000, 0x00000000, 0x00000000   # PRIM = triangle fan
    .word 0x12C01900, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (400, 300)
    .word 0x0FA01C20, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (450, 250)
    .word 0x12C01E00, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (480, 300)
    .word 0x15E01C20, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (450, 350)
    .word 0x00000000, 0x13011000, 0x00000050, 0x00000000   # BITBLTBUF: to block 0x1000, width 64, PSMT8
    .word 0x00000000, 0x00000000, 0x00000051, 0x00000000   # TRXPOS: 0, 0
    .word 0x00000010, 0x00000010, 0x00000052, 0x00000000   # TRXREG: 16 x 16
    .word 0x00000000, 0x00000000, 0x00000053, 0x00000000   # TRXDIR: host to local
    .word 0x00000010, 0x08000000, 0x00000000, 0x00000000   # GIF tag: IMAGE, 16 quadwords: the texture
    .word 0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C   # texels 0..15
    .word 0x13121110, 0x17161514, 0x1B1A1918, 0x1F1E1D1C   # texels 16..31
    .word 0x23222120, 0x27262524, 0x2B2A2928, 0x2F2E2D2C   # texels 32..47
    .word 0x33323130, 0x37363534, 0x3B3A3938, 0x3F3E3D3C   # texels 48..63
    .word 0x43424140, 0x47464544, 0x4B4A4948, 0x4F4E4D4C   # texels 64..79
    .word 0x53525150, 0x57565554, 0x5B5A5958, 0x5F5E5D5C   # texels 80..95
    .word 0x63626160, 0x67666564, 0x6B6A6968, 0x6F6E6D6C   # texels 96..111
    .word 0x73727170, 0x77767574, 0x7B7A7978, 0x7F7E7D7C   # texels 112..127
    .word 0x83828180, 0x87868584, 0x8B8A8988, 0x8F8E8D8C   # texels 128..143
    .word 0x93929190, 0x97969594, 0x9B9A9998, 0x9F9E9D9C   # texels 144..159
    .word 0xA3A2A1A0, 0xA7A6A5A4, 0xABAAA9A8, 0xAFAEADAC   # texels 160..175
    .word 0xB3B2B1B0, 0xB7B6B5B4, 0xBBBAB9B8, 0xBFBEBDBC   # texels 176..191
    .word 0xC3C2C1C0, 0xC7C6C5C4, 0xCBCAC9C8, 0xCFCECDCC   # texels 192..207
    .word 0xD3D2D1D0, 0xD7D6D5D4, 0xDBDAD9D8, 0xDFDEDDDC   # texels 208..223
    .word 0xE3E2E1E0, 0xE7E6E5E4, 0xEBEAE9E8, 0xEFEEEDEC   # texels 224..239
    .word 0xF3F2F1F0, 0xF7F6F5F4, 0xFBFAF9F8, 0xFFFEFDFC   # texels 240..255
    .word 0x00000003, 0x10000000, 0x0000000E, 0x00000000   # GIF tag: 3 loops, PACKED, A+D
    .word 0x00000000, 0x00011100, 0x00000050, 0x00000000   # BITBLTBUF: to block 0x1100, width 64, PSMCT32
                                                           # (TRXPOS stays 0, 0 from the texture's upload)
    .word 0x00000010, 0x00000010, 0x00000052, 0x00000000   # TRXREG: 16 x 16
    .word 0x00000000, 0x00000000, 0x00000053, 0x00000000   # TRXDIR: host to local
    .word 0x00000040, 0x08000000, 0x00000000, 0x00000000   # GIF tag: IMAGE, 64 quadwords: the 256-colour palette
    .word 0x8000FF00, 0x8000FE01, 0x8001FD02, 0x8001FC03   # colours 0..3
    .word 0x8002FB04, 0x8002FA05, 0x8003F906, 0x8003F807   # colours 4..7
    .word 0x8004F708, 0x8004F609, 0x8005F50A, 0x8005F40B   # colours 8..11
    .word 0x8006F30C, 0x8006F20D, 0x8007F10E, 0x8007F00F   # colours 12..15
    .word 0x8008EF10, 0x8008EE11, 0x8009ED12, 0x8009EC13   # colours 16..19
    .word 0x800AEB14, 0x800AEA15, 0x800BE916, 0x800BE817   # colours 20..23
    .word 0x800CE718, 0x800CE619, 0x800DE51A, 0x800DE41B   # colours 24..27
    .word 0x800EE31C, 0x800EE21D, 0x800FE11E, 0x800FE01F   # colours 28..31
    .word 0x8010DF20, 0x8010DE21, 0x8011DD22, 0x8011DC23   # colours 32..35
    .word 0x8012DB24, 0x8012DA25, 0x8013D926, 0x8013D827   # colours 36..39
    .word 0x8014D728, 0x8014D629, 0x8015D52A, 0x8015D42B   # colours 40..43
    .word 0x8016D32C, 0x8016D22D, 0x8017D12E, 0x8017D02F   # colours 44..47
    .word 0x8018CF30, 0x8018CE31, 0x8019CD32, 0x8019CC33   # colours 48..51
    .word 0x801ACB34, 0x801ACA35, 0x801BC936, 0x801BC837   # colours 52..55
    .word 0x801CC738, 0x801CC639, 0x801DC53A, 0x801DC43B   # colours 56..59
    .word 0x801EC33C, 0x801EC23D, 0x801FC13E, 0x801FC03F   # colours 60..63
    .word 0x8020BF40, 0x8020BE41, 0x8021BD42, 0x8021BC43   # colours 64..67
    .word 0x8022BB44, 0x8022BA45, 0x8023B946, 0x8023B847   # colours 68..71
    .word 0x8024B748, 0x8024B649, 0x8025B54A, 0x8025B44B   # colours 72..75
    .word 0x8026B34C, 0x8026B24D, 0x8027B14E, 0x8027B04F   # colours 76..79
    .word 0x8028AF50, 0x8028AE51, 0x8029AD52, 0x8029AC53   # colours 80..83
    .word 0x802AAB54, 0x802AAA55, 0x802BA956, 0x802BA857   # colours 84..87
    .word 0x802CA758, 0x802CA659, 0x802DA55A, 0x802DA45B   # colours 88..91
    .word 0x802EA35C, 0x802EA25D, 0x802FA15E, 0x802FA05F   # colours 92..95
    .word 0x80309F60, 0x80309E61, 0x80319D62, 0x80319C63   # colours 96..99
    .word 0x80329B64, 0x80329A65, 0x80339966, 0x80339867   # colours 100..103
    .word 0x80349768, 0x80349669, 0x8035956A, 0x8035946B   # colours 104..107
    .word 0x8036936C, 0x8036926D, 0x8037916E, 0x8037906F   # colours 108..111
    .word 0x80388F70, 0x80388E71, 0x80398D72, 0x80398C73   # colours 112..115
    .word 0x803A8B74, 0x803A8A75, 0x803B8976, 0x803B8877   # colours 116..119
    .word 0x803C8778, 0x803C8679, 0x803D857A, 0x803D847B   # colours 120..123
    .word 0x803E837C, 0x803E827D, 0x803F817E, 0x803F807F   # colours 124..127
    .word 0x80407F80, 0x80407E81, 0x80417D82, 0x80417C83   # colours 128..131
    .word 0x80427B84, 0x80427A85, 0x80437986, 0x80437887   # colours 132..135
    .word 0x80447788, 0x80447689, 0x8045758A, 0x8045748B   # colours 136..139
    .word 0x8046738C, 0x8046728D, 0x8047718E, 0x8047708F   # colours 140..143
    .word 0x80486F90, 0x80486E91, 0x80496D92, 0x80496C93   # colours 144..147
    .word 0x804A6B94, 0x804A6A95, 0x804B6996, 0x804B6897   # colours 148..151
    .word 0x804C6798, 0x804C6699, 0x804D659A, 0x804D649B   # colours 152..155
    .word 0x804E639C, 0x804E629D, 0x804F619E, 0x804F609F   # colours 156..159
    .word 0x80505FA0, 0x80505EA1, 0x80515DA2, 0x80515CA3   # colours 160..163
    .word 0x80525BA4, 0x80525AA5, 0x805359A6, 0x805358A7   # colours 164..167
    .word 0x805457A8, 0x805456A9, 0x805555AA, 0x805554AB   # colours 168..171
    .word 0x805653AC, 0x805652AD, 0x805751AE, 0x805750AF   # colours 172..175
    .word 0x80584FB0, 0x80584EB1, 0x80594DB2, 0x80594CB3   # colours 176..179
    .word 0x805A4BB4, 0x805A4AB5, 0x805B49B6, 0x805B48B7   # colours 180..183
    .word 0x805C47B8, 0x805C46B9, 0x805D45BA, 0x805D44BB   # colours 184..187
    .word 0x805E43BC, 0x805E42BD, 0x805F41BE, 0x805F40BF   # colours 188..191
    .word 0x80603FC0, 0x80603EC1, 0x80613DC2, 0x80613CC3   # colours 192..195
    .word 0x80623BC4, 0x80623AC5, 0x806339C6, 0x806338C7   # colours 196..199
    .word 0x806437C8, 0x806436C9, 0x806535CA, 0x806534CB   # colours 200..203
    .word 0x806633CC, 0x806632CD, 0x806731CE, 0x806730CF   # colours 204..207
    .word 0x80682FD0, 0x80682ED1, 0x80692DD2, 0x80692CD3   # colours 208..211
    .word 0x806A2BD4, 0x806A2AD5, 0x806B29D6, 0x806B28D7   # colours 212..215
    .word 0x806C27D8, 0x806C26D9, 0x806D25DA, 0x806D24DB   # colours 216..219
    .word 0x806E23DC, 0x806E22DD, 0x806F21DE, 0x806F20DF   # colours 220..223
    .word 0x80701FE0, 0x80701EE1, 0x80711DE2, 0x80711CE3   # colours 224..227
    .word 0x80721BE4, 0x80721AE5, 0x807319E6, 0x807318E7   # colours 228..231
    .word 0x807417E8, 0x807416E9, 0x807515EA, 0x807514EB   # colours 232..235
    .word 0x807613EC, 0x807612ED, 0x807711EE, 0x807710EF   # colours 236..239
    .word 0x80780FF0, 0x80780EF1, 0x80790DF2, 0x80790CF3   # colours 240..243
    .word 0x807A0BF4, 0x807A0AF5, 0x807B09F6, 0x807B08F7   # colours 244..247
    .word 0x807C07F8, 0x807C06F9, 0x807D05FA, 0x807D04FB   # colours 248..251
    .word 0x807E03FC, 0x807E02FD, 0x807F01FE, 0x807F00FF   # colours 252..255
    .word 0x00008004, 0x10000000, 0x0000000E, 0x00000000   # GIF tag: 4 loops, end of packet, PACKED, A+D
    .word 0x11305000, 0x20022001, 0x00000006, 0x00000000   # TEX0_1: 16 x 16 PSMT8 at 0x1000, palette at 0x1100, load it
    .word 0x00000001, 0xFFFFFFFF, 0x00000060, 0x00000000   # SIGNAL: id 1
    .word 0x00000002, 0xFFFFFFFF, 0x00000062, 0x00000000   # LABEL: id 2
    .word 0x00000000, 0x00000000, 0x00000061, 0x00000000   # FINISH
    .space 1856                  # +2016: the display list the program builds
                                 # +3872: a VIF1 DMA chain: one end tag and a DIRECT GIF packet
    .word 0x70000002, 0x00000000, 0x00000000, 0x00000000   # DMA tag: end, two quadwords
    .word 0x00000000, 0x00000000, 0x00000000, 0x50000001   # VIFcodes: NOP, NOP, NOP, DIRECT 1
    .word 0x00008000, 0x00000000, 0x00000000, 0x00000000   # GIF tag: no loops, end of packet
    .word 0                      # +3920: GS interrupts counted by the guest's handler
    .word 0                      # +3924: frames the frame loop sent (the program ends at 240)
    .word 0                      # +3928: printf's character count (14)
    .word 0                      # +3932: sprintf's length (15)
    .word 0                      # +3936: memcpy's result: its destination
    .word 0                      # +3940: strlen of the copy (15)
    .word 0                      # +3944: malloc's block of 100 bytes
    .word 0                      # +3948: 0xC11B once the C-library part ran
    .word 0, 0                   # +3952: the bits of sin(0.5)
    .word 0x00000000, 0x3FE00000 # +3960: 0.5
    .word 0, 0                   # +3968: 1000000000000 / 7
    .word 0, 0                   # +3976: 1000000000000 / -7
    .word 0xD4A51000, 0x000000E8 # +3984: 1000000000000
    .space 32                    # +3992: sprintf's buffer
    .space 32                    # +4024: memcpy's destination
    .asciz "hello %d %s\n"       # +4056
    .asciz "disc"                # +4069
    .asciz "%s %05d %x"          # +4074
    .balign 16
                                 # +4096: the VU0 part: its triangle's inputs, in the library's vectors
    .float 0.3, -0.7, 1.1, 0     # +4096: rotation angles about x, y and z
    .float 1.5, -0.25, 3.0, 0    # +4112: the triangle's position in the world
    .float 0.7, 1.3, -12.0, 1    # +4128: the camera's position
    .float -0.05, -0.1, 1.0, 0   # +4144: its view direction
    .float 0, 1, 0, 0            # +4160: its up direction
    .float -1, -1, 0, 1          # +4176: the three vertices
    .float 1, -1, 0.5, 1         # +4192
    .float 0, 1.2, -0.3, 1       # +4208
    .float 0, 0, 0, 0            # +4224: the clip window: the 640 x 448 frame
    .float 640, 448, 0, 0        # +4240
    .float 512, 1, 1, 320        # +4256: scrz, ax, ay, cx
    .float 224, 1, 16777215, 0.1 # +4272: cy, zmin, zmax, nearz
    .float 1000, 0, 0, 0         # +4288: farz
    .space 64                    # +4304: the world matrix
    .space 64                    # +4368: the view matrix
    .space 64                    # +4432: the screen matrix
    .space 64                    # +4496: view to screen
    .space 64                    # +4560: world to screen
    .space 48                    # +4624: the screen vectors: x and y in 12.4, z, w
    .word 0                      # +4672: sceVu0ClipAll's result (0: on the screen, drawn)
    .word 0                      # +4676: 0x3D3D once the VU0 part ran
    .word 0, 0                   # +4680
                                 # +4688: the triangle's GIF packet, 6 quadwords; the guest fills in its XYZ2
    .word 0x00008001, 0x50000000, 0x0005551E, 0x00000000   # GIF tag: 1 loop, end of packet, PACKED, A+D RGBAQ XYZ2 x3
    .word 0x00000003, 0x00000000, 0x00000000, 0x00000000   # PRIM = triangle
    .word 0x00000020, 0x00000080, 0x000000FF, 0x00000080   # RGBAQ
    .space 48                    # +4736: XYZ2 x3
    .word 240                    # +4784: frames the frame loop sends before exit (a patch may raise it)
