# The sample title's movie part (its translated form is part_movie.cpp): its start finds MOVIE.PSS,
# starts the disc stream on it and registers one stream callback for video and one for audio. Its
# frame hook reads what the drive has produced into a buffer in the part's scratch memory and hands
# it to the demultiplexer, which calls the callbacks once per packet; each call appends the packet's
# type, length, time stamp and the callback's own word to a log in the scratch memory. Once every
# sector of the file has been read and the stream has nothing more, the part marks itself finished.
    .set noreorder
    .set noat
    .section .part_movie, "ax", @progbits
    .globl part_movie_init
part_movie_init:                 # 0x150000
    addiu $sp, $sp, -16          # 0x150000
    sw    $ra, 0($sp)            # 0x150004
    sw    $s0, 4($sp)            # 0x150008
    lui   $s0, 0x15              # 0x15000C
    ori   $s0, $s0, 0x8000       # 0x150010  s0 = the part's data
    addiu $a0, $s0, 0x40         # 0x150014  the file record
    jal   sceCdSearchFile        # 0x150018
    addiu $a1, $s0, 0x80         # 0x15001C  (delay slot) "cdrom0:\MOVIE.PSS;1"
    sw    $v0, 4($s0)            # 0x150020
    lw    $t0, 0x40($s0)         # 0x150024  its first sector
    sw    $t0, 0x28($s0)         # 0x150028
    lw    $t0, 0x44($s0)         # 0x15002C  its size
    sw    $t0, 0x2C($s0)         # 0x150030
    li    $a0, 64                # 0x150034  a stream buffer of 64 sectors
    li    $a1, 4                 # 0x150038  in 4 banks
    jal   sceCdStInit            # 0x15003C
    lui   $a2, 0x0147            # 0x150040  (delay slot) the stream buffer
    sw    $v0, 8($s0)            # 0x150044
    lw    $a0, 0x28($s0)         # 0x150048
    jal   sceCdStStart           # 0x15004C
    addiu $a1, $s0, 0x30         # 0x150050  (delay slot) the read mode
    sw    $v0, 12($s0)           # 0x150054
    addiu $a0, $s0, 0x100        # 0x150058  the MPEG record
    move  $a1, $zero             # 0x15005C  video
    move  $a2, $zero             # 0x150060  channel 0
    lui   $a3, 0x15              # 0x150064
    ori   $a3, $a3, 0x400        # 0x150068  packet_logged
    jal   sceMpegAddStrCallback  # 0x15006C
    li    $t0, 0x56              # 0x150070  (delay slot) 'V'
    addiu $a0, $s0, 0x100        # 0x150074
    li    $a1, 1                 # 0x150078  audio
    move  $a2, $zero             # 0x15007C
    lui   $a3, 0x15              # 0x150080
    ori   $a3, $a3, 0x400        # 0x150084
    jal   sceMpegAddStrCallback  # 0x150088
    li    $t0, 0x41              # 0x15008C  (delay slot) 'A'
    lw    $ra, 0($sp)            # 0x150090
    lw    $s0, 4($sp)            # 0x150094
    jr    $ra                    # 0x150098
    addiu $sp, $sp, 16           # 0x15009C  (delay slot)

    # The stream callback: a0 the MPEG record, a1 the packet record (type at 0, length at 12, time
    # stamp at 16), a2 the word given at registration. It runs without a stack.
    .org  0x400
packet_logged:                   # 0x150400
    lui   $t0, 0x15              # 0x150400
    ori   $t0, $t0, 0x8000       # 0x150404
    lw    $t1, 0x10($t0)         # 0x150408  entries so far
    sltiu $t2, $t1, 4096         # 0x15040C
    beq   $t2, $zero, log_full   # 0x150410
    sll   $t3, $t1, 4            # 0x150414  (delay slot) 16 bytes an entry
    lui   $t4, 0x0140            # 0x150418  the log, at the scratch memory's start
    addu  $t3, $t3, $t4          # 0x15041C
    lw    $t5, 0($a1)            # 0x150420
    sw    $t5, 0($t3)            # 0x150424  type
    lw    $t5, 12($a1)           # 0x150428
    sw    $t5, 4($t3)            # 0x15042C  length
    lw    $t5, 16($a1)           # 0x150430
    sw    $t5, 8($t3)            # 0x150434  time stamp, low word
    sw    $a2, 12($t3)           # 0x150438  the registration's word
    addiu $t1, $t1, 1            # 0x15043C
    sw    $t1, 0x10($t0)         # 0x150440
