# The sample title's iop part (its translated form is part_iop.cpp): its start initialises RPC, loads
# KVOLIB and KVOSRV from the disc, binds to KVOSRV until its server exists, calls it waiting and
# without waiting (end function, semaphore), feeds it a block by SIF DMA and a SIF command (KVOSRV
# answers with one to this part's handler), reads IOP data back and has KVOSRV hash a disc file that
# it reads through cdvdman. Every result lands in the part's data; the frame hook marks the part done
# once KVOSRV's answering command has arrived.
    .set noreorder
    .set noat
    .section .part_iop, "ax", @progbits
    .globl part_iop_init
part_iop_init:                   # 0x120000
    addiu $sp, $sp, -32          # 0x120000
    sw    $ra, 28($sp)           # 0x120004
    sw    $s0, 24($sp)           # 0x120008
    lui   $s0, 0x0012            # 0x12000C
    ori   $s0, $s0, 0x8000       # 0x120010  s0 = the part's data
    jal   fw_sceSifInitRpc       # 0x120014
    move  $a0, $zero             # 0x120018
    addiu $a0, $s0, 0x240        # 0x12001C  "cdrom0:\MODULES\KVOLIB.IRX;1"
    move  $a1, $zero             # 0x120020
    jal   fw_sceSifLoadModule    # 0x120024
    move  $a2, $zero             # 0x120028
    sw    $v0, 4($s0)            # 0x12002C
    addiu $a0, $s0, 0x260        # 0x120030  "cdrom0:\MODULES\KVOSRV.IRX;1"
    move  $a1, $zero             # 0x120034
    jal   fw_sceSifLoadModule    # 0x120038
    move  $a2, $zero             # 0x12003C
    sw    $v0, 8($s0)            # 0x120040
bind:
    lw    $t0, 12($s0)           # 0x120044
    addiu $t0, $t0, 1            # 0x120048
    sw    $t0, 12($s0)           # 0x12004C  bind attempts
    addiu $a0, $s0, 0x100        # 0x120050  the client record
    lui   $a1, 0x4B56            # 0x120054
    ori   $a1, $a1, 0x4F01       # 0x120058  KVO_SID
    jal   fw_sceSifBindRpc       # 0x12005C
    move  $a2, $zero             # 0x120060
    lw    $t0, 0x124($s0)        # 0x120064  the client's server word
    bne   $t0, $zero, bound      # 0x120068
    nop                          # 0x12006C
    jal   fw_sceGsSyncV          # 0x120070  a vblank, then bind again
    move  $a0, $zero             # 0x120074
    b     bind                   # 0x120078
    nop                          # 0x12007C
