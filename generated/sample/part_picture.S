# The sample title's picture part (its translated form is part_picture.cpp): its start runs once before
# the frame loop, its frame hook at every vblank.
    .set noreorder
    .set noat
    .section .part_picture, "ax", @progbits
    .globl part_picture_init
part_picture_init:               # 0x110000
    jr    $ra                    # 0x110000
    nop                          # 0x110004

    .org  0x1000
    .globl part_picture_frame
part_picture_frame:              # 0x111000
    jr    $ra                    # 0x111000
    nop                          # 0x111004

    .section .part_picture_data, "aw", @progbits
    .globl part_picture_data
part_picture_data:               # 0x118000
    .word 0
