# The sample title's picture part (its translated form is part_picture.cpp): its start sets the display
# up through the SDK's GS library as a game does, and its frame hook draws one double-buffered frame at
# every vblank: a sprite that moves with the buffer it is drawn into, a strip, a fan, an 8-bit textured
# sprite, the VU0 part's triangle and a triangle that a VU1 microprogram transforms and kicks.
    .set noreorder
    .set noat
    .set gp=64                   # 64-bit and 128-bit arguments travel whole in one register

    # The part's data (0x118000), as offsets from $s0.
    .equ  DBUFF, 0x000           # the double-buffer record (both contexts, 816 bytes)
    .equ  HALF, 0x340            # the half the next swap draws
    .equ  FRAMES, 0x344          # frames the frame hook drew
    .equ  CALLBACKS, 0x348       # vsync callbacks counted
    .equ  CHECKSUM, 0x34C        # h = h * 33 + word over the texture read back from the GS
    .equ  RESULTS, 0x350         # reset, texture load, palette load, read-back, previous callback
    .equ  DONE, 0x364            # 0x91C7 once the start ran
    .equ  GIFPK, 0x380           # the GIF packet builder's record
    .equ  STOREIMG, 0x390        # the read-back's image record
    .equ  TEXIMG, 0x3A0          # the texture's load-image record
    .equ  PALIMG, 0x400          # the palette's load-image record
    .equ  OPENTAG, 0x460         # the GIF tag the builder opens
    .equ  SCENE, 0x470           # the scene's A+D pairs
    .equ  SCENE_PAIRS, 23
    .equ  SPRITE_XY0, 0x4A0      # the moving sprite's corners in the scene
    .equ  SPRITE_XY1, 0x4B0
    .equ  TEXELS, 0x800          # the 16 x 16 PSMT8 texture
    .equ  PALETTE, 0x900         # its 256 colours
    .equ  VIF_PROGRAM, 0xD00     # VIF1 chain: the microprogram's upload
    .equ  VIF_FRAME, 0xE00       # VIF1 chain: the triangle's data and the start
    # Scratch memory: the display list the builders write and the read-back's destination.
    .equ  PACKET, 0x01000000
    .equ  READBACK, 0x01004000
    .equ  VU0_PACKET, 0x102250   # the VU0 part's triangle packet (six quadwords)

    .section .part_picture, "ax", @progbits
    .globl part_picture_init
