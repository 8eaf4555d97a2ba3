# The sample title's native MPEG scene (its translated form is part_mpeg.cpp). The start loads the
# IPU's tables once (sceIpuInit) and starts a reader thread at the main thread's priority. The reader
# waits for the movie part to finish its stream, then decodes the bare elementary stream MOVIE.M2V
# (read with sceCdRead) once through sceMpegAddBs and takes its first picture; then it starts its own
# disc stream of MOVIE.PSS and asks for a picture with sceMpegGetPicture in a loop, each into the next
# slot of the part's scratch memory, uploads each picture to GS memory as a texture, and stops once
# sceMpegIsEnd reports the end. The frame hook feeds the stream: every vblank it reads what the drive
# has produced and demultiplexes it with sceMpegDemuxPss (which wakes the waiting reader); once every
# sector has been read it stops the stream with sceCdStStop.
    .set noreorder
    .set noat
    .section .part_mpeg, "ax", @progbits
    .globl part_mpeg_init
part_mpeg_init:                  # 0x180000
    addiu $sp, $sp, -16          # 0x180000
    sw    $ra, 0($sp)            # 0x180004
    jal   sceIpuInit             # 0x180008
    nop                          # 0x18000C
    lui   $a0, 0x18              # 0x180010
    ori   $a0, $a0, 0x8200       # 0x180014  the reader's thread record
    li    $v1, 32                # 0x180018  CreateThread
    syscall                      # 0x18001C
    lui   $t0, 0x19              # 0x180020
    sw    $v0, -0x7F20($t0)      # 0x180024  0x1880E0: the thread id
    move  $a0, $v0               # 0x180028
    move  $a1, $zero             # 0x18002C
    li    $v1, 34                # 0x180030  StartThread
    syscall                      # 0x180034
    lw    $ra, 0($sp)            # 0x180038
    jr    $ra                    # 0x18003C
    addiu $sp, $sp, 16           # 0x180040  (delay slot)

    .org  0x100
reader:                          # 0x180100  the reader thread; s0 = the part's data
    lui   $s0, 0x18              # 0x180100
    ori   $s0, $s0, 0x8000       # 0x180104
wait_movie:                      # 0x180108  the movie part streams first
    lui   $t0, 0x16              # 0x180108
    lw    $t0, -0x8000($t0)      # 0x18010C  0x158000
    li    $t1, 0x4D0F            # 0x180110
    beq   $t0, $t1, movie_done   # 0x180114
    nop                          # 0x180118
    jal   sceGsSyncV             # 0x18011C
    move  $a0, $zero             # 0x180120  (delay slot)
    b     wait_movie             # 0x180124
    nop                          # 0x180128
