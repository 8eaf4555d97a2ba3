# The sample title's movie part (its translated form is part_movie.cpp): its start finds MOVIE.PSS,
# starts the disc stream on it, registers one stream callback for video and one for audio and sets up
# the GS image the pictures go to. Its frame hook reads what the drive has produced into the part's
# scratch memory and hands it to the demultiplexer, which calls the callbacks once per packet; each call
# appends the packet's type, length, time stamp and the callback's own word to a log, and the video
# callback also gathers the payload into the elementary stream. Meanwhile the frame hook plays the
# movie: at each vblank it decodes the next picture through the IPU once the stream holds it whole
# (its headers with FDEC and VDEC, the quantiser matrix with SETIQ, every macroblock with BDEC into
# memory by the fromIPU channel), packs the samples to bytes, converts them with CSC (toIPU in,
# fromIPU out), puts the macroblocks in raster order in the picture's RGB32 frame, loads that into
# the GS and draws it.
    .set noreorder
    .set noat

    # The part's data (0x158000), as offsets from $s0.
    .equ  FINISHED, 0x00         # 0x4D0F once every sector was read and demultiplexed
    .equ  ENTRIES, 0x10          # callback log entries
    .equ  SECTORS, 0x18          # sectors read
    .equ  TAKEN, 0x1C            # bytes the demultiplexer took
    .equ  ES_LENGTH, 0x140       # bytes of video elementary stream gathered
    .equ  PICTURES, 0x144        # pictures decoded and shown
    .equ  ES_CURSOR, 0x148       # where the next picture's data starts
    .equ  PLAYED, 0x14C          # 0x3D0C once the movie has played
    .equ  OUTCOME, 0x150         # 0 the stream ended, -1 a picture could not be decoded
    .equ  ES_FULL, 0x154         # 1 when a video packet did not fit the elementary stream buffer
    .equ  END_CODE, 0x158        # 1 once the sequence end code is behind the stream
    .equ  IMAGE, 0x160           # the GS load-image record (96 bytes)
    .equ  INTRA_MATRIX, 0x1C0    # the default intra quantiser matrix, in zigzag order
    .equ  SPRITE, 0x200          # DMA chain for the GIF channel: the picture as a textured sprite
    # Scratch memory.
    .equ  LOG, 0x01400000        # the callback log, 16 bytes an entry
    .equ  SAMPLES, 0x01410000    # BDEC output: 70 macroblocks of 384 int16
    .equ  PACKED, 0x01420000     # the same samples as bytes, CSC's input
    .equ  MB_RGB, 0x01430000     # CSC output: 70 macroblocks of 16 x 16 RGB32
    .equ  ES, 0x01450000         # the video elementary stream, up to 128 KiB - 16 bytes
    .equ  READ, 0x01480000       # where the drive's sectors go: 128 sectors, then again from the start
    .equ  FRAMES, 0x01800000     # RGB32 160 x 112 frames, one per picture (28 at most)
    # Device registers.
    .equ  IPU_CMD, 0x2000        # from 0x10000000
    .equ  IPU_CTRL, 0x2010
    .equ  IPU_BP, 0x2020
    .equ  IPU_TOP, 0x2030
    .equ  FDEC, 0x4000           # command codes in the upper half
    .equ  VDEC, 0x3000
    .equ  SETIQ, 0x5000
    .equ  BDEC, 0x2000
    .equ  CSC, 0x7000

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
    addiu $a0, $s0, IMAGE        # 0x150090  the pictures' GS image: block 0x3800, width 192, PSMCT32
    li    $a1, 0x3800            # 0x150094
    li    $a2, 3                 # 0x150098
    move  $a3, $zero             # 0x15009C
    move  $t0, $zero             # 0x1500A0
    move  $t1, $zero             # 0x1500A4
    li    $t2, 160               # 0x1500A8
    jal   sceGsSetDefLoadImage   # 0x1500AC
    li    $t3, 112               # 0x1500B0  (delay slot)
    lw    $ra, 0($sp)            # 0x1500B4
    lw    $s0, 4($sp)            # 0x1500B8
    jr    $ra                    # 0x1500BC
    addiu $sp, $sp, 16           # 0x1500C0  (delay slot)

    # The stream callback: a0 the MPEG record, a1 the packet record (type at 0, payload address at 8,
    # length at 12, time stamp at 16), a2 the word given at registration. It uses no stack.
    .org  0x400