bound:
    sw    $t0, 16($s0)           # 0x120080
    # Waiting call KVO_RPC_MIX(5, 7).
    li    $t0, 5                 # 0x120084
    sw    $t0, 0x140($s0)        # 0x120088
    li    $t0, 7                 # 0x12008C
    sw    $t0, 0x144($s0)        # 0x120090
    addiu $a0, $s0, 0x100        # 0x120094
    li    $a1, 1                 # 0x120098
    move  $a2, $zero             # 0x12009C
    addiu $a3, $s0, 0x140        # 0x1200A0
    li    $t0, 8                 # 0x1200A4
    addiu $t1, $s0, 0x160        # 0x1200A8
    li    $t2, 8                 # 0x1200AC
    move  $t3, $zero             # 0x1200B0
    jal   fw_sceSifCallRpc       # 0x1200B4
    sw    $zero, 0($sp)          # 0x1200B8
    sw    $v0, 20($s0)           # 0x1200BC
    lw    $t0, 0x160($s0)        # 0x1200C0
    sw    $t0, 24($s0)           # 0x1200C4  the mix
    lw    $t0, 0x164($s0)        # 0x1200C8
    sw    $t0, 28($s0)           # 0x1200CC  KVOSRV's vblank count
    # A semaphore for the no-wait call.
    addiu $a0, $s0, 0x1A0        # 0x1200D0
    li    $v1, 64                # 0x1200D4  CreateSema
    syscall                      # 0x1200D8
    sw    $v0, 44($s0)           # 0x1200DC
    # No-wait call KVO_RPC_MIX(1, 2) with the end function; its parameter is the semaphore.
    li    $t0, 1                 # 0x1200E0
    sw    $t0, 0x140($s0)        # 0x1200E4
    li    $t0, 2                 # 0x1200E8
    sw    $t0, 0x144($s0)        # 0x1200EC
    sw    $v0, 0($sp)            # 0x1200F0
    addiu $a0, $s0, 0x100        # 0x1200F4
    li    $a1, 1                 # 0x1200F8
    li    $a2, 1                 # 0x1200FC
    addiu $a3, $s0, 0x140        # 0x120100
    li    $t0, 8                 # 0x120104
    addiu $t1, $s0, 0x180        # 0x120108
    li    $t2, 8                 # 0x12010C
    lui   $t3, 0x0012            # 0x120110
    jal   fw_sceSifCallRpc       # 0x120114
    ori   $t3, $t3, 0x0800       # 0x120118  part_iop_end
    sw    $v0, 32($s0)           # 0x12011C
    lw    $t0, 0x180($s0)        # 0x120120
    sw    $t0, 100($s0)          # 0x120124
    lw    $a0, 44($s0)           # 0x120128
    li    $v1, 69                # 0x12012C  PollSema
    syscall                      # 0x120130
    sw    $v0, 48($s0)           # 0x120134
    lw    $a0, 44($s0)           # 0x120138
    li    $v1, 69                # 0x12013C  PollSema
    syscall                      # 0x120140
    sw    $v0, 52($s0)           # 0x120144
    # 256 bytes into IOP memory by SIF DMA, summed by KVOSRV.
    jal   fw_sceSifAllocIopHeap  # 0x120148
    li    $a0, 256               # 0x12014C
    sw    $v0, 56($s0)           # 0x120150
    sw    $v0, 0x1C4($s0)        # 0x120154  the descriptor's destination
    addiu $a0, $s0, 0x1C0        # 0x120158
    jal   fw_sceSifSetDma        # 0x12015C
    li    $a1, 1                 # 0x120160
    sw    $v0, 60($s0)           # 0x120164
    lw    $t0, 56($s0)           # 0x120168
    sw    $t0, 0x140($s0)        # 0x12016C
    li    $t0, 256               # 0x120170
    sw    $t0, 0x144($s0)        # 0x120174
    addiu $a0, $s0, 0x100        # 0x120178
    li    $a1, 3                 # 0x12017C  KVO_RPC_SUM
    move  $a2, $zero             # 0x120180
    addiu $a3, $s0, 0x140        # 0x120184
    li    $t0, 8                 # 0x120188
    addiu $t1, $s0, 0x160        # 0x12018C
    li    $t2, 8                 # 0x120190
    move  $t3, $zero             # 0x120194
    jal   fw_sceSifCallRpc       # 0x120198
    sw    $zero, 0($sp)          # 0x12019C
    lw    $t0, 0x160($s0)        # 0x1201A0
    sw    $t0, 64($s0)           # 0x1201A4
    # A SIF command to KVOSRV, which answers with KVO_CMD_PONG to this part's handler.
    li    $a0, 0x11              # 0x1201A8
    lui   $a1, 0x0012            # 0x1201AC
    ori   $a1, $a1, 0x0900       # 0x1201B0  part_iop_pong
    jal   fw_sceSifAddCmdHandler # 0x1201B4
    li    $a2, 0x5A5A            # 0x1201B8
    li    $a0, 0x10              # 0x1201BC
    addiu $a1, $s0, 0x1E0        # 0x1201C0
    li    $a2, 32                # 0x1201C4
    move  $a3, $zero             # 0x1201C8
    move  $t0, $zero             # 0x1201CC
    jal   fw_sceSifSendCmd       # 0x1201D0
    move  $t1, $zero             # 0x1201D4
    sw    $v0, 68($s0)           # 0x1201D8
    # KVOSRV names a block of its memory; sceSifGetOtherData copies it to the part's scratch MiB.
    addiu $a0, $s0, 0x100        # 0x1201DC
    li    $a1, 2                 # 0x1201E0  KVO_RPC_OTHER
    move  $a2, $zero             # 0x1201E4
    addiu $a3, $s0, 0x140        # 0x1201E8
    li    $t0, 8                 # 0x1201EC
    addiu $t1, $s0, 0x160        # 0x1201F0
    li    $t2, 8                 # 0x1201F4
    move  $t3, $zero             # 0x1201F8
    jal   fw_sceSifCallRpc       # 0x1201FC
    sw    $zero, 0($sp)          # 0x120200
    lw    $a1, 0x160($s0)        # 0x120204
    sw    $a1, 84($s0)           # 0x120208
    addiu $a0, $s0, 0x200        # 0x12020C
    lui   $a2, 0x0110            # 0x120210  0x01100000
    li    $a3, 64                # 0x120214
    jal   fw_sceSifGetOtherData  # 0x120218
    move  $t0, $zero             # 0x12021C
    sw    $v0, 88($s0)           # 0x120220
    jal   part_iop_files         # 0x120224
    nop                          # 0x120228
    jal   part_iop_overlay       # 0x12022C
    nop                          # 0x120230
    jal   part_iop_cdfile        # 0x120234
    nop                          # 0x120238
    lw    $s0, 24($sp)           # 0x12023C
    lw    $ra, 28($sp)           # 0x120240
    jr    $ra                    # 0x120244
    addiu $sp, $sp, 32           # 0x120248

    # Files: a disc file read back, and one written, stat'ed, listed and removed under host0:.
    .org  0x400
