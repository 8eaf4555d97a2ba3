# The sample's second build, SLUS_999.99 (its translated form is slus_999.cpp): small routines at the
# addresses of the game that the game overrides replace, with their callers, so that the overrides
# run end to end on real guest code. The ELF holds the sample's parts too, but only this code runs:
# its entry is slus_start, which opens the pad through the input part, decodes the ADX model's stream
# once for the check of its frame decoder, and enters the main loop. Everything lives far above the
# sample's parts (0x100000-0x18FFFF) and below their scratch memory (from 0x01000000).
#
# Data (section .slus_data at 0x640000):
#   0x640000  the main-loop object M: +0x236C interval in use, +0x2370 the game's interval,
#             +0x2374 per-step factor (float), +0x2378 the last skip request, +0x237C vblanks since the
#             last logic step, +0x2380 frame steps, +0x2390 the vsync flag
#   0x642400  the status block the tests read (see slus_999_layout.h)
#   0x642500  the ADX prediction coefficients (made at build time from the file's header)
#   0x644000  the camera object (busy word +0x7C, mode byte +0x1F10)
#   0x646000  the game's eye vector, 0x646010 its target vector
#   0x647000  the hero (position at +0xA70), 0x648000 the world (hero pointer at +0x390)
#   0x64AA38  the world root, 0x64C840 the sprite colour word
#   0x64D000  the ADX handle H, 0x64D100 its stream description S, 0x64D200/0x64D240 the two ring
#             objects, 0x64D280/0x64D2C0 the records of the whole-stream decode
#   0x64E000  the two output chunks (0x200 bytes each), 0x64E400 ring 0 (1024 samples),
#             0x64EC00 ring 1 (512 samples)
#   0x650000  the ADX file, 0x660000 the interleaved output, 0x668000/0x66C000 the whole-stream
#             decode of channel 0 and channel 1
    .set noreorder
    .set noat

# ---- The game's look-at routine (replaced by the shoulder camera) ------------------------------------
    .section .slus_lookat, "ax", @progbits
    .globl look_at
look_at:                         # 0x1FE2D0  a0 = eye, a1 = target: keeps what it got for the tests
    lui   $t0, 0x0064            # 0x1FE2D0
    ori   $t0, $t0, 0x2400       # 0x1FE2D4  the status block
    lw    $t1, 0($a0)            # 0x1FE2D8
    sw    $t1, 64($t0)           # 0x1FE2DC
    lw    $t1, 4($a0)            # 0x1FE2E0
    sw    $t1, 68($t0)           # 0x1FE2E4
    lw    $t1, 8($a0)            # 0x1FE2E8
    sw    $t1, 72($t0)           # 0x1FE2EC
    lw    $t1, 0($a1)            # 0x1FE2F0
    sw    $t1, 76($t0)           # 0x1FE2F4
    lw    $t1, 4($a1)            # 0x1FE2F8
    sw    $t1, 80($t0)           # 0x1FE2FC
    lw    $t1, 8($a1)            # 0x1FE300
    sw    $t1, 84($t0)           # 0x1FE304
    lw    $t1, 24($t0)           # 0x1FE308
    addiu $t1, $t1, 1            # 0x1FE30C
    sw    $t1, 24($t0)           # 0x1FE310  look-at calls
    jr    $ra                    # 0x1FE314
    nop                          # 0x1FE318

# ---- The ADX model ------------------------------------------------------------------------------------
    .section .slus_adx, "ax", @progbits
    .globl output_chunks
output_chunks:                   # 0x2459A8  a0 = H, a2 = the count's address: each channel's chunk is
                                 #           what its ring holds, at most its drain size; the count
                                 #           reported is channel 0's alone
    move  $t9, $zero             # 0x2459A8  channel
    lui   $t8, 0x0064            # 0x2459AC
    ori   $t8, $t8, 0xE000       # 0x2459B0  channel 0's chunk
chunk_channel:                   # 0x2459B4
    sll   $t0, $t9, 2            # 0x2459B4
    addu  $t0, $a0, $t0          # 0x2459B8
    lw    $t0, 12($t0)           # 0x2459BC  the channel's ring
    lw    $t1, 8($t0)            # 0x2459C0  written
    lw    $t2, 12($t0)           # 0x2459C4  read
    subu  $t3, $t1, $t2          # 0x2459C8  held
    lw    $t4, 36($t0)           # 0x2459CC  drain size
    slt   $t5, $t3, $t4          # 0x2459D0
    movz  $t3, $t4, $t5          # 0x2459D4  chunk = min(held, drain size)
    sll   $t5, $t9, 3            # 0x2459D8
    addu  $t5, $a0, $t5          # 0x2459DC
    sll   $t6, $t3, 1            # 0x2459E0
    sw    $t6, 0x20($t5)         # 0x2459E4  the chunk's size in bytes
    lw    $t5, 20($t0)           # 0x2459E8  the ring's samples
    lw    $t6, 24($t0)           # 0x2459EC  its index mask
    move  $t7, $t8               # 0x2459F0
