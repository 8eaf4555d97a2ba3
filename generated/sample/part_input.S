# The sample title's input part (its translated form is part_input.cpp): its start runs once before
# the frame loop, its frame hook at every vblank.
    .set noreorder
    .set noat
    .section .part_input, "ax", @progbits
    .globl part_input_init
part_input_init:                 # 0x160000
    jr    $ra                    # 0x160000
    nop                          # 0x160004

    .org  0x1000
    .globl part_input_frame
part_input_frame:                # 0x161000
    jr    $ra                    # 0x161000
    nop                          # 0x161004

    .section .part_input_data, "aw", @progbits
    .globl part_input_data
part_input_data:                 # 0x168000
    .word 0
