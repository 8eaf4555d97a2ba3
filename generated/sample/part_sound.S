# The sample title's sound part (its translated form is part_sound.cpp): its start runs once before
# the frame loop, its frame hook at every vblank.
#
# The start reads the sound effect SE.VAG from the disc through the file calls into the part's
# scratch memory; closing the file hands the VAG to the host's sound-effect player.
    .set noreorder
    .set noat
    .section .part_sound, "ax", @progbits
    .globl part_sound_init
part_sound_init:                 # 0x140000
    lui   $t0, 0x14              # 0x140000
    ori   $t0, $t0, 0x8000       # 0x140004  part_sound_data
    sw    $ra, 8($t0)            # 0x140008
    addiu $a0, $t0, 0x10         # 0x14000C  "cdrom0:\SE.VAG;1"
    jal   sound_fio_open         # 0x140010
    addiu $a1, $zero, 1          # 0x140014  read only
    lui   $t0, 0x14              # 0x140018
    ori   $t0, $t0, 0x8000       # 0x14001C
    sw    $v0, 4($t0)            # 0x140020  the descriptor
    move  $a0, $v0               # 0x140024
    lui   $a1, 0x0130            # 0x140028  the part's scratch memory
    jal   sound_fio_read         # 0x14002C
    lui   $a2, 0x0001            # 0x140030  at most 64 KiB
    lui   $t0, 0x14              # 0x140034
    ori   $t0, $t0, 0x8000       # 0x140038
    sw    $v0, 0($t0)            # 0x14003C  bytes read
    jal   sound_fio_close        # 0x140040
    lw    $a0, 4($t0)            # 0x140044
    lui   $t0, 0x14              # 0x140048
    ori   $t0, $t0, 0x8000       # 0x14004C
    lw    $ra, 8($t0)            # 0x140050
    jr    $ra                    # 0x140054
    nop                          # 0x140058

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
    .word 0                      # +8: the start's return address
    .word 0                      # +12
    .asciz "cdrom0:\\SE.VAG;1"   # +16