copy_sample:                     # 0x2459F4
    blez  $t3, chunk_copied      # 0x2459F4
    nop                          # 0x2459F8
    and   $t1, $t2, $t6          # 0x2459FC
    sll   $t1, $t1, 1            # 0x245A00
    addu  $t1, $t5, $t1          # 0x245A04
    lh    $t1, 0($t1)            # 0x245A08
    sh    $t1, 0($t7)            # 0x245A0C
    addiu $t7, $t7, 2            # 0x245A10
    addiu $t2, $t2, 1            # 0x245A14
    addiu $t3, $t3, -1           # 0x245A18
    b     copy_sample            # 0x245A1C
    nop                          # 0x245A20
chunk_copied:                    # 0x245A24
    addiu $t9, $t9, 1            # 0x245A24
    addiu $t8, $t8, 0x200        # 0x245A28
    slti  $t1, $t9, 2            # 0x245A2C
    bne   $t1, $zero, chunk_channel  # 0x245A30
    nop                          # 0x245A34
    lw    $t0, 0x20($a0)         # 0x245A38
    sra   $t0, $t0, 1            # 0x245A3C
    sw    $t0, 0($a2)            # 0x245A40  samples: channel 0's chunk
    lui   $t1, 0x0064            # 0x245A44
    lw    $t2, 0x2438($t1)       # 0x245A48
    addiu $t2, $t2, 1            # 0x245A4C
    sw    $t2, 0x2438($t1)       # 0x245A50  output-chunk calls
    jr    $ra                    # 0x245A54
    nop                          # 0x245A58

    .org  0x245B00 - 0x2459A8
    .globl adx_frame
adx_frame:                       # 0x245B00  a0 = H: decode, then mix the two chunks into the output
    addiu $sp, $sp, -16          # 0x245B00
    sw    $ra, 0($sp)            # 0x245B04
    sw    $s0, 4($sp)            # 0x245B08
    move  $s0, $a0               # 0x245B0C
    jal   decode_step            # 0x245B10
    nop                          # 0x245B14
    move  $a0, $s0               # 0x245B18
    move  $a1, $zero             # 0x245B1C
    addiu $a2, $s0, 0x50         # 0x245B20
    jal   output_chunks          # 0x245B24
    nop                          # 0x245B28
    lw    $t0, 0x50($s0)         # 0x245B2C  samples to mix
    lw    $t1, 0x48($s0)         # 0x245B30  frames mixed so far
    lw    $t2, 0x54($s0)         # 0x245B34  the output
    sll   $t3, $t1, 2            # 0x245B38
    addu  $t2, $t2, $t3          # 0x245B3C
    addu  $t1, $t1, $t0          # 0x245B40
    sw    $t1, 0x48($s0)         # 0x245B44
    lui   $t4, 0x0064            # 0x245B48
    ori   $t4, $t4, 0xE000       # 0x245B4C  channel 0's chunk; channel 1's follows at +0x200
mix_frame:                       # 0x245B50
    blez  $t0, mixed             # 0x245B50
    nop                          # 0x245B54
    lh    $t5, 0($t4)            # 0x245B58
    lh    $t6, 0x200($t4)        # 0x245B5C
    sh    $t5, 0($t2)            # 0x245B60
    sh    $t6, 2($t2)            # 0x245B64
    addiu $t4, $t4, 2            # 0x245B68
    addiu $t2, $t2, 4            # 0x245B6C
    addiu $t0, $t0, -1           # 0x245B70
    b     mix_frame              # 0x245B74
    nop                          # 0x245B78
mixed:                           # 0x245B7C  both rings give up what was mixed
    lw    $t0, 0x50($s0)         # 0x245B7C
    lw    $a0, 12($s0)           # 0x245B80
    lw    $t1, 12($a0)           # 0x245B84
    addu  $t1, $t1, $t0          # 0x245B88
    sw    $t1, 12($a0)           # 0x245B8C
    jal   ring_refresh           # 0x245B90
    nop                          # 0x245B94
    lw    $t0, 0x50($s0)         # 0x245B98
    lw    $a0, 16($s0)           # 0x245B9C
    lw    $t1, 12($a0)           # 0x245BA0
    addu  $t1, $t1, $t0          # 0x245BA4
    sw    $t1, 12($a0)           # 0x245BA8
    jal   ring_refresh           # 0x245BAC
    nop                          # 0x245BB0
    lw    $t0, 0x48($s0)         # 0x245BB4
    lw    $t1, 0x4C($s0)         # 0x245BB8
    bne   $t0, $t1, adx_frame_end  # 0x245BBC
    nop                          # 0x245BC0
    addiu $t0, $zero, 1          # 0x245BC4
    lui   $t1, 0x0064            # 0x245BC8
    sw    $t0, 0x2430($t1)       # 0x245BCC  the whole stream is out
