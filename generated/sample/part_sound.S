# The sample title's sound part (its translated form is part_sound.cpp): its start runs once before
# the frame loop, its frame hook at every vblank.
#
# The start reads the sound effect SE.VAG from the disc through the file calls into the part's scratch
# memory (closing the file hands the VAG to the host's sound-effect player), loads KVOSPU.IRX, whose
# start plays a sine on an SPU2 voice, and LIBSD, then sends the sound service a 0x8010 command naming
# the buffer that holds the VAG.
    .set noreorder
    .set noat
    .section .part_sound, "ax", @progbits
    .globl part_sound_init
part_sound_init:                 # 0x140000
    addiu $sp, $sp, -32          # 0x140000
    sw    $ra, 28($sp)           # 0x140004
    sw    $s0, 24($sp)           # 0x140008
    lui   $s0, 0x14              # 0x14000C
    ori   $s0, $s0, 0x8000       # 0x140010  s0 = part_sound_data
    addiu $a0, $s0, 0x20         # 0x140014  "cdrom0:\SE.VAG;1"
    jal   sound_fio_open         # 0x140018
    addiu $a1, $zero, 1          # 0x14001C  read only
    sw    $v0, 4($s0)            # 0x140020  the descriptor
    move  $a0, $v0               # 0x140024
    lui   $a1, 0x0130            # 0x140028  the part's scratch memory
    jal   sound_fio_read         # 0x14002C
    lui   $a2, 0x0001            # 0x140030  at most 64 KiB
    sw    $v0, 0($s0)            # 0x140034  bytes read
    jal   sound_fio_close        # 0x140038
    lw    $a0, 4($s0)            # 0x14003C
    addiu $a0, $s0, 0x40         # 0x140040  "cdrom0:\MODULES\KVOSPU.IRX;1"
    move  $a1, $zero             # 0x140044
    jal   sound_load_module      # 0x140048
    move  $a2, $zero             # 0x14004C
    sw    $v0, 8($s0)            # 0x140050  KVOSPU's id
    addiu $a0, $s0, 0x60         # 0x140054  "rom0:LIBSD"
    move  $a1, $zero             # 0x140058
    jal   sound_load_module      # 0x14005C
    move  $a2, $zero             # 0x140060
    sw    $v0, 12($s0)           # 0x140064  LIBSD's id
    addiu $a0, $s0, 0x100        # 0x140068  the client record
    lui   $a1, 0x8000            # 0x14006C
    ori   $a1, $a1, 0x0701       # 0x140070  the sound service
    jal   sound_bind_rpc         # 0x140074
    move  $a2, $zero             # 0x140078
    lui   $t0, 0x0130            # 0x14007C
    sw    $t0, 0x14C($s0)        # 0x140080  the command's word 3: the VAG's buffer
    addiu $a0, $s0, 0x100        # 0x140084
    ori   $a1, $zero, 0x8010     # 0x140088  play
    move  $a2, $zero             # 0x14008C  waiting
    addiu $a3, $s0, 0x140        # 0x140090  the command, 20 bytes
    addiu $t0, $zero, 20         # 0x140094
    addiu $t1, $s0, 0x160        # 0x140098  the answer, 16 bytes
    addiu $t2, $zero, 16         # 0x14009C
    move  $t3, $zero             # 0x1400A0  no end function
    jal   sound_call_rpc         # 0x1400A4
    sw    $zero, 0($sp)          # 0x1400A8
    sw    $v0, 16($s0)           # 0x1400AC  the call's result
    lw    $s0, 24($sp)           # 0x1400B0
    lw    $ra, 28($sp)           # 0x1400B4
    jr    $ra                    # 0x1400B8
    addiu $sp, $sp, 32           # 0x1400BC

    .org  0x100
    .globl sound_fio_open
sound_fio_open:                  # 0x140100  forwarder to fioOpen
    jr    $ra                    # 0x140100
    nop                          # 0x140104
    .globl sound_fio_read
sound_fio_read:                  # 0x140108  forwarder to fioRead
    jr    $ra                    # 0x140108
    nop                          # 0x14010C
    .globl sound_fio_close
sound_fio_close:                 # 0x140110  forwarder to fioClose
    jr    $ra                    # 0x140110
    nop                          # 0x140114
    .globl sound_load_module
sound_load_module:               # 0x140118  forwarder to sceSifLoadModule
    jr    $ra                    # 0x140118
    nop                          # 0x14011C
    .globl sound_bind_rpc
sound_bind_rpc:                  # 0x140120  forwarder to sceSifBindRpc
    jr    $ra                    # 0x140120
    nop                          # 0x140124
    .globl sound_call_rpc
sound_call_rpc:                  # 0x140128  forwarder to sceSifCallRpc
    jr    $ra                    # 0x140128
    nop                          # 0x14012C

    .org  0x1000
    .globl part_sound_frame
part_sound_frame:                # 0x141000
    jr    $ra                    # 0x141000
    nop                          # 0x141004

    .section .part_sound_data, "aw", @progbits
    .globl part_sound_data
part_sound_data:                 # 0x148000
    .word 0                      # +0: bytes of SE.VAG read (-1 when the read failed)
    .word 0                      # +4: its descriptor
    .word 0                      # +8: KVOSPU's module id
    .word 0                      # +12: LIBSD's module id
    .word 0                      # +16: the sound command's call result
    .space 12
    .asciz "cdrom0:\\SE.VAG;1"   # +0x20
    .space 0x40 - 0x20 - 17
    .asciz "cdrom0:\\MODULES\\KVOSPU.IRX;1"  # +0x40
    .space 0x60 - 0x40 - 29
    .asciz "rom0:LIBSD"          # +0x60
    .space 0x100 - 0x60 - 11
    .space 0x40                  # +0x100: the RPC client record
    .word 0, 0, 0, 0, 0          # +0x140: the command: voices, pitch word, sample addresses
    .space 12
    .space 16                    # +0x160: the answer