packet_logged:                   # 0x150400
    lui   $t0, 0x15              # 0x150400
    ori   $t0, $t0, 0x8000       # 0x150404
    lw    $t1, ENTRIES($t0)      # 0x150408  entries so far
    sltiu $t2, $t1, 4096         # 0x15040C
    beq   $t2, $zero, log_full   # 0x150410
    sll   $t3, $t1, 4            # 0x150414  (delay slot) 16 bytes an entry
    lui   $t4, %hi(LOG)          # 0x150418  the log, at the scratch memory's start
    addu  $t3, $t3, $t4          # 0x15041C
    lw    $t5, 0($a1)            # 0x150420
    sw    $t5, 0($t3)            # 0x150424  type
    lw    $t5, 12($a1)           # 0x150428
    sw    $t5, 4($t3)            # 0x15042C  length
    lw    $t5, 16($a1)           # 0x150430
    sw    $t5, 8($t3)            # 0x150434  time stamp, low word
    sw    $a2, 12($t3)           # 0x150438  the registration's word
    addiu $t1, $t1, 1            # 0x15043C
    sw    $t1, ENTRIES($t0)      # 0x150440
log_full:                        # 0x150444
    lw    $t5, 0($a1)            # 0x150444
    bne   $t5, $zero, callback_out # 0x150448  only video is gathered
    lw    $t1, ES_LENGTH($t0)    # 0x15044C  (delay slot)
    lw    $t2, 12($a1)           # 0x150450  the payload's length
    addu  $t3, $t1, $t2          # 0x150454
    lui   $t4, 0x0002            # 0x150458
    addiu $t4, $t4, -16          # 0x15045C  room for the end code behind it
    sltu  $t4, $t4, $t3          # 0x150460
    bne   $t4, $zero, es_full    # 0x150464
    lw    $t4, 8($a1)            # 0x150468  (delay slot) the payload
    beq   $t2, $zero, callback_out # 0x15046C
    sw    $t3, ES_LENGTH($t0)    # 0x150470  (delay slot)
    lui   $t6, %hi(ES)           # 0x150474
    addu  $t6, $t6, $t1          # 0x150478
gather:                          # 0x15047C
    lbu   $t7, 0($t4)            # 0x15047C
    addiu $t4, $t4, 1            # 0x150480
    addiu $t2, $t2, -1           # 0x150484
    sb    $t7, 0($t6)            # 0x150488
    bne   $t2, $zero, gather     # 0x15048C
    addiu $t6, $t6, 1            # 0x150490  (delay slot)
    b     callback_out           # 0x150494
    nop                          # 0x150498
es_full:                         # 0x15049C
    li    $t1, 1                 # 0x15049C
    sw    $t1, ES_FULL($t0)      # 0x1504A0
callback_out:                    # 0x1504A4
    jr    $ra                    # 0x1504A4
    li    $v0, 1                 # 0x1504A8  (delay slot)

    # ipu_run: writes the command in a0 to IPU_CMD and waits a bounded while for it to finish.
    # v0 = IPU_CTRL (negative: still busy), v1 = the command's data word.
    .org  0x600
ipu_run:                         # 0x150600
    lui   $t8, 0x1000            # 0x150600
    sw    $a0, IPU_CMD($t8)      # 0x150604
    li    $t9, 256               # 0x150608
run_wait:                        # 0x15060C
    lw    $v0, IPU_CTRL($t8)     # 0x15060C
    bgez  $v0, run_done          # 0x150610
    addiu $t9, $t9, -1           # 0x150614  (delay slot)
    bne   $t9, $zero, run_wait   # 0x150618
    nop                          # 0x15061C
run_done:                        # 0x150620
    jr    $ra                    # 0x150620
    lw    $v1, IPU_CMD($t8)      # 0x150624  (delay slot)

    # to_ipu: a0 address, a1 quadwords, in normal mode. from_ipu likewise for the fromIPU channel.
to_ipu:                          # 0x150628
    lui   $t8, 0x1000            # 0x150628
    ori   $t8, $t8, 0xB400       # 0x15062C
    sw    $zero, 0($t8)          # 0x150630  stop what it was doing
    sw    $a0, 0x10($t8)         # 0x150634  MADR
    sw    $a1, 0x20($t8)         # 0x150638  QWC
    li    $t9, 0x101             # 0x15063C  STR, from memory
    jr    $ra                    # 0x150640
    sw    $t9, 0($t8)            # 0x150644  (delay slot) CHCR
from_ipu:                        # 0x150648
    lui   $t8, 0x1000            # 0x150648
    ori   $t8, $t8, 0xB000       # 0x15064C
    sw    $a0, 0x10($t8)         # 0x150650
    sw    $a1, 0x20($t8)         # 0x150654
    li    $t9, 0x100             # 0x150658  STR, to memory
    jr    $ra                    # 0x15065C
    sw    $t9, 0($t8)            # 0x150660  (delay slot)

    # next_start_code: from the next byte boundary on, looks for 00 00 01 xx without taking it.
    # v0 = xx, or -1 when none comes.