adx_frame_end:                   # 0x245BD0
    lw    $ra, 0($sp)            # 0x245BD0
    lw    $s0, 4($sp)            # 0x245BD4
    addiu $sp, $sp, 16           # 0x245BD8
    jr    $ra                    # 0x245BDC
    nop                          # 0x245BE0

    .org  0x245C00 - 0x2459A8
    .globl adx_init
adx_init:                        # 0x245C00  a0 = H: the header's figures, then the whole stream
                                 #           decoded once channel by channel (the decoder's own check)
    addiu $sp, $sp, -16          # 0x245C00
    sw    $ra, 0($sp)            # 0x245C04
    sw    $s0, 4($sp)            # 0x245C08
    sw    $s1, 8($sp)            # 0x245C0C
    move  $s0, $a0               # 0x245C10
    lw    $t0, 0x5C($s0)         # 0x245C14  the file
    lbu   $t1, 2($t0)            # 0x245C18
    lbu   $t2, 3($t0)            # 0x245C1C
    sll   $t1, $t1, 8            # 0x245C20
    or    $t1, $t1, $t2          # 0x245C24
    addiu $t1, $t1, 4            # 0x245C28  the data offset
    addu  $t1, $t0, $t1          # 0x245C2C
    sw    $t1, 0x40($s0)         # 0x245C30  the ring decode's next block
    sw    $t1, 0x58($s0)         # 0x245C34  the whole-stream decode's
    lbu   $t1, 12($t0)           # 0x245C38
    lbu   $t2, 13($t0)           # 0x245C3C
    sll   $t1, $t1, 8            # 0x245C40
    or    $t1, $t1, $t2          # 0x245C44
    lbu   $t2, 14($t0)           # 0x245C48
    sll   $t1, $t1, 8            # 0x245C4C
    or    $t1, $t1, $t2          # 0x245C50
    lbu   $t2, 15($t0)           # 0x245C54
    sll   $t1, $t1, 8            # 0x245C58
    or    $t1, $t1, $t2          # 0x245C5C  samples per channel
    sw    $t1, 0x4C($s0)         # 0x245C60
    srl   $t1, $t1, 5            # 0x245C64
    sw    $t1, 0x44($s0)         # 0x245C68  blocks per channel
    move  $s1, $t1               # 0x245C6C
whole_block:                     # 0x245C70
    blez  $s1, whole_done        # 0x245C70
    nop                          # 0x245C74
    lw    $a0, 0x58($s0)         # 0x245C78
    lui   $a1, 0x0064            # 0x245C7C
    ori   $a1, $a1, 0xD280       # 0x245C80
    jal   decode_block           # 0x245C84
    nop                          # 0x245C88
    lw    $a0, 0x58($s0)         # 0x245C8C
    addiu $a0, $a0, 18           # 0x245C90
    lui   $a1, 0x0064            # 0x245C94
    ori   $a1, $a1, 0xD2C0       # 0x245C98
    jal   decode_block           # 0x245C9C
    nop                          # 0x245CA0
    lw    $t0, 0x58($s0)         # 0x245CA4
    addiu $t0, $t0, 36           # 0x245CA8
    sw    $t0, 0x58($s0)         # 0x245CAC
    addiu $s1, $s1, -1           # 0x245CB0
    b     whole_block            # 0x245CB4
    nop                          # 0x245CB8
whole_done:                      # 0x245CBC
    lw    $ra, 0($sp)            # 0x245CBC
    lw    $s0, 4($sp)            # 0x245CC0
    lw    $s1, 8($sp)            # 0x245CC4
    addiu $sp, $sp, 16           # 0x245CC8
    jr    $ra                    # 0x245CCC
    nop                          # 0x245CD0

    .org  0x245DB0 - 0x2459A8
    .globl decode_step
decode_step:                     # 0x245DB0  a0 = H: as many block pairs as channel 0's ring has room for
    addiu $sp, $sp, -16          # 0x245DB0
    sw    $ra, 0($sp)            # 0x245DB4
    sw    $s2, 4($sp)            # 0x245DB8
    move  $s2, $a0               # 0x245DBC
    lw    $a0, 12($s2)           # 0x245DC0  channel 0's ring
    sw    $s3, 8($sp)            # 0x245DC4
    jal   num_data               # 0x245DC8
    move  $a1, $zero             # 0x245DCC  (delay slot) free space asked
    sra   $t0, $v0, 5            # 0x245DD0  blocks that fit
    lw    $t1, 0x44($s2)         # 0x245DD4  blocks left
    slt   $t2, $t0, $t1          # 0x245DD8
    movz  $t0, $t1, $t2          # 0x245DDC
    slti  $t2, $t0, 9            # 0x245DE0
    addiu $t3, $zero, 8          # 0x245DE4
    movz  $t0, $t3, $t2          # 0x245DE8  at most 8 a step
    move  $s3, $t0               # 0x245DEC
