# The sample title's input part (its translated form is part_input.cpp): its start opens a pad2 socket
# on port 0 and raises the ready word just before the frame loop starts; its frame hook reads the pad
# through scePad2Read and keeps the button word and a frame count, so tests see what the game sees.
    .set noreorder
    .set noat
    .section .part_input, "ax", @progbits
    .globl part_input_init
part_input_init:                 # 0x160000
    addiu $sp, $sp, -16          # 0x160000
    sw    $ra, 0($sp)            # 0x160004
    jal   part_input_pad2_init   # 0x160008
    nop                          # 0x16000C
    lui   $a0, 0x0016            # 0x160010
    jal   part_input_pad2_socket # 0x160014
    ori   $a0, $a0, 0x8010       # 0x160018  the socket parameters
    lui   $t0, 0x0016            # 0x16001C
    ori   $t0, $t0, 0x8000       # 0x160020
    sw    $v0, 12($t0)           # 0x160024  the socket
    addiu $t1, $zero, 1          # 0x160028
    sw    $t1, 0($t0)            # 0x16002C  ready
    lw    $ra, 0($sp)            # 0x160030
    jr    $ra                    # 0x160034
    addiu $sp, $sp, 16           # 0x160038

    .org  0x100
part_input_pad2_init:            # 0x160100  scePad2Init
    jr    $ra
    nop
part_input_pad2_socket:          # 0x160108  scePad2CreateSocket
    jr    $ra
    nop
part_input_pad2_read:            # 0x160110  scePad2Read
    jr    $ra
    nop

    .org  0x1000
    .globl part_input_frame
part_input_frame:                # 0x161000
    addiu $sp, $sp, -16          # 0x161000
    sw    $ra, 0($sp)            # 0x161004
    lui   $t0, 0x0016            # 0x161008
    ori   $t0, $t0, 0x8000       # 0x16100C
    lw    $a0, 12($t0)           # 0x161010  the socket
    jal   part_input_pad2_read   # 0x161014
    lui   $a1, 0x0150            # 0x161018  the read record, in the part's scratch memory
    lui   $t0, 0x0016            # 0x16101C
    ori   $t0, $t0, 0x8000       # 0x161020
    sw    $v0, 32($t0)           # 0x161024  the read's result
    lui   $t1, 0x0150            # 0x161028
    lw    $t2, 0($t1)            # 0x16102C
    andi  $t2, $t2, 0xFFFF       # 0x161030
    sw    $t2, 4($t0)            # 0x161034  the button word
    lw    $t3, 8($t0)            # 0x161038
    addiu $t3, $t3, 1            # 0x16103C
    sw    $t3, 8($t0)            # 0x161040  frames read
    lw    $ra, 0($sp)            # 0x161044
    jr    $ra                    # 0x161048
    addiu $sp, $sp, 16           # 0x16104C

    .section .part_input_data, "aw", @progbits
    .globl part_input_data
part_input_data:                 # 0x168000
    .word 0                      # 0x168000  ready: the frame loop is about to start
    .word 0                      # 0x168004  the button word of the last read (0 before the first)
    .word 0                      # 0x168008  frames read
    .word 0                      # 0x16800C  the pad2 socket
    .word 0, 0, 0, 0             # 0x168010  socket parameters: port at +4, slot at +8
    .word 0                      # 0x168020  the last read's result
