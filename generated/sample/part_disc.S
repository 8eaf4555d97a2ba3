# The sample title's disc part (its translated form is part_disc.cpp): its start searches the disc for
# DATA/HELLO.TXT, reads it and keeps the byte sum, then saves a file on memory card 0, reads it back
# and lists it before and after (a second run finds the first run's save). Its frame hook does nothing.
    .set noreorder
    .set noat
    .section .part_disc, "ax", @progbits
    .globl part_disc_init
part_disc_init:                  # 0x130000
    addiu $sp, $sp, -32          # 0x130000
    sw    $ra, 0($sp)            # 0x130004
    sw    $s0, 4($sp)            # 0x130008
    lui   $s0, 0x13              # 0x13000C
    ori   $s0, $s0, 0x8000       # 0x130010  s0 = the part's data
    jal   sceCdInit              # 0x130014
    move  $a0, $zero             # 0x130018  (delay slot)
    sw    $v0, 4($s0)            # 0x13001C
    addiu $a0, $s0, 0x40         # 0x130020  the file record
    jal   sceCdSearchFile        # 0x130024
    addiu $a1, $s0, 0x80         # 0x130028  (delay slot) "cdrom0:\DATA\HELLO.TXT;1"
    sw    $v0, 8($s0)            # 0x13002C
    lw    $a0, 0x40($s0)         # 0x130030  its first sector
    sw    $a0, 0x18($s0)         # 0x130034
    lw    $t0, 0x44($s0)         # 0x130038  its size
    sw    $t0, 0x14($s0)         # 0x13003C
    li    $a1, 1                 # 0x130040
    lui   $a2, 0x0120            # 0x130044  the part's scratch memory
    jal   sceCdRead              # 0x130048
    move  $a3, $zero             # 0x13004C  (delay slot)
    sw    $v0, 12($s0)           # 0x130050
    lui   $t1, 0x0120            # 0x130054
    lw    $t2, 0x14($s0)         # 0x130058  bytes left
    move  $t3, $zero             # 0x13005C  the sum
sum_loop:                        # 0x130060
    beq   $t2, $zero, sum_done   # 0x130060
    nop                          # 0x130064
    lbu   $t4, 0($t1)            # 0x130068
    addu  $t3, $t3, $t4          # 0x13006C
    addiu $t1, $t1, 1            # 0x130070
    b     sum_loop               # 0x130074
    addiu $t2, $t2, -1           # 0x130078  (delay slot)