step_block:                      # 0x245DF0
    blez  $s3, step_done         # 0x245DF0
    nop                          # 0x245DF4
    lw    $a0, 0x40($s2)         # 0x245DF8
    lw    $a1, 12($s2)           # 0x245DFC
    jal   decode_block           # 0x245E00
    nop                          # 0x245E04
    lw    $a0, 0x40($s2)         # 0x245E08
    addiu $a0, $a0, 18           # 0x245E0C
    lw    $a1, 16($s2)           # 0x245E10
    jal   decode_block           # 0x245E14
    nop                          # 0x245E18
    lw    $t0, 0x40($s2)         # 0x245E1C
    addiu $t0, $t0, 36           # 0x245E20
    sw    $t0, 0x40($s2)         # 0x245E24
    lw    $t0, 0x44($s2)         # 0x245E28
    addiu $t0, $t0, -1           # 0x245E2C
    sw    $t0, 0x44($s2)         # 0x245E30
    addiu $s3, $s3, -1           # 0x245E34
    b     step_block             # 0x245E38
    nop                          # 0x245E3C
step_done:                       # 0x245E40
    lw    $a0, 12($s2)           # 0x245E40
    jal   ring_refresh           # 0x245E44
    nop                          # 0x245E48
    lw    $a0, 16($s2)           # 0x245E4C
    jal   ring_refresh           # 0x245E50
    nop                          # 0x245E54
    lw    $ra, 0($sp)            # 0x245E58
    lw    $s2, 4($sp)            # 0x245E5C
    lw    $s3, 8($sp)            # 0x245E60
    addiu $sp, $sp, 16           # 0x245E64
    jr    $ra                    # 0x245E68
    nop                          # 0x245E6C

    .globl decode_block
decode_block:                    # 0x245E70  a0 = one channel's 18-byte block, a1 = the channel's record
                                 #           (+8 index, +20 samples, +24 index mask, +28/+32 history)
    lbu   $t0, 0($a0)            # 0x245E70
    lbu   $t1, 1($a0)            # 0x245E74
    sll   $t0, $t0, 8            # 0x245E78
    or    $t0, $t0, $t1          # 0x245E7C  scale (big-endian)
    lw    $t2, 28($a1)           # 0x245E80  s1
    lw    $t3, 32($a1)           # 0x245E84  s2
    lui   $t4, 0x0064            # 0x245E88
    lw    $t5, 0x2500($t4)       # 0x245E8C  coefficient 1
    lw    $t6, 0x2504($t4)       # 0x245E90  coefficient 2
    lw    $t7, 8($a1)            # 0x245E94  index
    move  $t8, $zero             # 0x245E98  nibble
next_nibble:                     # 0x245E9C
    srl   $t9, $t8, 1            # 0x245E9C
    addu  $t9, $a0, $t9          # 0x245EA0
    lbu   $t9, 2($t9)            # 0x245EA4
    andi  $at, $t8, 1            # 0x245EA8
    bne   $at, $zero, low_nibble # 0x245EAC
    nop                          # 0x245EB0
    srl   $t9, $t9, 4            # 0x245EB4  the high nibble comes first
low_nibble:                      # 0x245EB8
    sll   $t9, $t9, 28           # 0x245EB8
    sra   $t9, $t9, 28           # 0x245EBC  signed
    mult  $t9, $t0               # 0x245EC0
    mflo  $t9                    # 0x245EC4
    mult  $t5, $t2               # 0x245EC8
    mflo  $at                    # 0x245ECC
    mult  $t6, $t3               # 0x245ED0
    mflo  $v1                    # 0x245ED4
    addu  $at, $at, $v1          # 0x245ED8
    sra   $at, $at, 12           # 0x245EDC
    addu  $t9, $t9, $at          # 0x245EE0  the prediction plus the scaled nibble
    addiu $v1, $zero, -32768     # 0x245EE4
    slt   $at, $t9, $v1          # 0x245EE8
    movn  $t9, $v1, $at          # 0x245EEC
    addiu $v1, $zero, 32767      # 0x245EF0
    slt   $at, $v1, $t9          # 0x245EF4
    movn  $t9, $v1, $at          # 0x245EF8  clipped to 16 bits
    move  $t3, $t2               # 0x245EFC
    move  $t2, $t9               # 0x245F00
    lw    $at, 24($a1)           # 0x245F04
    and   $at, $t7, $at          # 0x245F08
    sll   $at, $at, 1            # 0x245F0C
    lw    $v1, 20($a1)           # 0x245F10
    addu  $at, $v1, $at          # 0x245F14
    sh    $t2, 0($at)            # 0x245F18
    addiu $t7, $t7, 1            # 0x245F1C
    addiu $t8, $t8, 1            # 0x245F20
    slti  $at, $t8, 32           # 0x245F24
    bne   $at, $zero, next_nibble  # 0x245F28
    nop                          # 0x245F2C
    sw    $t7, 8($a1)            # 0x245F30
    sw    $t2, 28($a1)           # 0x245F34
    sw    $t3, 32($a1)           # 0x245F38
    jr    $ra                    # 0x245F3C
    nop                          # 0x245F40

    .section .slus_ring, "ax", @progbits
    .globl num_data