movie_done:                      # 0x18012C
    jal   sceMpegInit            # 0x18012C
    nop                          # 0x180130
    addiu $a0, $s0, 0x180        # 0x180134  record B: the bare stream
    addiu $a1, $s0, 0x700        # 0x180138
    jal   sceMpegCreate          # 0x18013C
    li    $a2, 0x400             # 0x180140  (delay slot)
    addiu $a0, $s0, 0x100        # 0x180144  record A: the movie (created last: the active one)
    addiu $a1, $s0, 0x300        # 0x180148
    jal   sceMpegCreate          # 0x18014C
    li    $a2, 0x400             # 0x180150  (delay slot)
    sw    $v0, 0x10($s0)         # 0x180154
    addiu $a0, $s0, 0xC0         # 0x180158  MOVIE.M2V's record
    jal   sceCdSearchFile        # 0x18015C
    addiu $a1, $s0, 0xA0         # 0x180160  (delay slot)
    lw    $a0, 0xC0($s0)         # 0x180164  its sector
    lw    $a1, 0xC4($s0)         # 0x180168  its size
    addiu $a1, $a1, 2047         # 0x18016C
    srl   $a1, $a1, 11           # 0x180170  sectors
    lui   $a2, 0x017F            # 0x180174
    ori   $a2, $a2, 0x2000       # 0x180178  into 0x017F2000
    jal   sceCdRead              # 0x18017C
    addiu $a3, $s0, 0x30         # 0x180180  (delay slot) the read mode
    jal   sceCdSync              # 0x180184
    move  $a0, $zero             # 0x180188  (delay slot)
    addiu $a0, $s0, 0x180        # 0x18018C
    lui   $a1, 0x017F            # 0x180190
    ori   $a1, $a1, 0x2000       # 0x180194
    jal   sceMpegAddBs           # 0x180198
    lw    $a2, 0xC4($s0)         # 0x18019C  (delay slot) the whole file once
    sw    $v0, 0x34($s0)         # 0x1801A0
    addiu $a0, $s0, 0x180        # 0x1801A4
    lui   $a1, 0x017C            # 0x1801A8
    ori   $a1, $a1, 0x8000       # 0x1801AC  its picture at 0x017C8000
    jal   sceMpegGetPicture      # 0x1801B0
    li    $a2, 70                # 0x1801B4  (delay slot) macroblocks a slot holds
    lw    $t0, 0x180($s0)        # 0x1801B8
    sw    $t0, 0x38($s0)         # 0x1801BC  its width
    jal   sceMpegDelete          # 0x1801C0
    addiu $a0, $s0, 0x180        # 0x1801C4  (delay slot)
    addiu $a0, $s0, 0x40         # 0x1801C8  MOVIE.PSS's record
    jal   sceCdSearchFile        # 0x1801CC
    addiu $a1, $s0, 0x80         # 0x1801D0  (delay slot)
    sw    $v0, 0x3C($s0)         # 0x1801D4
    lw    $t0, 0x40($s0)         # 0x1801D8
    sw    $t0, 0x28($s0)         # 0x1801DC  its first sector
    lw    $t0, 0x44($s0)         # 0x1801E0
    sw    $t0, 0x24($s0)         # 0x1801E4  its size
    li    $a0, 32                # 0x1801E8  a stream buffer of 32 sectors
    li    $a1, 4                 # 0x1801EC  in 4 banks
    lui   $a2, 0x017E            # 0x1801F0
    jal   sceCdStInit            # 0x1801F4
    ori   $a2, $a2, 0x2000       # 0x1801F8  (delay slot) at 0x017E2000
    lw    $a0, 0x28($s0)         # 0x1801FC
    jal   sceCdStStart           # 0x180200
    addiu $a1, $s0, 0x30         # 0x180204  (delay slot)
    li    $t0, 1                 # 0x180208
    sw    $t0, 0x1C($s0)         # 0x18020C  the frame hook may read now
reader_loop:                     # 0x180210
    lw    $t0, 4($s0)            # 0x180210  pictures so far
    sltiu $t1, $t0, 25           # 0x180214
    bne   $t1, $zero, slot_ok    # 0x180218
    li    $t1, 70                # 0x18021C  (delay slot) a slot: 70 macroblocks
    li    $t0, 25                # 0x180220  past 25 the last slot is reused
slot_ok:                         # 0x180224
    mult  $t0, $t1               # 0x180224
    mflo  $t2                    # 0x180228
    sll   $t2, $t2, 10           # 0x18022C  of 1024 bytes
    lui   $s1, 0x0160            # 0x180230
    addu  $s1, $s1, $t2          # 0x180234  this call's slot
    sw    $zero, 0($s1)          # 0x180238  a picture leaves its first pixel there (alpha 0x80)
    addiu $a0, $s0, 0x100        # 0x18023C
    move  $a1, $s1               # 0x180240
    jal   sceMpegGetPicture      # 0x180244
    li    $a2, 70                # 0x180248  (delay slot)
    lw    $t0, 8($s0)            # 0x18024C
    addiu $t0, $t0, 1            # 0x180250
    sw    $t0, 8($s0)            # 0x180254  calls
    lw    $t0, 0($s1)            # 0x180258
    beq   $t0, $zero, no_picture # 0x18025C
    nop                          # 0x180260
    lw    $t0, 4($s0)            # 0x180264
    addiu $t0, $t0, 1            # 0x180268
    sw    $t0, 4($s0)            # 0x18026C  one more picture
    addiu $a0, $s0, 0x240        # 0x180270  the upload record
    jal   sceGsExecLoadImage     # 0x180274
    move  $a1, $s1               # 0x180278  (delay slot)
    b     check_end              # 0x18027C
    nop                          # 0x180280