part_picture_init:               # 0x110000
    addiu $sp, $sp, -32          # 0x110000
    sw    $ra, 0($sp)            # 0x110004
    sw    $s0, 4($sp)            # 0x110008
    sw    $s1, 8($sp)            # 0x11000C
    lui   $s0, 0x0011            # 0x110010
    ori   $s0, $s0, 0x8000       # 0x110014  the part's data
    move  $a0, $zero             # 0x110018  reset
    li    $a1, 1                 # 0x11001C  interlaced
    li    $a2, 2                 # 0x110020  NTSC
    move  $a3, $zero             # 0x110024  field mode: the 448 lines of a buffer over two fields
    jal   sceGsResetGraph        # 0x110028
    nop                          # 0x11002C
    sw    $v0, RESULTS($s0)      # 0x110030
    addiu $a0, $s0, DBUFF        # 0x110034
    move  $a1, $zero             # 0x110038  PSMCT32
    li    $a2, 640               # 0x11003C
    li    $a3, 448               # 0x110040
    move  $t0, $zero             # 0x110044  no depth test
    move  $t1, $zero             # 0x110048
    li    $t2, 1                 # 0x11004C  clear at every swap
    jal   set_buffers            # 0x110050
    nop                          # 0x110054
    addiu $a0, $s0, TEXIMG       # 0x110058  the texture: block 0x2300 (past both buffers), width 128, PSMT8, 16 x 16
    li    $a1, 0x2300            # 0x11005C
    li    $a2, 2                 # 0x110060
    li    $a3, 0x13              # 0x110064
    move  $t0, $zero             # 0x110068
    move  $t1, $zero             # 0x11006C
    li    $t2, 16                # 0x110070
    li    $t3, 16                # 0x110074
    jal   sceGsSetDefLoadImage   # 0x110078
    nop                          # 0x11007C
    addiu $a0, $s0, TEXIMG       # 0x110080
    addiu $a1, $s0, TEXELS       # 0x110084
    jal   sceGsExecLoadImage     # 0x110088
    nop                          # 0x11008C
    sw    $v0, RESULTS+4($s0)    # 0x110090
    addiu $a0, $s0, PALIMG       # 0x110094  the palette: block 0x2320, PSMCT32, 16 x 16
    li    $a1, 0x2320            # 0x110098
    li    $a2, 1                 # 0x11009C
    move  $a3, $zero             # 0x1100A0
    move  $t0, $zero             # 0x1100A4
    move  $t1, $zero             # 0x1100A8
    li    $t2, 16                # 0x1100AC
    li    $t3, 16                # 0x1100B0
    jal   sceGsSetDefLoadImage   # 0x1100B4
    nop                          # 0x1100B8
    addiu $a0, $s0, PALIMG       # 0x1100BC
    addiu $a1, $s0, PALETTE      # 0x1100C0
    jal   sceGsExecLoadImage     # 0x1100C4
    nop                          # 0x1100C8
    sw    $v0, RESULTS+8($s0)    # 0x1100CC
    addiu $a0, $s0, STOREIMG     # 0x1100D0  the texture back from the GS
    li    $a1, 0x2300            # 0x1100D4
    li    $a2, 2                 # 0x1100D8
    li    $a3, 0x13              # 0x1100DC
    move  $t0, $zero             # 0x1100E0
    move  $t1, $zero             # 0x1100E4
    li    $t2, 16                # 0x1100E8
    li    $t3, 16                # 0x1100EC
    jal   sceGsSetDefStoreImage  # 0x1100F0
    nop                          # 0x1100F4
    addiu $a0, $s0, STOREIMG     # 0x1100F8
    lui   $a1, %hi(READBACK)     # 0x1100FC
    jal   sceGsExecStoreImage    # 0x110100
    ori   $a1, $a1, %lo(READBACK)# 0x110104  (delay slot)
    sw    $v0, RESULTS+12($s0)   # 0x110108
    lui   $t0, %hi(READBACK)     # 0x11010C
    ori   $t0, $t0, %lo(READBACK)# 0x110110
    move  $t1, $zero             # 0x110114  h
    li    $t2, 64                # 0x110118  words
checksum:                        # 0x11011C
    lw    $t3, 0($t0)            # 0x11011C
    sll   $t4, $t1, 5            # 0x110120
    addu  $t1, $t1, $t4          # 0x110124
    addu  $t1, $t1, $t3          # 0x110128
    addiu $t2, $t2, -1           # 0x11012C
    bne   $t2, $zero, checksum   # 0x110130
    addiu $t0, $t0, 4            # 0x110134  (delay slot)
    sw    $t1, CHECKSUM($s0)     # 0x110138
    li    $a0, 1                 # 0x11013C  the VIF1 channel: the microprogram's upload
    addiu $a1, $s0, VIF_PROGRAM  # 0x110140
    jal   sceDmaSend             # 0x110144
    nop                          # 0x110148
    li    $a0, 1                 # 0x11014C
    jal   sceDmaSync             # 0x110150
    move  $a1, $zero             # 0x110154  (delay slot) wait
    addiu $a0, $s0, GIFPK        # 0x110158
    lui   $a1, %hi(PACKET)       # 0x11015C
    jal   sceGifPkInit           # 0x110160
    nop                          # 0x110164
    lui   $a0, %hi(vsync_callback)# 0x110168
    jal   sceGsSyncVCallback     # 0x11016C
    addiu $a0, $a0, %lo(vsync_callback)# 0x110170  (delay slot)
    sw    $v0, RESULTS+16($s0)   # 0x110174
    jal   sceGsSyncV             # 0x110178  the display is set from the next vblank on
    move  $a0, $zero             # 0x11017C  (delay slot)
    li    $t0, 0x91C7            # 0x110180
    sw    $t0, DONE($s0)         # 0x110184
    lw    $ra, 0($sp)            # 0x110188
    lw    $s0, 4($sp)            # 0x11018C
    lw    $s1, 8($sp)            # 0x110190
    jr    $ra                    # 0x110194
    addiu $sp, $sp, 32           # 0x110198  (delay slot)

    .org  0x200