num_data:                        # 0x2613B0  a0 = a ring, a1 = 0: its free space, otherwise what it holds
    lw    $t0, 8($a0)            # 0x2613B0
    lw    $t1, 12($a0)           # 0x2613B4
    subu  $v0, $t0, $t1          # 0x2613B8  held
    bne   $a1, $zero, num_data_counted  # 0x2613BC
    nop                          # 0x2613C0
    lw    $t2, 4($a0)            # 0x2613C4
    subu  $v0, $t2, $v0          # 0x2613C8  free
num_data_counted:                # 0x2613CC
    lui   $t3, 0x0064            # 0x2613CC
    lw    $t4, 0x2434($t3)       # 0x2613D0
    addiu $t4, $t4, 1            # 0x2613D4
    sw    $t4, 0x2434($t3)       # 0x2613D8  num-data calls
    jr    $ra                    # 0x2613DC
    nop                          # 0x2613E0
    .globl ring_refresh
ring_refresh:                    # 0x2613E4  a0 = a ring: its free-space word after a change
    lw    $t0, 4($a0)            # 0x2613E4
    lw    $t1, 8($a0)            # 0x2613E8
    lw    $t2, 12($a0)           # 0x2613EC
    subu  $t1, $t1, $t2          # 0x2613F0
    subu  $t0, $t0, $t1          # 0x2613F4
    jr    $ra                    # 0x2613F8
    sw    $t0, 16($a0)           # 0x2613FC  (delay slot)

# ---- The main loop ---------------------------------------------------------------------------------
    .section .slus_main, "ax", @progbits
    .globl frame_step
frame_step:                      # 0x2D7840  a0 = M: one logic step's bookkeeping
    lw    $t0, 0x2380($a0)       # 0x2D7840
    addiu $t0, $t0, 1            # 0x2D7844
    sw    $t0, 0x2380($a0)       # 0x2D7848
    lui   $t1, 0x0064            # 0x2D784C
    lw    $t2, 0x242C($t1)       # 0x2D7850
    addiu $t2, $t2, 1            # 0x2D7854
    jr    $ra                    # 0x2D7858
    sw    $t2, 0x242C($t1)       # 0x2D785C  (delay slot) frame-step calls

    .org  0x2D7AB0 - 0x2D7840
    .globl skip_request
skip_request:                    # 0x2D7AB0  a0 = M, a1 = frames to skip
    sw    $a1, 0x2378($a0)       # 0x2D7AB0
    lui   $t1, 0x0064            # 0x2D7AB4
    lw    $t2, 0x2428($t1)       # 0x2D7AB8
    addiu $t2, $t2, 1            # 0x2D7ABC
    jr    $ra                    # 0x2D7AC0
    sw    $t2, 0x2428($t1)       # 0x2D7AC4  (delay slot) skip requests

    .org  0x2D7B00 - 0x2D7840
    .globl main_loop
main_loop:                       # 0x2D7B00  a0 = M; never returns
    move  $s0, $a0               # 0x2D7B00
    lui   $s1, 0x0064            # 0x2D7B04
    ori   $s1, $s1, 0x2400       # 0x2D7B08  the status block
vblank:                          # 0x2D7B0C
    sw    $zero, 0x2390($s0)     # 0x2D7B0C
    addiu $a0, $s0, 0x2390       # 0x2D7B10
    addiu $a1, $s0, 0x2398       # 0x2D7B14
    addiu $v1, $zero, 115        # 0x2D7B18  SetVSyncFlag
    syscall                      # 0x2D7B1C
vblank_wait:                     # 0x2D7B20
    lw    $t0, 0x2390($s0)       # 0x2D7B20
    beq   $t0, $zero, vblank_wait  # 0x2D7B24
    nop                          # 0x2D7B28
    jal   part_input_frame       # 0x2D7B2C  the pad, read every vblank
    nop                          # 0x2D7B30
    lw    $t0, 4($s1)            # 0x2D7B34
    addiu $t0, $t0, 1            # 0x2D7B38
    sw    $t0, 4($s1)            # 0x2D7B3C  vblanks
    lw    $t0, 0x237C($s0)       # 0x2D7B40
    addiu $t0, $t0, 1            # 0x2D7B44
    sw    $t0, 0x237C($s0)       # 0x2D7B48
    lw    $t1, 0x236C($s0)       # 0x2D7B4C
    slt   $t2, $t0, $t1          # 0x2D7B50
    bne   $t2, $zero, vblank     # 0x2D7B54  not time for a logic step yet
    nop                          # 0x2D7B58
    sw    $zero, 0x237C($s0)     # 0x2D7B5C
    nop                          # 0x2D7B60
    nop                          # 0x2D7B64
    lw    $t1, 0x2370($s0)       # 0x2D7B68  the logic interval (1 while fps60run is on)
    sw    $t1, 0x236C($s0)       # 0x2D7B6C
    lui   $t2, 0x3F80            # 0x2D7B70  1.0
    addiu $t3, $zero, 1          # 0x2D7B74
    bne   $t1, $t3, factor_3     # 0x2D7B78
    nop                          # 0x2D7B7C
    lui   $t2, 0x3F00            # 0x2D7B80  0.5
