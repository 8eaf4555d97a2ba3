# Two HI16 relocations before the one LO16 that completes them, against a word whose low half is
# negative as a signed number, so the high halves carry.
    .set noreorder
    .text
    .globl pair_hi
pair_hi:
    lui $t0, %hi(far_word)
    lui $t1, %hi(far_word)
    addiu $t0, $t0, %lo(far_word)
    lw $v0, 0($t0)
    jr $ra
    nop

    .data
    .space 0x7FF8
far_word:
    .word 0x12345678
    .word pair_hi
