# A small R5900 executable for the loader's cross-check against readelf: a code segment whose
# entry point is not its first word, and a data segment whose .bss makes memsz exceed filesz.
    .set noreorder
    .text
    .word 0x11111111
    .word 0x22222222
    .globl _start
_start:
    lui   $2, 0x12
    addiu $2, $2, 0x345
    jr    $31
    nop

    .data
    .word 0xdeadbeef, 0xcafef00d, 0x01234567

    .bss
    .space 0x100
