# The sample title's disc part (its translated form is part_disc.cpp): its start runs once before
# the frame loop, its frame hook at every vblank.
    .set noreorder
    .set noat
    .section .part_disc, "ax", @progbits
    .globl part_disc_init
part_disc_init:                  # 0x130000
    jr    $ra                    # 0x130000
    nop                          # 0x130004

    .org  0x1000
    .globl part_disc_frame
part_disc_frame:                 # 0x131000
    jr    $ra                    # 0x131000
    nop                          # 0x131004

    .section .part_disc_data, "aw", @progbits
    .globl part_disc_data
part_disc_data:                  # 0x138000
    .word 0
