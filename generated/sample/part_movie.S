# The sample title's movie part (its translated form is part_movie.cpp): its start runs once before
# the frame loop, its frame hook at every vblank.
    .set noreorder
    .set noat
    .section .part_movie, "ax", @progbits
    .globl part_movie_init
part_movie_init:                 # 0x150000
    jr    $ra                    # 0x150000
    nop                          # 0x150004

    .org  0x1000
    .globl part_movie_frame
part_movie_frame:                # 0x151000
    jr    $ra                    # 0x151000
    nop                          # 0x151004

    .section .part_movie_data, "aw", @progbits
    .globl part_movie_data
part_movie_data:                 # 0x158000
    .word 0