# The double buffers as the GS library sets them, then the picture's place on the screen: the library
# puts both display environments at line 32, where an interlaced NTSC picture starts at line 50 (the
# lines above it are not shown), so the title moves them down as a game centres its picture.
set_buffers:                     # 0x110200
    addiu $sp, $sp, -16          # 0x110200
    sw    $ra, 0($sp)            # 0x110204
    jal   sceGsSetDefDBuffDc     # 0x110208
    sw    $a0, 4($sp)            # 0x11020C  (delay slot) the record
    lw    $t0, 4($sp)            # 0x110210
    lui   $t1, 0x0003            # 0x110214
    ori   $t1, $t1, 0x227C       # 0x110218  DX 636, DY 50
    sw    $t1, 0x18($t0)         # 0x11021C  display environment 0: DISPLAY, low word
    sw    $t1, 0x40($t0)         # 0x110220  display environment 1
    lw    $ra, 0($sp)            # 0x110224
    jr    $ra                    # 0x110228
    addiu $sp, $sp, 16           # 0x11022C  (delay slot)

    .org  0x600
    .globl vsync_callback
vsync_callback:                  # 0x110600  the GS library's vsync callback: counts vblanks
    lui   $t0, 0x0012            # 0x110600
    lw    $t1, -0x7CB8($t0)      # 0x110604  0x118348
    addiu $t1, $t1, 1            # 0x110608
    jr    $ra                    # 0x11060C
    sw    $t1, -0x7CB8($t0)      # 0x110610  (delay slot)

# The SDK's GS, DMA and packet libraries: replaced by native functions, each bound to the address of
# its tiny guest body.
    .org  0x700
sceGsResetGraph:                 # 0x111000
    jr    $ra
    nop
sceGsSetDefDBuffDc:              # 0x111000
    jr    $ra
    nop
sceGsSetDefLoadImage:            # 0x111000
    jr    $ra
    nop
sceGsExecLoadImage:              # 0x111000
    jr    $ra
    nop
sceGsSetDefStoreImage:           # 0x111000
    jr    $ra
    nop
sceGsExecStoreImage:             # 0x111000
    jr    $ra
    nop
sceGsSyncVCallback:              # 0x111000
    jr    $ra
    nop
sceGsSyncV:                      # 0x111000
    jr    $ra
    nop
sceGsSwapDBuffDc:                # 0x111000
    jr    $ra
    nop
sceDmaSend:                      # 0x111000
    jr    $ra
    nop
sceDmaSync:                      # 0x111000
    jr    $ra
    nop
sceGifPkInit:                    # 0x111000
    jr    $ra
    nop
sceGifPkReset:                   # 0x111000
    jr    $ra
    nop
sceGifPkCnt:                     # 0x111000
    jr    $ra
    nop
sceGifPkOpenGifTag:              # 0x111000
    jr    $ra
    nop
sceGifPkAddGsAD:                 # 0x111000
    jr    $ra
    nop
sceGifPkCloseGifTag:             # 0x111000
    jr    $ra
    nop
sceGifPkRef:                     # 0x111000
    jr    $ra
    nop
sceGifPkEnd:                     # 0x111000
    jr    $ra
    nop
sceGifPkTerminate:               # 0x111000
    jr    $ra
    nop

    .org  0x1000
    .globl part_picture_frame
part_picture_frame:              # 0x111000  swap, then draw this half's frame
    addiu $sp, $sp, -32          # 0x111000
    sw    $ra, 0($sp)            # 0x111004
    sw    $s0, 4($sp)            # 0x111008
    sw    $s1, 8($sp)            # 0x11100C
    lui   $s0, 0x0011            # 0x111010
    ori   $s0, $s0, 0x8000       # 0x111014
    lw    $s1, HALF($s0)         # 0x111018  the half drawn now; the other one is shown
    addiu $a0, $s0, DBUFF        # 0x11101C
    move  $a1, $s1               # 0x111020
    jal   sceGsSwapDBuffDc       # 0x111024
    nop                          # 0x111028
    sw    $v0, HALF($s0)         # 0x11102C  the next frame draws the other half
    sll   $t0, $s1, 10           # 0x111030  the sprite moves by 64 pixels (12.4) with the half
    addiu $t0, $t0, 0x200        # 0x111034  x0 = 32 or 96
    lui   $t1, 0x0200            # 0x111038  y0 = 32
    or    $t2, $t0, $t1          # 0x11103C
    sw    $t2, SPRITE_XY0($s0)   # 0x111040
    addiu $t0, $t0, 0x800        # 0x111044  x1 = x0 + 128
    lui   $t1, 0x0A00            # 0x111048  y1 = 160
    or    $t2, $t0, $t1          # 0x11104C
    sw    $t2, SPRITE_XY1($s0)   # 0x111050
    addiu $a0, $s0, GIFPK        # 0x111054  the display list, built by the packet library
    jal   sceGifPkReset          # 0x111058
    nop                          # 0x11105C
    addiu $a0, $s0, GIFPK        # 0x111060
    move  $a1, $zero             # 0x111064
    move  $a2, $zero             # 0x111068
    jal   sceGifPkCnt            # 0x11106C
    move  $a3, $zero             # 0x111070  (delay slot)
    addiu $a0, $s0, GIFPK        # 0x111074
    jal   sceGifPkOpenGifTag     # 0x111078
    lq    $a1, OPENTAG($s0)      # 0x11107C  (delay slot)
    addiu $s1, $s0, SCENE        # 0x111080