factor_3:                        # 0x2D7B84
    addiu $t3, $zero, 3          # 0x2D7B84
    bne   $t1, $t3, factor_4     # 0x2D7B88
    nop                          # 0x2D7B8C
    lui   $t2, 0x3FC0            # 0x2D7B90  1.5
factor_4:                        # 0x2D7B94
    addiu $t3, $zero, 4          # 0x2D7B94
    bne   $t1, $t3, factor_set   # 0x2D7B98
    nop                          # 0x2D7B9C
    lui   $t2, 0x4000            # 0x2D7BA0  2.0
factor_set:                      # 0x2D7BA4
    sw    $t2, 0x2374($s0)       # 0x2D7BA4
    lw    $t0, 8($s1)            # 0x2D7BA8
    addiu $t0, $t0, 1            # 0x2D7BAC
    sw    $t0, 8($s1)            # 0x2D7BB0  logic steps
    jal   frame_step             # 0x2D7BB4
    move  $a0, $s0               # 0x2D7BB8  (delay slot)
    move  $a0, $s0               # 0x2D7BBC
    jal   skip_request           # 0x2D7BC0
    addiu $a1, $zero, 1          # 0x2D7BC4  (delay slot)
    lw    $t0, 8($s1)            # 0x2D7BC8
    addiu $t0, $t0, -21          # 0x2D7BCC  the game camera runs in steps 21..80: an opening
    sltiu $t0, $t0, 60           # 0x2D7BD0  without it, then a cutscene
    beq   $t0, $zero, no_camera  # 0x2D7BD4
    nop                          # 0x2D7BD8
    jal   camera_update          # 0x2D7BDC
    nop                          # 0x2D7BE0
    lw    $t0, 0x236C($s0)       # 0x2D7BE4
    sw    $t0, 16($s1)           # 0x2D7BE8  the interval at the last camera step
    lw    $t0, 12($s1)           # 0x2D7BEC
    addiu $t0, $t0, 1            # 0x2D7BF0
    sw    $t0, 12($s1)           # 0x2D7BF4  camera steps
no_camera:                       # 0x2D7BF8
    lw    $t0, 0x236C($s0)       # 0x2D7BF8
    sw    $t0, 20($s1)           # 0x2D7BFC  the interval at the last step
    jal   ring_draw              # 0x2D7C00
    nop                          # 0x2D7C04
    lui   $a0, 0x0064            # 0x2D7C08
    jal   adx_frame              # 0x2D7C0C
    ori   $a0, $a0, 0xD000       # 0x2D7C10  (delay slot) H
    jal   sprite_add             # 0x2D7C14  a quad from outside the ring code
    nop                          # 0x2D7C18
    lw    $t0, 8($s1)            # 0x2D7C1C  logic steps
    lw    $t1, 0($s1)            # 0x2D7C20
    bne   $t1, $zero, ending     # 0x2D7C24  done already: the title ends a few steps later
    nop                          # 0x2D7C28
    slti  $t1, $t0, 130          # 0x2D7C2C  50 steps after the camera stopped
    bne   $t1, $zero, vblank     # 0x2D7C30
    nop                          # 0x2D7C34
    lw    $t1, 48($s1)           # 0x2D7C38  the whole stream out
    beq   $t1, $zero, vblank     # 0x2D7C3C
    nop                          # 0x2D7C40
    lw    $t1, 0x236C($s0)       # 0x2D7C44  and the game's own interval in use again
    lw    $t2, 0x2370($s0)       # 0x2D7C48
    bne   $t1, $t2, vblank       # 0x2D7C4C
    nop                          # 0x2D7C50
    lui   $t1, 0x5105            # 0x2D7C54
    ori   $t1, $t1, 0xD0E0       # 0x2D7C58
    sw    $t1, 0($s1)            # 0x2D7C5C  done: the tests dump guest memory on this word
    addiu $t1, $t0, 60           # 0x2D7C60
    sw    $t1, 96($s1)           # 0x2D7C64  the step the title ends at
    b     vblank                 # 0x2D7C68
    nop                          # 0x2D7C6C