part_iop_files:                  # 0x120400, s0 = the part's data
    addiu $sp, $sp, -32          # 0x120400
    sw    $ra, 28($sp)           # 0x120404
    sw    $s1, 24($sp)           # 0x120408
    addiu $a0, $s0, 0x240        # 0x12040C  KVOLIB.IRX on the disc
    jal   fw_sceOpen             # 0x120410
    li    $a1, 1                 # 0x120414  read only
    sw    $v0, 104($s0)          # 0x120418
    move  $s1, $v0               # 0x12041C
    move  $a0, $s1               # 0x120420
    addiu $a1, $s0, 0x380        # 0x120424
    jal   fw_sceRead             # 0x120428
    li    $a2, 4                 # 0x12042C
    sw    $v0, 108($s0)          # 0x120430
    jal   fw_sceClose            # 0x120434
    move  $a0, $s1               # 0x120438
    addiu $a0, $s0, 0x2A0        # 0x12043C  "host0:KVOTMP.TXT"
    jal   fw_sceOpen             # 0x120440
    li    $a1, 0x602             # 0x120444  write, create, truncate
    sw    $v0, 112($s0)          # 0x120448
    move  $s1, $v0               # 0x12044C
    move  $a0, $s1               # 0x120450
    addiu $a1, $s0, 0x300        # 0x120454
    jal   fw_sceWrite            # 0x120458
    li    $a2, 100               # 0x12045C
    sw    $v0, 116($s0)          # 0x120460
    jal   fw_sceClose            # 0x120464
    move  $a0, $s1               # 0x120468
    addiu $a0, $s0, 0x2A0        # 0x12046C
    jal   fw_sceGetstat          # 0x120470
    addiu $a1, $s0, 0x3A0        # 0x120474
    sw    $v0, 120($s0)          # 0x120478
    addiu $a0, $s0, 0x2C0        # 0x12047C  "host0:"
    jal   fw_sceDopen            # 0x120480
    nop                          # 0x120484
    sw    $v0, 124($s0)          # 0x120488
    move  $s1, $v0               # 0x12048C
dread:
    move  $a0, $s1               # 0x120490
    jal   fw_sceDread            # 0x120494
    addiu $a1, $s0, 0x400        # 0x120498
    blez  $v0, listed            # 0x12049C
    nop                          # 0x1204A0
    lw    $t0, 128($s0)          # 0x1204A4
    addiu $t0, $t0, 1            # 0x1204A8
    b     dread                  # 0x1204AC
    sw    $t0, 128($s0)          # 0x1204B0  entries listed