sum_done:                        # 0x13007C
    sw    $t3, 16($s0)           # 0x13007C
    jal   sceMcInit              # 0x130080
    nop                          # 0x130084
    move  $a0, $zero             # 0x130088  port 0
    move  $a1, $zero             # 0x13008C  slot 0
    addiu $a2, $s0, 0xA0         # 0x130090  "KIVOSAVE.BIN"
    move  $a3, $zero             # 0x130094
    li    $t0, 4                 # 0x130098  at most four records
    jal   sceMcGetDir            # 0x13009C
    addiu $t1, $s0, 0x200        # 0x1300A0  (delay slot) the record table
    jal   mc_sync                # 0x1300A4
    nop                          # 0x1300A8
    sw    $v0, 0x20($s0)         # 0x1300AC  saves found before this run's
    move  $a0, $zero             # 0x1300B0
    move  $a1, $zero             # 0x1300B4
    addiu $a2, $s0, 0xA0         # 0x1300B8
    jal   sceMcOpen              # 0x1300BC
    li    $a3, 0x603             # 0x1300C0  (delay slot) create, truncate, read and write
    jal   mc_sync                # 0x1300C4
    nop                          # 0x1300C8
    sw    $v0, 0x24($s0)         # 0x1300CC  the descriptor
    move  $a0, $v0               # 0x1300D0
    addiu $a1, $s0, 0xC0         # 0x1300D4  the save's bytes
    jal   sceMcWrite             # 0x1300D8
    li    $a2, 48                # 0x1300DC  (delay slot)
    jal   mc_sync                # 0x1300E0
    nop                          # 0x1300E4
    sw    $v0, 0x28($s0)         # 0x1300E8
    jal   sceMcClose             # 0x1300EC
    lw    $a0, 0x24($s0)         # 0x1300F0  (delay slot)
    jal   mc_sync                # 0x1300F4
    nop                          # 0x1300F8
    sw    $v0, 0x2C($s0)         # 0x1300FC
    move  $a0, $zero             # 0x130100
    move  $a1, $zero             # 0x130104
    addiu $a2, $s0, 0xA0         # 0x130108
    jal   sceMcOpen              # 0x13010C
    li    $a3, 1                 # 0x130110  (delay slot) read
    jal   mc_sync                # 0x130114
    nop                          # 0x130118
    sw    $v0, 0x30($s0)         # 0x13011C
    move  $a0, $v0               # 0x130120
    addiu $a1, $s0, 0x100        # 0x130124  the read-back buffer
    jal   sceMcRead              # 0x130128
    li    $a2, 64                # 0x13012C  (delay slot)
    jal   mc_sync                # 0x130130
    nop                          # 0x130134
    sw    $v0, 0x34($s0)         # 0x130138
    jal   sceMcClose             # 0x13013C
    lw    $a0, 0x30($s0)         # 0x130140  (delay slot)
    jal   mc_sync                # 0x130144
    nop                          # 0x130148
    sw    $v0, 0x38($s0)         # 0x13014C
    move  $a0, $zero             # 0x130150
    move  $a1, $zero             # 0x130154
    addiu $a2, $s0, 0xA0         # 0x130158
    move  $a3, $zero             # 0x13015C
    li    $t0, 4                 # 0x130160
    jal   sceMcGetDir            # 0x130164
    addiu $t1, $s0, 0x200        # 0x130168  (delay slot)
    jal   mc_sync                # 0x13016C
    nop                          # 0x130170
    sw    $v0, 0x3C($s0)         # 0x130174  saves found after
    li    $t0, 0xD15C            # 0x130178
    sw    $t0, 0($s0)            # 0x13017C  the part ran to its end
    lw    $ra, 0($sp)            # 0x130180
    lw    $s0, 4($sp)            # 0x130184
    jr    $ra                    # 0x130188
    addiu $sp, $sp, 32           # 0x13018C  (delay slot)

    .org  0x700
mc_sync:                         # 0x130700  v0 = the result of the card call just made
    addiu $sp, $sp, -16          # 0x130700
    sw    $ra, 0($sp)            # 0x130704
    move  $a0, $zero             # 0x130708
    addiu $a1, $s0, 0x60         # 0x13070C  its command
    jal   sceMcSync              # 0x130710
    addiu $a2, $s0, 0x64         # 0x130714  (delay slot) its result
    lw    $v0, 0x64($s0)         # 0x130718
    lw    $ra, 0($sp)            # 0x13071C
    jr    $ra                    # 0x130720
    addiu $sp, $sp, 16           # 0x130724  (delay slot)

    .org  0x800                  # the library's forwarders
sceCdInit:       jr $ra          # 0x130800
                 nop
sceCdSearchFile: jr $ra          # 0x130808
                 nop
sceCdRead:       jr $ra          # 0x130810
                 nop
sceMcInit:       jr $ra          # 0x130818
                 nop
sceMcGetDir:     jr $ra          # 0x130820
                 nop
sceMcSync:       jr $ra          # 0x130828
                 nop
sceMcOpen:       jr $ra          # 0x130830
                 nop
sceMcWrite:      jr $ra          # 0x130838
                 nop
sceMcClose:      jr $ra          # 0x130840
                 nop
sceMcRead:       jr $ra          # 0x130848
                 nop

    .org  0x1000
    .globl part_disc_frame
part_disc_frame:                 # 0x131000
    jr    $ra                    # 0x131000
    nop                          # 0x131004

    .section .part_disc_data, "aw", @progbits
    .globl part_disc_data
part_disc_data:                  # 0x138000  results at 0x00-0x3C, the file record at 0x40
    .word 0
    .org  0x80
    .asciz "cdrom0:\\DATA\\HELLO.TXT;1"
    .org  0xA0
    .asciz "KIVOSAVE.BIN"
    .org  0xC0
    .ascii "kivo sample save: written by the disc part.\n\0\0\0\0"
    .org  0x300