no_picture:                      # 0x180284  nothing to take yet: the next vblank
    jal   sceGsSyncV             # 0x180284
    move  $a0, $zero             # 0x180288  (delay slot)
check_end:                       # 0x18028C
    jal   sceMpegIsEnd           # 0x18028C
    addiu $a0, $s0, 0x100        # 0x180290  (delay slot)
    beq   $v0, $zero, reader_loop # 0x180294
    nop                          # 0x180298
    sw    $v0, 0xC($s0)          # 0x18029C
    jal   sceMpegDelete          # 0x1802A0
    addiu $a0, $s0, 0x100        # 0x1802A4  (delay slot)
    li    $t0, 0x4D50            # 0x1802A8
    sw    $t0, 0($s0)            # 0x1802AC  finished
    li    $v1, 35                # 0x1802B0  ExitThread
    syscall                      # 0x1802B4

    .org  0x800
sceIpuInit:            jr $ra    # 0x180800
                       nop
sceGsSyncV:            jr $ra    # 0x180808
                       nop
sceMpegInit:           jr $ra    # 0x180810
                       nop
sceMpegCreate:         jr $ra    # 0x180818
                       nop
sceCdSearchFile:       jr $ra    # 0x180820
                       nop
sceCdRead:             jr $ra    # 0x180828
                       nop
sceCdSync:             jr $ra    # 0x180830
                       nop
sceMpegAddBs:          jr $ra    # 0x180838
                       nop
sceMpegGetPicture:     jr $ra    # 0x180840
                       nop
sceMpegDelete:         jr $ra    # 0x180848
                       nop
sceCdStInit:           jr $ra    # 0x180850
                       nop
sceCdStStart:          jr $ra    # 0x180858
                       nop
sceGsExecLoadImage:    jr $ra    # 0x180860
                       nop
sceMpegIsEnd:          jr $ra    # 0x180868
                       nop
sceCdStRead:           jr $ra    # 0x180870
                       nop
sceMpegDemuxPss:       jr $ra    # 0x180878
                       nop
sceCdStStop:           jr $ra    # 0x180880
                       nop

    .org  0x1000
    .globl part_mpeg_frame
part_mpeg_frame:                 # 0x181000
    addiu $sp, $sp, -16          # 0x181000
    sw    $ra, 0($sp)            # 0x181004
    sw    $s0, 4($sp)            # 0x181008
    lui   $s0, 0x18              # 0x18100C
    ori   $s0, $s0, 0x8000       # 0x181010
    lw    $t0, 0x1C($s0)         # 0x181014  streaming
    beq   $t0, $zero, frame_out  # 0x181018
    lw    $t0, 0x2C($s0)         # 0x18101C  (delay slot) stopped
    bne   $t0, $zero, frame_out  # 0x181020
    li    $a0, 16                # 0x181024  (delay slot) up to 16 sectors
    lui   $a1, 0x017D            # 0x181028
    ori   $a1, $a1, 0xA000       # 0x18102C  into the read buffer at 0x017DA000
    move  $a2, $zero             # 0x181030  without waiting
    jal   sceCdStRead            # 0x181034
    addiu $a3, $s0, 0x20         # 0x181038  (delay slot) the error word
    beq   $v0, $zero, frame_idle # 0x18103C
    sll   $a2, $v0, 11           # 0x181040  (delay slot) bytes read
    lw    $t1, 0x14($s0)         # 0x181044
    addu  $t1, $t1, $v0          # 0x181048
    sw    $t1, 0x14($s0)         # 0x18104C  sectors read
    addiu $a0, $s0, 0x100        # 0x181050
    lui   $a1, 0x017D            # 0x181054
    jal   sceMpegDemuxPss        # 0x181058
    ori   $a1, $a1, 0xA000       # 0x18105C  (delay slot)
    lw    $t1, 0x18($s0)         # 0x181060
    addu  $t1, $t1, $v0          # 0x181064
    sw    $t1, 0x18($s0)         # 0x181068  bytes taken
    b     frame_out              # 0x18106C
    nop                          # 0x181070