listed:
    jal   fw_sceDclose           # 0x1204B4
    move  $a0, $s1               # 0x1204B8
    addiu $a0, $s0, 0x2A0        # 0x1204BC
    jal   fw_fioRemove           # 0x1204C0
    nop                          # 0x1204C4
    sw    $v0, 132($s0)          # 0x1204C8
    addiu $a0, $s0, 0x2A0        # 0x1204CC
    jal   fw_sceGetstat          # 0x1204D0
    addiu $a1, $s0, 0x560        # 0x1204D4
    sw    $v0, 136($s0)          # 0x1204D8  gone
    lw    $s1, 24($sp)           # 0x1204DC
    lw    $ra, 28($sp)           # 0x1204E0
    jr    $ra                    # 0x1204E4
    addiu $sp, $sp, 32           # 0x1204E8

    # An overlay from the disc, loaded with sceSifLoadElf, and its function called through a register.
    .org  0x600
part_iop_overlay:                # 0x120600, s0 = the part's data
    addiu $sp, $sp, -32          # 0x120600
    sw    $ra, 28($sp)           # 0x120604
    addiu $a0, $s0, 0x2E0        # 0x120608  "cdrom0:\OVERLAY\KVOOVL.ELF;1"
    jal   fw_sceSifLoadElf       # 0x12060C
    addiu $a1, $s0, 0x5A0        # 0x120610  the exec record
    sw    $v0, 140($s0)          # 0x120614
    lw    $t9, 0x5A0($s0)        # 0x120618  its entry
    jalr  $t9                    # 0x12061C
    nop                          # 0x120620
    sw    $v0, 144($s0)          # 0x120624
    lw    $ra, 28($sp)           # 0x120628
    jr    $ra                    # 0x12062C
    addiu $sp, $sp, 32           # 0x120630

    # KVOSRV reads a disc file through cdvdman and replies its size, first sector and hash.
    .org  0x700
part_iop_cdfile:                 # 0x120700, s0 = the part's data
    addiu $sp, $sp, -32          # 0x120700
    sw    $ra, 28($sp)           # 0x120704
    addiu $a0, $s0, 0x100        # 0x120708  the client record
    li    $a1, 4                 # 0x12070C  KVO_RPC_FILE
    move  $a2, $zero             # 0x120710
    addiu $a3, $s0, 0x5C0        # 0x120714  the file's name
    li    $t0, 32                # 0x120718
    addiu $t1, $s0, 0x5E0        # 0x12071C  the reply
    li    $t2, 16                # 0x120720
    move  $t3, $zero             # 0x120724
    jal   fw_sceSifCallRpc       # 0x120728
    sw    $zero, 0($sp)          # 0x12072C
    sw    $v0, 148($s0)          # 0x120730
    lw    $ra, 28($sp)           # 0x120734
    jr    $ra                    # 0x120738
    addiu $sp, $sp, 32           # 0x12073C

    .org  0x800
    .globl part_iop_end
part_iop_end:                    # 0x120800: the no-wait call's end function, a0 = its parameter
    lui   $t0, 0x0012            # 0x120800
    ori   $t0, $t0, 0x8000       # 0x120804
    lw    $t1, 36($t0)           # 0x120808
    sw    $a0, 40($t0)           # 0x12080C
    addiu $t1, $t1, 1            # 0x120810
    jr    $ra                    # 0x120814
    sw    $t1, 36($t0)           # 0x120818

    .org  0x900
    .globl part_iop_pong
part_iop_pong:                   # 0x120900: KVO_CMD_PONG, a0 = the packet, a1 = the handler's data
    lui   $t0, 0x0012            # 0x120900
    ori   $t0, $t0, 0x8000       # 0x120904
    lw    $t1, 16($a0)           # 0x120908
    sw    $t1, 72($t0)           # 0x12090C
    lw    $t1, 20($a0)           # 0x120910
    sw    $t1, 92($t0)           # 0x120914
    sw    $a1, 76($t0)           # 0x120918
    lw    $t1, 80($t0)           # 0x12091C
    addiu $t1, $t1, 1            # 0x120920
    jr    $ra                    # 0x120924
    sw    $t1, 80($t0)           # 0x120928

    # The SIF library's forwarders: each body is `jr ra; nop`, bound to a native replacement.
    .org  0xA00
