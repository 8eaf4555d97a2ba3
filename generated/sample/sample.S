# The bundled sample title: a small guest program whose translated functions live in sample_title.cpp.
# Every change here must be mirrored there, instruction by instruction.
    .set noreorder
    .set noat
    .text
    .globl header
header:                          # 0x100000
    .ascii "KIVO"
    .word 1

    .globl _start
_start:                          # 0x100008
    lui   $sp, 0x01F0            # 0x100008
    addiu $sp, $sp, -16          # 0x10000C
    lui   $gp, %hi(data)         # 0x100010
    addiu $gp, $gp, %lo(data)    # 0x100014
    j     sample_main            # 0x100018
    nop                          # 0x10001C

    .globl sample_main
sample_main:                     # 0x100020
    lw    $t0, 0($gp)            # 0x100020
    lw    $t1, 4($gp)            # 0x100024
    lw    $t2, 8($gp)            # 0x100028
    lw    $t3, 12($gp)           # 0x10002C
    addu  $v0, $t0, $t1          # 0x100030
    addu  $v0, $v0, $t2          # 0x100034
    addu  $v0, $v0, $t3          # 0x100038
    sw    $v0, 16($gp)           # 0x10003C
    jr    $ra                    # 0x100040
    nop                          # 0x100044

    .data
    .globl data
data:
    .word 1, 2, 3, 4
    .word 0                      # the sum lands here