ending:                          # 0x2D7C70
    lw    $t1, 96($s1)           # 0x2D7C70
    slt   $t1, $t0, $t1          # 0x2D7C74
    bne   $t1, $zero, vblank     # 0x2D7C78
    nop                          # 0x2D7C7C
    jal   exit                   # 0x2D7C80
    move  $a0, $zero             # 0x2D7C84  (delay slot)
slus_stopped:                    # 0x2D7C88
    b     slus_stopped           # 0x2D7C88
    nop                          # 0x2D7C8C

    .globl slus_start
slus_start:                      # 0x2D7C90  the entry point
    lui   $sp, 0x01F0            # 0x2D7C90
    addiu $sp, $sp, -16          # 0x2D7C94
    jal   part_input_init        # 0x2D7C98
    nop                          # 0x2D7C9C
    lui   $a0, 0x0064            # 0x2D7CA0
    jal   adx_init               # 0x2D7CA4
    ori   $a0, $a0, 0xD000       # 0x2D7CA8  (delay slot)
    jal   main_loop              # 0x2D7CAC
    lui   $a0, 0x0064            # 0x2D7CB0  (delay slot) M

# ---- The minimap's ring ----------------------------------------------------------------------------
    .section .slus_minimap, "ax", @progbits
    .globl ring_draw
ring_draw:                       # 0x2F1920  four quads; every 8th step the first is an odd colour
    addiu $sp, $sp, -16          # 0x2F1920
    sw    $ra, 0($sp)            # 0x2F1924
    sw    $s0, 4($sp)            # 0x2F1928
    jal   sprite_begin           # 0x2F192C
    nop                          # 0x2F1930
    jal   sprite_colour          # 0x2F1934
    nop                          # 0x2F1938
    lui   $t0, 0x0064            # 0x2F193C
    lw    $t1, 0x2408($t0)       # 0x2F1940  logic steps
    andi  $t1, $t1, 7            # 0x2F1944
    lui   $t2, 0x8028            # 0x2F1948
    ori   $t2, $t2, 0x2828       # 0x2F194C  the ring's colour
    bne   $t1, $zero, ring_colour_set  # 0x2F1950
    nop                          # 0x2F1954
    lui   $t2, 0x80FF            # 0x2F1958
    ori   $t2, $t2, 0xFFFF       # 0x2F195C  white
ring_colour_set:                 # 0x2F1960
    lui   $t3, 0x0065            # 0x2F1960
    sw    $t2, -0x37C0($t3)      # 0x2F1964  0x64C840
    addiu $s0, $zero, 4          # 0x2F1968
ring_quad:                       # 0x2F196C
    jal   sprite_add             # 0x2F196C
    nop                          # 0x2F1970
    lui   $t2, 0x4028            # 0x2F1974
    ori   $t2, $t2, 0x2828       # 0x2F1978  the ring's colour, another alpha
    lui   $t3, 0x0065            # 0x2F197C
    sw    $t2, -0x37C0($t3)      # 0x2F1980
    addiu $s0, $s0, -1           # 0x2F1984
    bgtz  $s0, ring_quad         # 0x2F1988
    nop                          # 0x2F198C
    lw    $ra, 0($sp)            # 0x2F1990
    lw    $s0, 4($sp)            # 0x2F1994
    addiu $sp, $sp, 16           # 0x2F1998
    jr    $ra                    # 0x2F199C
    nop                          # 0x2F19A0

# ---- The sprite routines -----------------------------------------------------------------------------
    .section .slus_sprite, "ax", @progbits
    .globl sprite_colour
sprite_colour:                   # 0x3B9ED0
    lui   $t0, 0x0064            # 0x3B9ED0
    lw    $t1, 0x2420($t0)       # 0x3B9ED4
    addiu $t1, $t1, 1            # 0x3B9ED8
    jr    $ra                    # 0x3B9EDC
    sw    $t1, 0x2420($t0)       # 0x3B9EE0  (delay slot)
    .org  0x3BA040 - 0x3B9ED0
    .globl sprite_begin
sprite_begin:                    # 0x3BA040
    lui   $t0, 0x0064            # 0x3BA040
    lw    $t1, 0x241C($t0)       # 0x3BA044
    addiu $t1, $t1, 1            # 0x3BA048
    jr    $ra                    # 0x3BA04C
    sw    $t1, 0x241C($t0)       # 0x3BA050  (delay slot)
    .org  0x3BA200 - 0x3B9ED0
    .globl sprite_add
sprite_add:                      # 0x3BA200
    lui   $t0, 0x0064            # 0x3BA200
    lw    $t1, 0x2424($t0)       # 0x3BA204
    addiu $t1, $t1, 1            # 0x3BA208
    jr    $ra                    # 0x3BA20C
    sw    $t1, 0x2424($t0)       # 0x3BA210  (delay slot)

# ---- The game camera ---------------------------------------------------------------------------------
    .section .slus_camera, "ax", @progbits
    .globl camera_update