next_start_code:                 # 0x150664
    addiu $sp, $sp, -16          # 0x150664
    sw    $ra, 0($sp)            # 0x150668
    sw    $s0, 4($sp)            # 0x15066C
    sw    $s1, 8($sp)            # 0x150670
    lui   $t8, 0x1000            # 0x150674
    lw    $t0, IPU_BP($t8)       # 0x150678
    andi  $t0, $t0, 0x7F         # 0x15067C
    subu  $t0, $zero, $t0        # 0x150680
    andi  $s0, $t0, 7            # 0x150684  bits to the byte boundary
    li    $s1, 0x4000            # 0x150688  bytes looked at, at most
scan:                            # 0x15068C
    lui   $a0, FDEC              # 0x15068C
    jal   ipu_run                # 0x150690
    or    $a0, $a0, $s0          # 0x150694  (delay slot) skip, then show 32 bits
    bltz  $v0, none              # 0x150698
    li    $s0, 8                 # 0x15069C  (delay slot)
    srl   $t0, $v1, 8            # 0x1506A0
    li    $t1, 1                 # 0x1506A4
    beq   $t0, $t1, found        # 0x1506A8
    addiu $s1, $s1, -1           # 0x1506AC  (delay slot)
    bne   $s1, $zero, scan       # 0x1506B0
    nop                          # 0x1506B4
none:                            # 0x1506B8
    b     scan_out               # 0x1506B8
    li    $v0, -1                # 0x1506BC  (delay slot)
found:                           # 0x1506C0
    andi  $v0, $v1, 0xFF         # 0x1506C0
scan_out:                        # 0x1506C4
    lw    $ra, 0($sp)            # 0x1506C4
    lw    $s0, 4($sp)            # 0x1506C8
    lw    $s1, 8($sp)            # 0x1506CC
    jr    $ra                    # 0x1506D0
    addiu $sp, $sp, 16           # 0x1506D4  (delay slot)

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
sceGsSetDefLoadImage:  jr $ra    # 0x150830
                       nop
sceGsExecLoadImage:    jr $ra    # 0x150838
                       nop
sceDmaSend:            jr $ra    # 0x150840
                       nop
sceDmaSync:            jr $ra    # 0x150848
                       nop

    # decode_picture: the next picture of the elementary stream, from ES_CURSOR on, into SAMPLES.
    # v0 = 1 decoded (ES_CURSOR then names the start code after it), 0 the stream has no more
    # pictures, -1 the stream cannot be decoded.
    .org  0x900
decode_picture:                  # 0x150900
    addiu $sp, $sp, -48          # 0x150900
    sw    $ra, 0($sp)            # 0x150904
    sw    $s0, 4($sp)            # 0x150908
    sw    $s1, 8($sp)            # 0x15090C
    sw    $s2, 12($sp)           # 0x150910
    sw    $s3, 16($sp)           # 0x150914
    sw    $s4, 20($sp)           # 0x150918
    sw    $s5, 24($sp)           # 0x15091C
    sw    $s6, 28($sp)           # 0x150920
    sw    $s7, 32($sp)           # 0x150924
    lui   $s0, 0x15              # 0x150928
    ori   $s0, $s0, 0x8000       # 0x15092C
    lui   $s6, 0x1000            # 0x150930  the IPU's registers
    lui   $t0, 0x4000            # 0x150934
    sw    $t0, IPU_CTRL($s6)     # 0x150938  reset
    addiu $a0, $s0, INTRA_MATRIX # 0x15093C  the default intra matrix, which a sequence header
    jal   to_ipu                 # 0x150940  without one of its own implies
    li    $a1, 4                 # 0x150944  (delay slot)
    jal   ipu_run                # 0x150948
    lui   $a0, SETIQ             # 0x15094C  (delay slot)
    bltz  $v0, decode_fail       # 0x150950
    lw    $s1, ES_CURSOR($s0)    # 0x150954  (delay slot)
    andi  $t0, $s1, 15           # 0x150958
    jal   ipu_run                # 0x15095C  BCLR: start at the cursor's bit in its quadword
    sll   $a0, $t0, 3            # 0x150960  (delay slot)
    srl   $a0, $s1, 4            # 0x150964
    sll   $a0, $a0, 4            # 0x150968  the cursor's quadword
    lw    $t0, ES_LENGTH($s0)    # 0x15096C
    lui   $t1, %hi(ES)           # 0x150970
    addu  $t0, $t0, $t1          # 0x150974
    addiu $t0, $t0, 19           # 0x150978  the end code, rounded up to a quadword
    subu  $t0, $t0, $a0          # 0x15097C
    jal   to_ipu                 # 0x150980
    srl   $a1, $t0, 4            # 0x150984  (delay slot)
    move  $s2, $zero             # 0x150988  slices seen
    li    $s3, 0x40              # 0x15098C  frame_pred_frame_dct until an extension says