scene:                           # 0x111084  one A+D pair of the scene per call
    addiu $a0, $s0, GIFPK        # 0x111084
    lw    $a1, 8($s1)            # 0x111088
    jal   sceGifPkAddGsAD        # 0x11108C
    ld    $a2, 0($s1)            # 0x111090  (delay slot)
    addiu $s1, $s1, 16           # 0x111094
    addiu $t0, $s0, SCENE+16*SCENE_PAIRS# 0x111098
    bne   $s1, $t0, scene        # 0x11109C
    nop                          # 0x1110A0
    addiu $a0, $s0, GIFPK        # 0x1110A4
    jal   sceGifPkCloseGifTag    # 0x1110A8
    nop                          # 0x1110AC
    addiu $a0, $s0, GIFPK        # 0x1110B0  the VU0 part's triangle, by reference
    lui   $a1, %hi(VU0_PACKET)   # 0x1110B4
    ori   $a1, $a1, %lo(VU0_PACKET)# 0x1110B8
    li    $a2, 6                 # 0x1110BC
    move  $a3, $zero             # 0x1110C0
    move  $t0, $zero             # 0x1110C4
    jal   sceGifPkRef            # 0x1110C8
    move  $t1, $zero             # 0x1110CC  (delay slot)
    addiu $a0, $s0, GIFPK        # 0x1110D0
    move  $a1, $zero             # 0x1110D4
    move  $a2, $zero             # 0x1110D8
    jal   sceGifPkEnd            # 0x1110DC
    move  $a3, $zero             # 0x1110E0  (delay slot)
    addiu $a0, $s0, GIFPK        # 0x1110E4
    jal   sceGifPkTerminate      # 0x1110E8
    nop                          # 0x1110EC
    li    $a0, 2                 # 0x1110F0  the GIF channel
    lui   $a1, %hi(PACKET)       # 0x1110F4
    jal   sceDmaSend             # 0x1110F8
    nop                          # 0x1110FC
    li    $a0, 2                 # 0x111100
    jal   sceDmaSync             # 0x111104
    move  $a1, $zero             # 0x111108  (delay slot)
    li    $a0, 1                 # 0x11110C  the VIF1 channel: the VU1 triangle
    addiu $a1, $s0, VIF_FRAME    # 0x111110
    jal   sceDmaSend             # 0x111114
    nop                          # 0x111118
    li    $a0, 1                 # 0x11111C
    jal   sceDmaSync             # 0x111120
    move  $a1, $zero             # 0x111124  (delay slot)
    lw    $t0, FRAMES($s0)       # 0x111128
    addiu $t0, $t0, 1            # 0x11112C
    sw    $t0, FRAMES($s0)       # 0x111130
    lw    $ra, 0($sp)            # 0x111134
    lw    $s0, 4($sp)            # 0x111138
    lw    $s1, 8($sp)            # 0x11113C
    jr    $ra                    # 0x111140
    addiu $sp, $sp, 32           # 0x111144  (delay slot)

    .section .part_picture_data, "aw", @progbits
    .globl part_picture_data