fw_sceSifInitRpc:        jr $ra; nop   # 0x120A00
fw_sceSifLoadModule:     jr $ra; nop   # 0x120A08
fw_sceSifBindRpc:        jr $ra; nop   # 0x120A10
fw_sceGsSyncV:           jr $ra; nop   # 0x120A18
fw_sceSifCallRpc:        jr $ra; nop   # 0x120A20
fw_sceSifAllocIopHeap:   jr $ra; nop   # 0x120A28
fw_sceSifSetDma:         jr $ra; nop   # 0x120A30
fw_sceSifAddCmdHandler:  jr $ra; nop   # 0x120A38
fw_sceSifSendCmd:        jr $ra; nop   # 0x120A40
fw_sceSifGetOtherData:   jr $ra; nop   # 0x120A48
fw_sceOpen:              jr $ra; nop   # 0x120A50
fw_sceRead:              jr $ra; nop   # 0x120A58
fw_sceClose:             jr $ra; nop   # 0x120A60
fw_sceWrite:             jr $ra; nop   # 0x120A68
fw_sceGetstat:           jr $ra; nop   # 0x120A70
fw_sceDopen:             jr $ra; nop   # 0x120A78
fw_sceDread:             jr $ra; nop   # 0x120A80
fw_sceDclose:            jr $ra; nop   # 0x120A88
fw_fioRemove:            jr $ra; nop   # 0x120A90
fw_sceSifLoadElf:        jr $ra; nop   # 0x120A98

    .org  0x1000
    .globl part_iop_frame
part_iop_frame:                  # 0x121000: done once KVOSRV's command has arrived
    lui   $t0, 0x0012            # 0x121000
    ori   $t0, $t0, 0x8000       # 0x121004
    lw    $t1, 96($t0)           # 0x121008
    addiu $t1, $t1, 1            # 0x12100C
    sw    $t1, 96($t0)           # 0x121010  frames seen
    lw    $t1, 80($t0)           # 0x121014
    beq   $t1, $zero, 1f         # 0x121018
    li    $t1, 0x10D0            # 0x12101C
    sw    $t1, 0($t0)            # 0x121020  done
1:  jr    $ra                    # 0x121024
    nop                          # 0x121028

    .section .part_iop_data, "aw", @progbits
    .globl part_iop_data
part_iop_data:                   # 0x128000: results (see part_iop.cpp)
    .space 0x100
    .org  0x100
    .space 40                    # 0x128100: the client record
    .org  0x1A0
    .word 0, 8, 0, 0, 0, 0       # 0x1281A0: semaphore parameters (max 8, initial 0)
    .org  0x1C0
    .word part_iop_block, 0, 256, 0  # 0x1281C0: the SIF DMA descriptor
    .org  0x1E0
    .word 0, 0, 0, 0, 0x1234, 0, 0, 0  # 0x1281E0: the SIF command packet
    .org  0x240
    .asciz "cdrom0:\\MODULES\\KVOLIB.IRX;1"
    .org  0x260
    .asciz "cdrom0:\\MODULES\\KVOSRV.IRX;1"
    .org  0x2A0
    .asciz "host0:KVOTMP.TXT"
    .org  0x2C0
    .asciz "host0:"
    .org  0x2E0
    .asciz "cdrom0:\\OVERLAY\\KVOOVL.ELF;1"
    .org  0x300
part_iop_block:                  # 0x128300: 256 bytes 0..255 (their sum is 32640)
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
    .byte \n*16+0, \n*16+1, \n*16+2, \n*16+3, \n*16+4, \n*16+5, \n*16+6, \n*16+7
    .byte \n*16+8, \n*16+9, \n*16+10, \n*16+11, \n*16+12, \n*16+13, \n*16+14, \n*16+15
    .endr
    .space 0x1B0                 # 0x128400: a directory entry, 0x128560: a status record, 0x1285A0: an exec record
    .org  0x5C0
    .asciz "\\MODULES\\KVOSRV.IRX;1"  # 0x1285C0: the file KVOSRV hashes
    .org  0x5E0
    .space 16                    # 0x1285E0: its reply (found, size, first sector, hash)