headers:                         # 0x150990
    jal   next_start_code        # 0x150990
    nop                          # 0x150994
    bltz  $v0, decode_fail       # 0x150998
    move  $s4, $v0               # 0x15099C  (delay slot)
    addiu $t0, $v0, -1           # 0x1509A0
    sltiu $t0, $t0, 0xAF         # 0x1509A4
    bne   $t0, $zero, slice      # 0x1509A8
    nop                          # 0x1509AC
    bne   $s2, $zero, picture_done # 0x1509B0  what follows the slices ends the picture
    li    $t0, 0xB7              # 0x1509B4  (delay slot)
    beq   $v0, $t0, decode_out   # 0x1509B8  the sequence ends: no more pictures
    move  $v0, $zero             # 0x1509BC  (delay slot)
    lui   $a0, FDEC              # 0x1509C0
    jal   ipu_run                # 0x1509C4  take the start code, show what follows
    ori   $a0, $a0, 32           # 0x1509C8  (delay slot)
    li    $t0, 0xB3              # 0x1509CC
    beq   $s4, $t0, sequence     # 0x1509D0
    li    $t0, 0xB5              # 0x1509D4  (delay slot)
    beq   $s4, $t0, extension    # 0x1509D8
    nop                          # 0x1509DC
    bne   $s4, $zero, headers    # 0x1509E0  a group of pictures, user data: nothing to do
    srl   $t0, $v1, 19           # 0x1509E4  (delay slot) the picture header: its coding type
    andi  $t0, $t0, 7            # 0x1509E8
    li    $t1, 1                 # 0x1509EC
    beq   $t0, $t1, headers      # 0x1509F0  intra pictures only
    nop                          # 0x1509F4
    b     decode_out             # 0x1509F8
    li    $v0, -1                # 0x1509FC  (delay slot)
sequence:                        # 0x150A00
    lui   $a0, FDEC              # 0x150A00
    jal   ipu_run                # 0x150A04  sizes, rates and buffer: 62 bits to the intra matrix's flag
    ori   $a0, $a0, 62           # 0x150A08  (delay slot)
    bgez  $v1, headers           # 0x150A0C  the default matrix holds
    lui   $a0, SETIQ             # 0x150A10  (delay slot)
    jal   ipu_run                # 0x150A14  its own intra matrix: the flag, then 64 bytes
    ori   $a0, $a0, 1            # 0x150A18  (delay slot)
    b     headers                # 0x150A1C
    nop                          # 0x150A20
extension:                       # 0x150A24
    srl   $t0, $v1, 28           # 0x150A24
    li    $t1, 8                 # 0x150A28
    bne   $t0, $t1, headers      # 0x150A2C  only the picture coding extension matters
    srl   $t0, $v1, 10           # 0x150A30  (delay slot)
    andi  $t0, $t0, 3            # 0x150A34  intra_dc_precision
    sll   $t2, $t0, 16           # 0x150A38
    andi  $t0, $v1, 0x1C         # 0x150A3C  q_scale_type, intra_vlc_format, alternate_scan
    sll   $t0, $t0, 18           # 0x150A40
    or    $t2, $t2, $t0          # 0x150A44
    lui   $t0, 0x0100            # 0x150A48  an intra picture
    or    $t2, $t2, $t0          # 0x150A4C
    sw    $t2, IPU_CTRL($s6)     # 0x150A50
    b     headers                # 0x150A54
    andi  $s3, $v1, 0x40         # 0x150A58  (delay slot) frame_pred_frame_dct
slice:                           # 0x150A5C
    addiu $s2, $s2, 1            # 0x150A5C
    addiu $t0, $v0, -1           # 0x150A60  the macroblock row
    sll   $t1, $t0, 3            # 0x150A64
    sll   $t0, $t0, 1            # 0x150A68
    addu  $t0, $t0, $t1          # 0x150A6C
    addiu $s4, $t0, -1           # 0x150A70  the macroblock before the row's first
    lui   $a0, FDEC              # 0x150A74
    jal   ipu_run                # 0x150A78  take the start code
    ori   $a0, $a0, 32           # 0x150A7C  (delay slot)
    srl   $s5, $v1, 27           # 0x150A80  quantiser_scale_code
    lui   $a0, FDEC              # 0x150A84
    jal   ipu_run                # 0x150A88  past it and extra_bit_slice
    ori   $a0, $a0, 6            # 0x150A8C  (delay slot)
    lui   $s1, 0x0400            # 0x150A90  DCR: the slice's first macroblock resets the predictors
