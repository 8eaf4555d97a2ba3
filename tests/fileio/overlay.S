# An overlay executable for the guest's own executable loads: code, initialised data with a .bss tail,
# a block for the scratchpad, and the MIPS register information that carries its gp.
    .set noreorder
    .text
    .globl _start
_start:
    lui   $2, 0x1
    jr    $31
    addiu $2, $2, 0x234
    .word 0x13572468, 0x9abcdef0

    .data
    .word 0xfeedface, 0x0badf00d, 0x11223344, 0x55667788

    .bss
    .space 0x300

    .section .spad, "aw"
    .word 0xa5a5a5a5, 0x5a5a5a5a
