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
    beq   $t9, $zero, idle       # 0x100028
    nop                          # 0x10002C
    lui   $t9, 0x0010            # 0x100030
    ori   $t9, $t9, 0x0800       # 0x100034
    jalr  $t9                    # 0x100038
    nop                          # 0x10003C
idle:
    b     idle                   # 0x100040  wait here for frames to pass
    nop                          # 0x100044

    .globl sample_main
sample_main:                     # 0x100048
    addiu $sp, $sp, -16          # 0x100048
    sw    $ra, 0($sp)            # 0x10004C
    move  $a0, $gp               # 0x100050
    jal   sum_words              # 0x100054
    li    $a1, 8                 # 0x100058  (delay slot)
    sw    $v0, 36($gp)           # 0x10005C  the sum of the first pass
    move  $a0, $gp               # 0x100060
    jal   sum_words              # 0x100064
    li    $a1, 8                 # 0x100068  (delay slot)
    sll   $v0, $v0, 1            # 0x10006C  both passes together
    lw    $ra, 0($sp)            # 0x100070
    jr    $ra                    # 0x100074
    addiu $sp, $sp, 16           # 0x100078  (delay slot)

    .globl sum_words
sum_words:                       # 0x10007C  v0 = sum of a1 words at a0
    move  $v0, $zero             # 0x10007C
loop:
    lw    $t0, 0($a0)            # 0x100080
    addiu $a1, $a1, -1           # 0x100084
    addu  $v0, $v0, $t0          # 0x100088
    bne   $a1, $zero, loop       # 0x10008C
    addiu $a0, $a0, 4            # 0x100090  (delay slot)
    jr    $ra                    # 0x100094
    nop                          # 0x100098

    .data
    .globl data
data:                            # 0x101000
    .word 1, 2, 3, 4, 5, 6, 7, 8
    .word 0                      # +32: checksum (72)
    .word 0                      # +36: first pass (36)
    .word 0                      # +40: non-zero sends the program to untranslated code