macroblock:                      # 0x150A94
    jal   ipu_run                # 0x150A94
    lui   $a0, VDEC              # 0x150A98  (delay slot) macroblock_address_increment
    andi  $t0, $v0, 0x4000       # 0x150A9C
    bltz  $v0, decode_fail       # 0x150AA0
    andi  $t1, $v1, 0xFFFF       # 0x150AA4  (delay slot)
    bne   $t0, $zero, decode_fail # 0x150AA8
    addu  $s4, $s4, $t1          # 0x150AAC  (delay slot)
    sltiu $t0, $s4, 70           # 0x150AB0
    beq   $t0, $zero, decode_fail # 0x150AB4
    nop                          # 0x150AB8
    jal   ipu_run                # 0x150ABC
    lui   $a0, VDEC|0x0400       # 0x150AC0  (delay slot) macroblock_type, by IPU_CTRL's picture type
    andi  $t0, $v0, 0x4000       # 0x150AC4
    bltz  $v0, decode_fail       # 0x150AC8
    andi  $t1, $v1, 0x10         # 0x150ACC  (delay slot) macroblock_quant
    bne   $t0, $zero, decode_fail # 0x150AD0
    nop                          # 0x150AD4
    beq   $t1, $zero, no_quant   # 0x150AD8
    lw    $t0, IPU_TOP($s6)      # 0x150ADC  (delay slot)
    srl   $s5, $t0, 27           # 0x150AE0  a new quantiser_scale_code
    lui   $a0, FDEC              # 0x150AE4
    jal   ipu_run                # 0x150AE8
    ori   $a0, $a0, 5            # 0x150AEC  (delay slot)
no_quant:                        # 0x150AF0
    bne   $s3, $zero, frame_dct  # 0x150AF0
    move  $s7, $zero             # 0x150AF4  (delay slot)
    lw    $t0, IPU_TOP($s6)      # 0x150AF8  dct_type
    srl   $t0, $t0, 31           # 0x150AFC
    sll   $s7, $t0, 25           # 0x150B00
    lui   $a0, FDEC              # 0x150B04
    jal   ipu_run                # 0x150B08
    ori   $a0, $a0, 1            # 0x150B0C  (delay slot)
frame_dct:                       # 0x150B10
    sll   $t0, $s4, 8            # 0x150B10
    sll   $t1, $s4, 9            # 0x150B14
    addu  $t0, $t0, $t1          # 0x150B18  768 bytes a macroblock
    lui   $a0, %hi(SAMPLES)      # 0x150B1C
    addu  $a0, $a0, $t0          # 0x150B20
    jal   from_ipu               # 0x150B24
    li    $a1, 48                # 0x150B28  (delay slot)
    lui   $a0, BDEC|0x0800       # 0x150B2C  an intra macroblock
    or    $a0, $a0, $s1          # 0x150B30
    or    $a0, $a0, $s7          # 0x150B34
    sll   $t0, $s5, 16           # 0x150B38
    jal   ipu_run                # 0x150B3C
    or    $a0, $a0, $t0          # 0x150B40  (delay slot)
    move  $s1, $zero             # 0x150B44
    andi  $t0, $v0, 0x4000       # 0x150B48
    bltz  $v0, decode_fail       # 0x150B4C
    andi  $t1, $v0, 0x8000       # 0x150B50  (delay slot) a start code follows
    bne   $t0, $zero, decode_fail # 0x150B54
    nop                          # 0x150B58
    beq   $t1, $zero, macroblock # 0x150B5C
    nop                          # 0x150B60
    b     headers                # 0x150B64
    nop                          # 0x150B68
