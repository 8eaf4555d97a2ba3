# KVOLIB.IRX: a resident library for the sample's KVOSRV. Its start registers the export table
# "kvolib"; export 4 is kvolib_mix(a, b) = 3 * a + b.
#include "part_iop_irx.h"
    .set noreorder
    iop_module "kvolib", 0x0101

    .section .text.start, "ax", @progbits
    .globl _start
_start:
    addiu $sp, $sp, -24
    sw    $ra, 20($sp)
    la    $a0, kvolib_exports
    jal   loadcore_RegisterLibraryEntries
    nop
    lw    $ra, 20($sp)
    move  $v0, $zero                 # resident
    jr    $ra
    addiu $sp, $sp, 24

    .text
    .globl kvolib_mix
kvolib_mix:
    sll   $v0, $a0, 1
    addu  $v0, $v0, $a0
    jr    $ra
    addu  $v0, $v0, $a1

kvolib_nothing:
    jr    $ra
    move  $v0, $zero

    import_table "loadcore", 0x0101
    stub loadcore_RegisterLibraryEntries, 6
    import_end

    .data
    .align 4
kvolib_exports:
    .word 0x41C00000, 0
    .half 0x0101, 0
    .ascii "kvolib\0\0"
    .word kvolib_nothing, kvolib_nothing, kvolib_nothing, kvolib_nothing, kvolib_mix, 0
