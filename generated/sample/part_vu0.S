# The sample title's vu0 part (its translated form is part_vu0.cpp): at its start a VIF0 chain uploads
# a VU0 microprogram (MPG), its two vectors (UNPACK) and starts it (MSCAL); the program leaves their dot
# product in VU0 data memory, where the guest reads it back. It has no frame hook.
    .set noreorder
    .set noat
    .section .part_vu0, "ax", @progbits
    .globl part_vu0_init
part_vu0_init:                   # 0x170000
    lui   $t6, 0x1000            # 0x170000
    ori   $t6, $t6, 0x8000       # 0x170004  the VIF0 channel
    lui   $t7, 0x0017            # 0x170008
    ori   $t7, $t7, 0x8100       # 0x17000C  the chain
    sw    $t7, 48($t6)           # 0x170010  TADR
    li    $t5, 0x105             # 0x170014
    sw    $t5, 0($t6)            # 0x170018  CHCR: start, chain mode, from memory
wait_vif0:                       # 0x17001C  FLUSHE ends the chain only once the program has ended
    lw    $t5, 0($t6)            # 0x17001C
    andi  $t5, $t5, 0x100        # 0x170020
    bne   $t5, $zero, wait_vif0  # 0x170024
    nop                          # 0x170028
    lui   $t6, 0x1100            # 0x17002C
    lw    $t5, 0x4020($t6)       # 0x170030  VU0 data memory, quadword 2: the dot product in x
    lui   $t7, 0x0017            # 0x170034
    ori   $t7, $t7, 0x8000       # 0x170038
    sw    $t5, 0($t7)            # 0x17003C
    li    $t5, 0x7E0             # 0x170040
    jr    $ra                    # 0x170044
    sw    $t5, 4($t7)            # 0x170048  (delay slot) the part is done

    .section .part_vu0_data, "aw", @progbits
    .globl part_vu0_data
part_vu0_data:                   # 0x178000
    .word 0                      # +0: the dot product's bits (70.0: 0x428C0000)
    .word 0                      # +4: 0x7E0 once the part ran
    .balign 256
                                 # +0x100: the VIF0 chain, one end tag and 15 quadwords
    .word 0x7000000F, 0x00000000, 0x00000000, 0x00000000   # DMA tag: end, 15 quadwords
    .word 0x00000000, 0x4A170000 # NOP (MPG's data is doubleword aligned), MPG: 23 pairs at 0
    .word 0x01E10000, 0x000002FF   # pair 0: LQ VF1, 0(VI00)
    .word 0x01E20001, 0x000002FF   # pair 1: LQ VF2, 1(VI00)
    .word 0x8000033C, 0x000002FF   # pair 2: NOP: the result of the line above is not ready yet
    .word 0x8000033C, 0x000002FF   # pair 3: NOP: the result of the line above is not ready yet
    .word 0x8000033C, 0x000002FF   # pair 4: NOP: the result of the line above is not ready yet
    .word 0x8000033C, 0x01E208EA   # pair 5: MUL VF3, VF1, VF2
    .word 0x8000033C, 0x000002FF   # pair 6: NOP: the result of the line above is not ready yet
    .word 0x8000033C, 0x000002FF   # pair 7: NOP: the result of the line above is not ready yet
    .word 0x8000033C, 0x000002FF   # pair 8: NOP: the result of the line above is not ready yet
    .word 0x8000033C, 0x010318C1   # pair 9: ADDy.x VF3, VF3, VF3y
    .word 0x8000033C, 0x000002FF   # pair 10: NOP: the result of the line above is not ready yet
    .word 0x8000033C, 0x000002FF   # pair 11: NOP: the result of the line above is not ready yet
    .word 0x8000033C, 0x000002FF   # pair 12: NOP: the result of the line above is not ready yet
    .word 0x8000033C, 0x010318C2   # pair 13: ADDz.x VF3, VF3, VF3z
    .word 0x8000033C, 0x000002FF   # pair 14: NOP: the result of the line above is not ready yet
    .word 0x8000033C, 0x000002FF   # pair 15: NOP: the result of the line above is not ready yet
    .word 0x8000033C, 0x000002FF   # pair 16: NOP: the result of the line above is not ready yet
    .word 0x8000033C, 0x010318C3   # pair 17: ADDw.x VF3, VF3, VF3w
    .word 0x8000033C, 0x000002FF   # pair 18: NOP: the result of the line above is not ready yet
    .word 0x8000033C, 0x000002FF   # pair 19: NOP: the result of the line above is not ready yet
    .word 0x8000033C, 0x000002FF   # pair 20: NOP: the result of the line above is not ready yet
    .word 0x03E01802, 0x400002FF   # pair 21: SQ VF3, 2(VI00), E bit
    .word 0x8000033C, 0x000002FF   # pair 22: the E bit's delay slot
    .word 0x01000101             # STCYCL: CL 1, WL 1
    .word 0x6C020000             # UNPACK V4-32: 2 quadwords to VU0 data 0
    .float 1, 2, 3, 4            # VF1
    .float 5, 6, 7, 8            # VF2
    .word 0x14000000             # MSCAL 0
    .word 0x10000000             # FLUSHE: the chain ends when the program has