picture_done:                    # 0x150B6C
    lui   $t8, 0x1000            # 0x150B6C  the start code's byte: what toIPU has read less what the
    ori   $t8, $t8, 0xB400       # 0x150B70  IPU holds, and the bit position in it
    lw    $t0, 0x10($t8)         # 0x150B74
    lw    $t1, IPU_BP($s6)       # 0x150B78
    srl   $t2, $t1, 8            # 0x150B7C
    andi  $t2, $t2, 15           # 0x150B80  IFC
    srl   $t3, $t1, 16           # 0x150B84
    andi  $t3, $t3, 3            # 0x150B88  FP
    addu  $t2, $t2, $t3          # 0x150B8C
    sll   $t2, $t2, 4            # 0x150B90
    subu  $t0, $t0, $t2          # 0x150B94
    andi  $t1, $t1, 0x7F         # 0x150B98
    srl   $t1, $t1, 3            # 0x150B9C
    addu  $t0, $t0, $t1          # 0x150BA0
    sw    $t0, ES_CURSOR($s0)    # 0x150BA4
    b     decode_out             # 0x150BA8
    li    $v0, 1                 # 0x150BAC  (delay slot)
decode_fail:                     # 0x150BB0
    li    $v0, -1                # 0x150BB0
decode_out:                      # 0x150BB4
    lw    $ra, 0($sp)            # 0x150BB4
    lw    $s0, 4($sp)            # 0x150BB8
    lw    $s1, 8($sp)            # 0x150BBC
    lw    $s2, 12($sp)           # 0x150BC0
    lw    $s3, 16($sp)           # 0x150BC4
    lw    $s4, 20($sp)           # 0x150BC8
    lw    $s5, 24($sp)           # 0x150BCC
    lw    $s6, 28($sp)           # 0x150BD0
    lw    $s7, 32($sp)           # 0x150BD4
    jr    $ra                    # 0x150BD8
    addiu $sp, $sp, 48           # 0x150BDC  (delay slot)

    # show_picture: a0 the picture's number. SAMPLES as bytes, CSC into MB_RGB, the macroblocks in
    # raster order into the picture's frame, the frame into the GS and a sprite of it on screen.
    .org  0xC00
show_picture:                    # 0x150C00
    addiu $sp, $sp, -16          # 0x150C00
    sw    $ra, 0($sp)            # 0x150C04
    sw    $s0, 4($sp)            # 0x150C08
    sw    $s1, 8($sp)            # 0x150C0C
    lui   $s0, 0x15              # 0x150C10
    ori   $s0, $s0, 0x8000       # 0x150C14
    sltiu $t0, $a0, 28           # 0x150C18
    bne   $t0, $zero, slot_ok    # 0x150C1C
    move  $s1, $a0               # 0x150C20  (delay slot)
    li    $s1, 27                # 0x150C24  the last frame takes the pictures past it
slot_ok:                         # 0x150C28
    sll   $t0, $s1, 16           # 0x150C28
    sll   $t1, $s1, 12           # 0x150C2C
    addu  $t0, $t0, $t1          # 0x150C30
    sll   $t1, $s1, 11           # 0x150C34
    addu  $t0, $t0, $t1          # 0x150C38  71680 bytes a frame
    lui   $s1, %hi(FRAMES)       # 0x150C3C
    addu  $s1, $s1, $t0          # 0x150C40  the picture's frame
    lui   $t0, %hi(SAMPLES)      # 0x150C44
    lui   $t1, %hi(PACKED)       # 0x150C48
    li    $t2, 26880             # 0x150C4C  70 x 384 samples
pack:                            # 0x150C50
    lbu   $t3, 0($t0)            # 0x150C50  an intra sample is 0..255: its low byte
    addiu $t0, $t0, 2            # 0x150C54
    addiu $t2, $t2, -1           # 0x150C58
    sb    $t3, 0($t1)            # 0x150C5C
    bne   $t2, $zero, pack       # 0x150C60
    addiu $t1, $t1, 1            # 0x150C64  (delay slot)
    lui   $t8, 0x1000            # 0x150C68
    lui   $t0, 0x4000            # 0x150C6C
    sw    $t0, IPU_CTRL($t8)     # 0x150C70  reset: the decoder's stream goes
    lui   $a0, %hi(PACKED)       # 0x150C74
    jal   to_ipu                 # 0x150C78
    li    $a1, 1680              # 0x150C7C  (delay slot)
    lui   $a0, %hi(MB_RGB)       # 0x150C80
    jal   from_ipu               # 0x150C84
    li    $a1, 4480              # 0x150C88  (delay slot) 70 x 1024 bytes
    lui   $a0, CSC               # 0x150C8C
    jal   ipu_run                # 0x150C90
    ori   $a0, $a0, 70           # 0x150C94  (delay slot) RGB32
    bltz  $v0, show_out          # 0x150C98
    lui   $t0, %hi(MB_RGB)       # 0x150C9C  (delay slot)
    move  $t1, $s1               # 0x150CA0  the macroblock's place in the frame
    li    $t2, 70                # 0x150CA4  macroblocks
    li    $t3, 10                # 0x150CA8  left in this row
