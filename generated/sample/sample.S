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
    b     idle                   # 0x10010C  wait here for frames to pass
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
    addiu $t0, $gp, 160          # 0x1001E0  the packet template
    addiu $t1, $gp, 256          # 0x1001E4  the display list
    li    $t2, 24                # 0x1001E8  words
copy:                            # 0x1001EC
    lw    $t3, 0($t0)            # 0x1001EC
    addiu $t2, $t2, -1           # 0x1001F0
    sw    $t3, 0($t1)            # 0x1001F4
    addiu $t0, $t0, 4            # 0x1001F8
    bne   $t2, $zero, copy       # 0x1001FC
    addiu $t1, $t1, 4            # 0x100200  (delay slot)
    lui   $t4, 0x1001            # 0x100204
    li    $t5, 1                 # 0x100208
    sw    $t5, -0x2000($t4)      # 0x10020C  D_CTRL: DMA on
    lui   $t6, 0x1000            # 0x100210
    ori   $t6, $t6, 0xA000       # 0x100214  the GIF channel
    addiu $t7, $gp, 256          # 0x100218
    sw    $t7, 16($t6)           # 0x10021C  MADR
    li    $t5, 6                 # 0x100220
    sw    $t5, 32($t6)           # 0x100224  QWC
    li    $t5, 0x101             # 0x100228
    sw    $t5, 0($t6)            # 0x10022C  CHCR: start, from memory, normal mode
    lui   $t6, 0x1000            # 0x100230
    ori   $t6, $t6, 0x9000       # 0x100234  the VIF1 channel
    addiu $t7, $gp, 352          # 0x100238
    sw    $t7, 48($t6)           # 0x10023C  TADR
    li    $t5, 0x105             # 0x100240
    sw    $t5, 0($t6)            # 0x100244  CHCR: start, from memory, chain mode
wait_vif1:                       # 0x100248
    lw    $t5, 0($t6)            # 0x100248
    andi  $t5, $t5, 0x100        # 0x10024C
    bne   $t5, $zero, wait_vif1  # 0x100250
    nop                          # 0x100254
    li    $t0, 0xD3A             # 0x100258
    sw    $t0, 76($gp)           # 0x10025C  both transfers done
    lw    $ra, 0($sp)            # 0x100260
    jr    $ra                    # 0x100264
    addiu $sp, $sp, 16           # 0x100268  (delay slot)

    .globl dmac_handler
dmac_handler:                    # 0x10026C  counts GIF DMA completions
    lw    $t0, 156($gp)          # 0x10026C
    addiu $t0, $t0, 1            # 0x100270
    sw    $t0, 156($gp)          # 0x100274
    jr    $ra                    # 0x100278
    move  $v0, $zero             # 0x10027C  (delay slot)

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
                                 # +160: the display list template, one GIF packet of six quadwords:
    .word 0x00008005, 0x10000000, 0x0000000E, 0x00000000   # GIF tag: 5 loops, end of packet, PACKED, A+D
    .word 0x00000006, 0x00000000, 0x00000000, 0x00000000   # PRIM = sprite
    .word 0x80FF8040, 0x00000000, 0x00000001, 0x00000000   # RGBAQ
    .word 0x00000000, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (0, 0)
    .word 0x10001000, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (256, 256)
    .word 0x00000000, 0x00000000, 0x00000061, 0x00000000   # FINISH
    .space 96                    # +256: the display list the program builds
                                 # +352: a VIF1 DMA chain: one end tag and a DIRECT GIF packet
    .word 0x70000002, 0x00000000, 0x00000000, 0x00000000   # DMA tag: end, two quadwords
    .word 0x00000000, 0x00000000, 0x00000000, 0x50000001   # VIFcodes: NOP, NOP, NOP, DIRECT 1
    .word 0x00008000, 0x00000000, 0x00000000, 0x00000000   # GIF tag: no loops, end of packet