log_full:                        # 0x150444
    jr    $ra                    # 0x150444
    li    $v0, 1                 # 0x150448  (delay slot)

    .org  0x800
sceCdSearchFile:       jr $ra    # 0x150800
                       nop
sceCdStInit:           jr $ra    # 0x150808
                       nop
sceCdStStart:          jr $ra    # 0x150810
                       nop
sceMpegAddStrCallback: jr $ra    # 0x150818
                       nop
sceCdStRead:           jr $ra    # 0x150820
                       nop
sceMpegDemuxPssRing:   jr $ra    # 0x150828
                       nop

    .org  0x1000
    .globl part_movie_frame
part_movie_frame:                # 0x151000
    addiu $sp, $sp, -16          # 0x151000
    sw    $ra, 0($sp)            # 0x151004
    sw    $s0, 4($sp)            # 0x151008
    lui   $s0, 0x15              # 0x15100C
    ori   $s0, $s0, 0x8000       # 0x151010
    lw    $t0, 0($s0)            # 0x151014
    bne   $t0, $zero, frame_out  # 0x151018  finished
    nop                          # 0x15101C
    li    $a0, 16                # 0x151020  up to 16 sectors
    lui   $a1, 0x0148            # 0x151024  into the read buffer
    move  $a2, $zero             # 0x151028  without waiting
    jal   sceCdStRead            # 0x15102C
    addiu $a3, $s0, 0x20         # 0x151030  (delay slot) the error word
    beq   $v0, $zero, frame_idle # 0x151034
    sll   $a2, $v0, 11           # 0x151038  (delay slot) bytes read
    lw    $t1, 0x18($s0)         # 0x15103C
    addu  $t1, $t1, $v0          # 0x151040
    sw    $t1, 0x18($s0)         # 0x151044  sectors read
    addiu $a0, $s0, 0x100        # 0x151048
    lui   $a1, 0x0148            # 0x15104C  the bytes
    lui   $a3, 0x0148            # 0x151050  the ring: the read buffer, as long as this read
    jal   sceMpegDemuxPssRing    # 0x151054
    move  $t0, $a2               # 0x151058  (delay slot)
    lw    $t1, 0x1C($s0)         # 0x15105C
    addu  $t1, $t1, $v0          # 0x151060
    sw    $t1, 0x1C($s0)         # 0x151064  bytes taken
    b     frame_out              # 0x151068
    nop                          # 0x15106C
frame_idle:                      # 0x151070
    lw    $t1, 0x18($s0)         # 0x151070
    sll   $t1, $t1, 11           # 0x151074
    lw    $t2, 0x2C($s0)         # 0x151078
    sltu  $t3, $t1, $t2          # 0x15107C
    bne   $t3, $zero, frame_out  # 0x151080  more to come
    li    $t4, 0x4D0F            # 0x151084  (delay slot)
    sw    $t4, 0($s0)            # 0x151088  finished: the last packets were logged a frame ago
frame_out:                       # 0x15108C
    lw    $ra, 0($sp)            # 0x15108C
    lw    $s0, 4($sp)            # 0x151090
    jr    $ra                    # 0x151094
    addiu $sp, $sp, 16           # 0x151098  (delay slot)

    .section .part_movie_data, "aw", @progbits
    .globl part_movie_data
part_movie_data:                 # 0x158000  results at 0x00-0x2C, the file record at 0x40
    .word 0
    .org  0x30
    .byte 0, 0, 0, 0             # the read mode: retries, spindle, pattern
    .org  0x80
    .asciz "cdrom0:\\MOVIE.PSS;1"
    .org  0x100
    .space 64                    # the MPEG record
