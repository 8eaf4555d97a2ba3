# The sample title's sound part (its translated form is part_sound.cpp): its start runs once before
# the frame loop, its frame hook at every vblank.
    .set noreorder
    .set noat
    .section .part_sound, "ax", @progbits
    .globl part_sound_init
part_sound_init:                 # 0x140000
    jr    $ra                    # 0x140000
    nop                          # 0x140004

    .org  0x1000
    .globl part_sound_frame
part_sound_frame:                # 0x141000
    jr    $ra                    # 0x141000
    nop                          # 0x141004

    .section .part_sound_data, "aw", @progbits
    .globl part_sound_data
part_sound_data:                 # 0x148000
    .word 0