mb_copy:                         # 0x150CAC
    li    $t4, 16                # 0x150CAC  rows
row_copy:                        # 0x150CB0
    li    $t5, 16                # 0x150CB0  words
word_copy:                       # 0x150CB4
    lw    $t6, 0($t0)            # 0x150CB4
    addiu $t0, $t0, 4            # 0x150CB8
    addiu $t5, $t5, -1           # 0x150CBC
    sw    $t6, 0($t1)            # 0x150CC0
    bne   $t5, $zero, word_copy  # 0x150CC4
    addiu $t1, $t1, 4            # 0x150CC8  (delay slot)
    addiu $t4, $t4, -1           # 0x150CCC
    bne   $t4, $zero, row_copy   # 0x150CD0
    addiu $t1, $t1, 576          # 0x150CD4  (delay slot) the next row: 640 bytes on
    addiu $t1, $t1, -10176       # 0x150CD8  back up 16 rows, on by 16 pixels
    addiu $t3, $t3, -1           # 0x150CDC
    bne   $t3, $zero, next_mb    # 0x150CE0
    addiu $t2, $t2, -1           # 0x150CE4  (delay slot)
    addiu $t1, $t1, 9600         # 0x150CE8  the next macroblock row: 15 rows of 640 bytes on
    li    $t3, 10                # 0x150CEC
next_mb:                         # 0x150CF0
    bne   $t2, $zero, mb_copy    # 0x150CF0
    nop                          # 0x150CF4
    addiu $a0, $s0, IMAGE        # 0x150CF8
    jal   sceGsExecLoadImage     # 0x150CFC
    move  $a1, $s1               # 0x150D00  (delay slot)
    li    $a0, 2                 # 0x150D04  the GIF channel
    jal   sceDmaSend             # 0x150D08
    addiu $a1, $s0, SPRITE       # 0x150D0C  (delay slot)
    li    $a0, 2                 # 0x150D10
    jal   sceDmaSync             # 0x150D14
    move  $a1, $zero             # 0x150D18  (delay slot) wait
show_out:                        # 0x150D1C
    lw    $ra, 0($sp)            # 0x150D1C
    lw    $s0, 4($sp)            # 0x150D20
    lw    $s1, 8($sp)            # 0x150D24
    jr    $ra                    # 0x150D28
    addiu $sp, $sp, 16           # 0x150D2C  (delay slot)

    .org  0x1000
    .globl part_movie_frame
part_movie_frame:                # 0x151000
    addiu $sp, $sp, -16          # 0x151000
    sw    $ra, 0($sp)            # 0x151004
    sw    $s0, 4($sp)            # 0x151008
    lui   $s0, 0x15              # 0x15100C
    ori   $s0, $s0, 0x8000       # 0x151010
    lw    $t0, FINISHED($s0)     # 0x151014
    bne   $t0, $zero, play       # 0x151018  every sector is in: play the movie
    lw    $t1, SECTORS($s0)      # 0x15101C  (delay slot)
    andi  $t1, $t1, 0x7F         # 0x151020
    sll   $t1, $t1, 11           # 0x151024
    lui   $a1, %hi(READ)         # 0x151028
    addu  $a1, $a1, $t1          # 0x15102C  the sectors go behind the last ones
    sw    $a1, 0x24($s0)         # 0x151030
    li    $a0, 16                # 0x151034  up to 16 sectors
    move  $a2, $zero             # 0x151038  without waiting
    jal   sceCdStRead            # 0x15103C
    addiu $a3, $s0, 0x20         # 0x151040  (delay slot) the error word
    beq   $v0, $zero, frame_idle # 0x151044
    sll   $a2, $v0, 11           # 0x151048  (delay slot) bytes read
    lw    $t1, SECTORS($s0)      # 0x15104C
    addu  $t1, $t1, $v0          # 0x151050
    sw    $t1, SECTORS($s0)      # 0x151054  sectors read
    addiu $a0, $s0, 0x100        # 0x151058
    lw    $a1, 0x24($s0)         # 0x15105C  the bytes
    move  $a3, $a1               # 0x151060  the ring: this read's bytes
    jal   sceMpegDemuxPssRing    # 0x151064
    move  $t0, $a2               # 0x151068  (delay slot)
    lw    $t1, TAKEN($s0)        # 0x15106C
    addu  $t1, $t1, $v0          # 0x151070
    sw    $t1, TAKEN($s0)        # 0x151074  bytes taken
    b     play                   # 0x151078
    nop                          # 0x15107C