camera_update:                   # 0x465490  the eye slides a little each step; s4 = the camera object
    addiu $sp, $sp, -16          # 0x465490
    sw    $ra, 0($sp)            # 0x465494
    sw    $s4, 4($sp)            # 0x465498
    lui   $s4, 0x0064            # 0x46549C
    ori   $s4, $s4, 0x4000       # 0x4654A0
    lui   $a0, 0x0064            # 0x4654A4
    ori   $a0, $a0, 0x6000       # 0x4654A8  eye
    addiu $a1, $a0, 16           # 0x4654AC  target
    lwc1  $f0, 0($a0)            # 0x4654B0
    lui   $t1, 0x3E80            # 0x4654B4  0.25
    mtc1  $t1, $f1               # 0x4654B8
    add.s $f0, $f0, $f1          # 0x4654BC
    swc1  $f0, 0($a0)            # 0x4654C0
    jal   look_at                # 0x4654C4
    nop                          # 0x4654C8
    jal   part_input_frame       # 0x4654CC  the pad as the game reads it right after the view was set
    nop                          # 0x4654D0
    lui   $t0, 0x0150            # 0x4654D4  the pad record
    lw    $t1, 0($t0)            # 0x4654D8  buttons and the right stick
    lw    $t2, 4($t0)            # 0x4654DC  the left stick
    lui   $t0, 0x0064            # 0x4654E0
    sw    $t1, 0x2458($t0)       # 0x4654E4
    sw    $t2, 0x245C($t0)       # 0x4654E8  as the last camera step saw them
    lw    $ra, 0($sp)            # 0x4654EC
    lw    $s4, 4($sp)            # 0x4654F0
    addiu $sp, $sp, 16           # 0x4654F4
    jr    $ra                    # 0x4654F8
    nop                          # 0x4654FC

# ---- Data --------------------------------------------------------------------------------------------
    .section .slus_data, "aw", @progbits
slus_data:                       # 0x640000  M
    .space 0x236C
    .word 2                      # +0x236C interval in use
    .word 2                      # +0x2370 the game's interval: a logic step every second vblank
    .float 1.0                   # +0x2374 factor
    .word 0                      # +0x2378 skip request
    .word 0                      # +0x237C vblanks since the last step
    .word 0                      # +0x2380 frame steps
    .org  0x2400
slus_status:                     # 0x642400
    .space 0x100
    .org  0x2500
    .incbin "slus_adx_coeffs.bin"  # 0x642500
    .org  0x4000
camera:                          # 0x644000
    .space 0x1F10
    .byte 3                      # +0x1F10 mode: a fight
    .org  0x6000
    .float 70, 40, 150, 0        # 0x646000 the game's eye
    .float 100, 10, 200, 0       # 0x646010 the game's target, at the hero
    .org  0x7000
hero:                            # 0x647000
    .space 0xA70
    .float 100, 0, 200, 0        # +0xA70 position
    .org  0x8000
world:                           # 0x648000
    .space 0x390
    .word 0x00647000             # +0x390 the hero
    .org  0xAA38
    .word 0x00648000             # 0x64AA38 the world root
    .org  0xC840
    .word 0x80282828             # 0x64C840 the colour word
    .org  0xD000
adx_handle:                      # 0x64D000 H
    .word 0, 0x0064D100, 0       # +0 +4 S
    .word 0x0064D200, 0x0064D240 # +12 +16 the rings
    .space 12
    .word 0, 0, 0, 0, 0, 0, 0, 0 # +0x20.. the chunks (8 bytes a channel)
    .word 0, 0, 0, 0             # +0x40 next block, +0x44 blocks left, +0x48 frames out, +0x4C samples
    .word 0, 0x00660000, 0       # +0x50 the count, +0x54 the output, +0x58 whole-stream next block
    .word 0x00650000             # +0x5C the file
    .org  0xD100
    .space 14                    # S
    .byte 2                      # +14 channels
    .org  0xD100 + 0xE8
    .word 0                      # +0xE8 not a marked mono stream
    .org  0xD200                 # the rings: kind, size, written, read, free, samples, mask, history, drain
    .word 0x474E4952, 1024, 0, 0, 1024, 0x0064E400, 1023, 0, 0, 256
    .org  0xD240
    .word 0x474E4952, 512, 0, 0, 512, 0x0064EC00, 511, 0, 0, 160
    .org  0xD280                 # the whole-stream decode's records
    .word 0, 0, 0, 0, 0, 0x00668000, 0xFFFF, 0, 0
    .org  0xD2C0
    .word 0, 0, 0, 0, 0, 0x0066C000, 0xFFFF, 0, 0
    .org  0x10000
adx_file:                        # 0x650000
    .incbin "slus_stereo.adx"
    .org  0x20000                # the output and the whole-stream decode (0x660000-0x66FFFF)
    .space 0x10000