part_picture_data:               # 0x118000
    .space 0x340                 # +0x000: the double-buffer record
    .word 0                      # +0x340: the half the next swap draws
    .word 0                      # +0x344: frames drawn
    .word 0                      # +0x348: vsync callbacks counted
    .word 0                      # +0x34C: the read-back's checksum
    .word 0, 0, 0, 0, 0          # +0x350: results: reset, texture, palette, read-back, previous callback
    .word 0                      # +0x364: 0x91C7 once the start ran
    .space 0x18                  # +0x368
    .space 16                    # +0x380: the GIF packet builder's record
    .space 16                    # +0x390: the read-back's image record
    .space 96                    # +0x3A0: the texture's load-image record
    .space 96                    # +0x400: the palette's load-image record
    .word 0x00008000, 0x10000000, 0x0000000E, 0x00000000   # +0x460: GIF tag: end of packet, PACKED, A+D
                                 # +0x470: the scene, drawn with XYOFFSET 0 in 12.4 pixels
    .word 0x00000000, 0x00000000, 0x00000018, 0x00000000   # XYOFFSET_1: 0, 0
    .word 0x00000006, 0x00000000, 0x00000000, 0x00000000   # PRIM = sprite
    .word 0x80FF8040, 0x00000000, 0x00000001, 0x00000000   # RGBAQ
    .word 0x02000200, 0x00000000, 0x00000005, 0x00000000   # +0x4A0 XYZ2 (32 + 64 x half, 32), set per frame
    .word 0x0A000A00, 0x00000000, 0x00000005, 0x00000000   # +0x4B0 XYZ2 (160 + 64 x half, 160), set per frame
    .word 0x00000004, 0x00000000, 0x00000000, 0x00000000   # PRIM = triangle strip
    .word 0x8000FF00, 0x00000000, 0x00000001, 0x00000000   # RGBAQ
    .word 0x12C00100, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (16, 300)
    .word 0x11800300, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (48, 280)
    .word 0x12C00500, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (80, 300)
    .word 0x11800700, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (112, 280)
    .word 0x00000005, 0x00000000, 0x00000000, 0x00000000   # PRIM = triangle fan
    .word 0x12C01900, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (400, 300)
    .word 0x0FA01C20, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (450, 250)
    .word 0x12C01E00, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (480, 300)
    .word 0x15E01C20, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (450, 350)
    .word 0x1130A300, 0x2004640D, 0x00000006, 0x00000000   # TEX0_1: 16 x 16 PSMT8 at 0x2300, width 128, decal; palette at 0x2320, loaded
    .word 0x00000116, 0x00000000, 0x00000000, 0x00000000   # PRIM = sprite, textured, UV
    .word 0x80808080, 0x00000000, 0x00000001, 0x00000000   # RGBAQ
    .word 0x00000000, 0x00000000, 0x00000003, 0x00000000   # UV (0, 0)
    .word 0x16800A00, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (160, 360)
    .word 0x01000100, 0x00000000, 0x00000003, 0x00000000   # UV (16, 16): four pixels a texel
    .word 0x1A800E00, 0x00000000, 0x00000005, 0x00000000   # XYZ2 (224, 424)
    .org  0x800
                                 # +0x800: the texture: texel (u, v) is 16 v + u
    .byte   0,   1,   2,   3,   4,   5,   6,   7,   8,   9,  10,  11,  12,  13,  14,  15
    .byte  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31
    .byte  32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,  45,  46,  47
    .byte  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63
    .byte  64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79
    .byte  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95
    .byte  96,  97,  98,  99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111
    .byte 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127
    .byte 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143
    .byte 144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159
    .byte 160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175
    .byte 176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191
    .byte 192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207
    .byte 208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223
    .byte 224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239
    .byte 240, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255
                                 # +0x900: the palette: colour i is R = i, G = 255 - i, B = i / 2, A = 0x80
    .set  i, 0
    .rept 256
    .word 0x80000000 | ((i / 2) << 16) | ((255 - i) << 8) | i
    .set  i, i + 1
    .endr
                                 # +0xD00: VIF1 chain: upload the microprogram
    .word 0x7000000C, 0x00000000, 0x00000000, 0x00000000   # DMA tag: end, 12 quadwords
    .word 0x00000000, 0x00000000, 0x00000000, 0x4A150000   # VIFcodes: NOP, NOP, NOP, MPG 21 pairs at 0
