# The sample title's iop part (its translated form is part_iop.cpp): its start runs once before
# the frame loop, its frame hook at every vblank.
    .set noreorder
    .set noat
    .section .part_iop, "ax", @progbits
    .globl part_iop_init
part_iop_init:                   # 0x120000
    jr    $ra                    # 0x120000
    nop                          # 0x120004

    .org  0x1000
    .globl part_iop_frame
part_iop_frame:                  # 0x121000
    jr    $ra                    # 0x121000
    nop                          # 0x121004

    .section .part_iop_data, "aw", @progbits
    .globl part_iop_data
part_iop_data:                   # 0x128000
    .word 0