frame_idle:                      # 0x151080
    lw    $t1, SECTORS($s0)      # 0x151080
    sll   $t1, $t1, 11           # 0x151084
    lw    $t2, 0x2C($s0)         # 0x151088
    sltu  $t3, $t1, $t2          # 0x15108C
    bne   $t3, $zero, play       # 0x151090  more to come
    li    $t4, 0x4D0F            # 0x151094  (delay slot)
    sw    $t4, FINISHED($s0)     # 0x151098  finished: the last packets were logged a frame ago
play:                            # 0x15109C  a picture as soon as the stream holds it whole
    lw    $t0, PLAYED($s0)       # 0x15109C
    bne   $t0, $zero, frame_out  # 0x1510A0
    nop                          # 0x1510A4
    lw    $t0, FINISHED($s0)     # 0x1510A8
    beq   $t0, $zero, play_next  # 0x1510AC
    lw    $t1, END_CODE($s0)     # 0x1510B0  (delay slot)
    bne   $t1, $zero, play_next  # 0x1510B4
    lw    $t1, ES_LENGTH($s0)    # 0x1510B8  (delay slot)
    lui   $t2, %hi(ES)           # 0x1510BC  the whole stream is in: a sequence end code behind it shows
    addu  $t2, $t2, $t1          # 0x1510C0  where the last picture ends
    sb    $zero, 0($t2)          # 0x1510C4
    sb    $zero, 1($t2)          # 0x1510C8
    li    $t3, 1                 # 0x1510CC
    sb    $t3, 2($t2)            # 0x1510D0
    li    $t3, 0xB7              # 0x1510D4
    sb    $t3, 3($t2)            # 0x1510D8
    li    $t3, 1                 # 0x1510DC
    sw    $t3, END_CODE($s0)     # 0x1510E0
play_next:                       # 0x1510E4
    jal   decode_picture         # 0x1510E4
    nop                          # 0x1510E8
    blez  $v0, play_wait         # 0x1510EC
    nop                          # 0x1510F0
    jal   show_picture           # 0x1510F4
    lw    $a0, PICTURES($s0)     # 0x1510F8  (delay slot)
    lw    $t0, PICTURES($s0)     # 0x1510FC
    addiu $t0, $t0, 1            # 0x151100
    b     frame_out              # 0x151104
    sw    $t0, PICTURES($s0)     # 0x151108  (delay slot)
play_wait:                       # 0x15110C
    lw    $t0, FINISHED($s0)     # 0x15110C
    beq   $t0, $zero, frame_out  # 0x151110  the picture is still coming in: again at the next vblank
    nop                          # 0x151114
    sw    $v0, OUTCOME($s0)      # 0x151118
    li    $t0, 0x3D0C            # 0x15111C
    sw    $t0, PLAYED($s0)       # 0x151120
frame_out:                       # 0x151124
    lw    $ra, 0($sp)            # 0x151124
    lw    $s0, 4($sp)            # 0x151128
    jr    $ra                    # 0x15112C
    addiu $sp, $sp, 16           # 0x151130  (delay slot)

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
    .org  ES_CURSOR
    .word ES
    .org  INTRA_MATRIX           # the default intra matrix in zigzag order
    .byte  8, 16, 16, 19, 16, 19, 22, 22, 22, 22, 22, 22, 26, 24, 26, 27
    .byte 27, 27, 26, 26, 26, 26, 27, 27, 27, 29, 29, 29, 34, 34, 34, 29
    .byte 29, 29, 27, 27, 29, 29, 32, 32, 34, 34, 37, 38, 37, 35, 35, 34
    .byte 35, 38, 38, 40, 40, 40, 48, 48, 46, 46, 56, 56, 58, 69, 69, 83
    .org  SPRITE                 # DMA tag: end, 8 quadwords; then the GIF packet
    .word 0x70000008, 0x00000000, 0x00000000, 0x00000000
    .word 0x00008007, 0x10000000, 0x0000000E, 0x00000000   # GIF tag: 7 A+D pairs, end of packet
    .word 0xE000F800, 0x0000000D, 0x00000006, 0x00000000   # TEX0_1: 256 x 128 PSMCT32 at 0x3800, width 192, decal
    .word 0x00000116, 0x00000000, 0x00000000, 0x00000000   # PRIM = sprite, textured, UV
    .word 0x80808080, 0x00000000, 0x00000001, 0x00000000   # RGBAQ
    .word 0x00000000, 0x00000000, 0x00000003, 0x00000000   # UV (0, 0)
    .word 0x13001D00, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (464, 304)
    .word 0x07000A00, 0x00000000, 0x00000003, 0x00000000   # UV (160, 112)
    .word 0x1A002700, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (624, 416)