# The VU1 microprogram, in one place (a translated chunk for it would be bound to these words): it
# loads a matrix from data 0..3, takes the three vertices at 4..6 through it into 12.4 XYZ2 quadwords
# of the packet at 16..22 (a GIF tag, then RGBAQ and XYZ2 per vertex) and XGKICKs that packet. Each
# pair is the lower word, then the upper word.
vu1_program:                     # 0x118D20
    .word 0x01E10000, 0x000002FF         # NOP | LQ.xyzw vf1, 0(vi0): the matrix's four columns
    .word 0x01E20001, 0x000002FF         # NOP | LQ.xyzw vf2, 1(vi0)
    .word 0x01E30002, 0x000002FF         # NOP | LQ.xyzw vf3, 2(vi0)
    .word 0x01E40003, 0x000002FF         # NOP | LQ.xyzw vf4, 3(vi0)
    .word 0x10010004, 0x000002FF         # NOP | IADDIU vi1, vi0, 4: the vertices
    .word 0x10020012, 0x000002FF         # NOP | IADDIU vi2, vi0, 18: the packet's first XYZ2
    .word 0x10030003, 0x000002FF         # NOP | IADDIU vi3, vi0, 3: vertices left
    .word 0x81E50B7C, 0x000002FF         # NOP | LQI.xyzw vf5, (vi1++)  (the loop)
    .word 0x8000033C, 0x01E509BC         # MULAx.xyzw ACC, vf1, vf5x | NOP
    .word 0x8000033C, 0x01E510BD         # MADDAy.xyzw ACC, vf2, vf5y | NOP
    .word 0x8000033C, 0x01E518BE         # MADDAz.xyzw ACC, vf3, vf5z | NOP
    .word 0x8000033C, 0x01E5218B         # MADDw.xyzw vf6, vf4, vf5w | NOP
    .word 0x8000033C, 0x01E7317D         # FTOI4.xyzw vf7, vf6 | NOP: 12.4 fixed point
    .word 0x12031801, 0x000002FF         # NOP | ISUBIU vi3, vi3, 1
    .word 0x03E23800, 0x000002FF         # NOP | SQ.xyzw vf7, 0(vi2)
    .word 0x10021002, 0x000002FF         # NOP | IADDIU vi2, vi2, 2
    .word 0x52001FF6, 0x000002FF         # NOP | IBNE vi3, vi0, the loop
    .word 0x8000033C, 0x000002FF         # NOP | NOP
    .word 0x10040010, 0x000002FF         # NOP | IADDIU vi4, vi0, 16: the packet
    .word 0x800026FC, 0x400002FF         # NOP[E] | XGKICK vi4
    .word 0x8000033C, 0x000002FF         # NOP | NOP
    .word 0x00000000, 0x00000000         # VIFcodes: NOP, NOP
    .org  0xE00
                                 # +0xE00: VIF1 chain: the program's data, then its start
    .word 0x70000019, 0x00000000, 0x00000000, 0x00000000   # DMA tag: end, 25 quadwords
    .word 0x00000000, 0x00000000, 0x01000101, 0x6C170000   # VIFcodes: NOP, NOP, STCYCL 1 1, UNPACK V4-32 23 at 0
    .word 0x40000000, 0x00000000, 0x00000000, 0x00000000   # 0: x' = 2x + 380
    .word 0x00000000, 0x40000000, 0x00000000, 0x00000000   # 1: y' = 2y + 20
    .word 0x00000000, 0x00000000, 0x3F800000, 0x00000000   # 2: z' = z + 5
    .word 0x43BE0000, 0x41A00000, 0x40A00000, 0x3F800000   # 3
    .word 0x41F00000, 0x41200000, 0x00000000, 0x3F800000   # 4: (30, 10) -> (440, 40)
    .word 0x42F00000, 0x41F00000, 0x00000000, 0x3F800000   # 5: (120, 30) -> (620, 80)
    .word 0x428C0000, 0x42B40000, 0x00000000, 0x3F800000   # 6: (70, 90) -> (520, 200)
    .space 144                                             # 7..15
    .word 0x00008003, 0x2005C000, 0x00000051, 0x00000000   # 16: GIF tag: 3 loops, end of packet, PRIM gouraud triangle, PACKED RGBAQ XYZ2
    .word 0x000000FF, 0x00000000, 0x00000000, 0x00000080   # 17: red
    .word 0x00000000, 0x00000000, 0x00000000, 0x00000000   # 18: XYZ2, written by the program
    .word 0x00000000, 0x000000FF, 0x00000000, 0x00000080   # 19: green
    .word 0x00000000, 0x00000000, 0x00000000, 0x00000000   # 20
    .word 0x00000000, 0x00000000, 0x000000FF, 0x00000080   # 21: blue
    .word 0x00000000, 0x00000000, 0x00000000, 0x00000000   # 22
    .word 0x14000000, 0x00000000, 0x00000000, 0x00000000   # VIFcodes: MSCAL 0, NOP, NOP, NOP