frame_idle:                      # 0x181074
    lw    $t1, 0x14($s0)         # 0x181074
    sll   $t1, $t1, 11           # 0x181078
    lw    $t2, 0x24($s0)         # 0x18107C
    sltu  $t3, $t1, $t2          # 0x181080
    bne   $t3, $zero, frame_out  # 0x181084  more to come
    nop                          # 0x181088
    jal   sceCdStStop            # 0x18108C  every sector read: the stream's end
    nop                          # 0x181090
    li    $t0, 1                 # 0x181094
    sw    $t0, 0x2C($s0)         # 0x181098
frame_out:                       # 0x18109C
    lw    $ra, 0($sp)            # 0x18109C
    lw    $s0, 4($sp)            # 0x1810A0
    jr    $ra                    # 0x1810A4
    addiu $sp, $sp, 16           # 0x1810A8  (delay slot)

    .section .part_mpeg_data, "aw", @progbits
    .globl part_mpeg_data
part_mpeg_data:                  # 0x188000  results at 0x00-0x3C, file records at 0x40 and 0xC0
    .word 0
    .org  0x30
    .byte 0, 0, 0, 0             # the read mode: retries, spindle, pattern
    .org  0x80
    .asciz "cdrom0:\\MOVIE.PSS;1"
    .org  0xA0
    .asciz "cdrom0:\\MOVIE.M2V;1"
    .org  0x100
    .space 64                    # record A
    .org  0x180
    .space 64                    # record B
    .org  0x200                  # the reader's thread record
    .word 0                      # status
    .word reader                 # entry
    .word 0x189000               # stack
    .word 0x1000                 # stack size
    .word 0                      # gp
    .word 1                      # initial priority: the main thread's, so the two share the time
    .word 1                      # current priority
    .word 0, 0                   # attribute, option
    .org  0x240                  # the upload record: sceGsSetDefLoadImage's form for block 0x3BA0
                                 # (the last 280 KiB of GS memory, past both display buffers and the
                                 # depth buffer), width 64, PSMCT32, 16 x 1120 (the ten column runs)
    .word 0x00000004, 0x10000000, 0x0000000E, 0x00000000   # GIF tag: 4 registers, A+D
    .word 0x00000000, 0x00013BA0, 0x00000050, 0x00000000   # BITBLTBUF: 0x3BA0, width 1, PSMCT32
    .word 0x00000000, 0x00000000, 0x00000051, 0x00000000   # TRXPOS: 0, 0
    .word 0x00000010, 0x00000460, 0x00000052, 0x00000000   # TRXREG: 16 x 1120
    .word 0x00000000, 0x00000000, 0x00000053, 0x00000000   # TRXDIR: host to local
    .word 0x00009180, 0x08000000, 0x00000000, 0x00000000   # IMAGE tag: 4480 quadwords, end
    .org  0x300
    .space 0x400                 # work area A
    .space 0x400                 # work area B (0x700)
    .org  0x1000
    .space 0x1000                # the reader's stack (0x189000 down)
