# A module for the machine tests: its start function registers two export tables ("kvotest" and an
# "intrman" that serves one ordinal the native library declines), notes its thread id and argc,
# starts a worker thread that sleeps, and returns argc - 1 (or exits its thread when argc is 4).
    .set noreorder
    .set noat
    .text
    .globl _start
_start:
    addiu $sp, $sp, -32
    sw $ra, 28($sp)
    sw $s0, 24($sp)
    move $s0, $a0
    la $a0, exports_kvotest
    jal stub_loadcore_6
    nop
    la $a0, exports_intrman
    jal stub_loadcore_6
    nop
    jal stub_thbase_20
    nop
    la $t0, start_thread
    sw $v0, 0($t0)
    la $t0, start_argc
    sw $s0, 0($t0)
    la $a0, thread_param
    jal stub_thbase_4
    nop
    move $a0, $v0
    jal stub_thbase_6
    move $a1, $zero
    li $t0, 4
    bne $s0, $t0, 1f
    nop
    jal stub_thbase_8
    nop
1:  addiu $v0, $s0, -1
    lw $s0, 24($sp)
    lw $ra, 28($sp)
    nop
    jr $ra
    addiu $sp, $sp, 32

    .globl worker
worker:
2:  jal stub_thbase_24
    nop
    b 2b
    nop

    .globl export_add
export_add:
    addu $v0, $a0, $a1
    jr $ra
    addiu $v0, $v0, 1000

    .globl intr_export
intr_export:
    sll $v0, $a0, 1
    jr $ra
    addiu $v0, $v0, 7

    # An RPC server: counts the calls in the buffer's first word and replies with the buffer.
    .globl rpc_server
rpc_server:
    lw $t0, 0($a1)
    nop
    addiu $t0, $t0, 1
    sw $t0, 0($a1)
    jr $ra
    move $v0, $a1

    # A completion callback: counts its calls in the word its argument points at.
    .globl count_callback
count_callback:
    lw $t0, 0($a0)
    nop
    addiu $t0, $t0, 1
    sw $t0, 0($a0)
    jr $ra
    nop

module_nothing:
    jr $ra
    move $v0, $zero

    .macro import_table name, version
    .word 0x41E00000, 0
    .half \version, 0
    .ascii "\name"
    .endm
    .macro stub label, ordinal
    .globl \label
\label:
    .word 0x03E00008, 0x24000000 + \ordinal
    .endm

    .align 4
    import_table "loadcore", 0x0101
    stub stub_loadcore_6, 6
    stub stub_loadcore_7, 7
    .word 0, 0
    import_table "thbase\0\0", 0x0101
    stub stub_thbase_4, 4
    stub stub_thbase_6, 6
    stub stub_thbase_8, 8
    stub stub_thbase_20, 20
    stub stub_thbase_24, 24
    stub stub_thbase_99, 99
    .word 0, 0
    import_table "THBASE\0\0", 0x0101
    stub stub_caps_thbase_21, 21
    .word 0, 0
    import_table "thbasex\0", 0x0101
    stub stub_thbasex_21, 21
    .word 0, 0
    import_table "kvotest\0", 0x0104
    stub stub_kvotest_4, 4
    stub stub_kvotest_9, 9
    .word 0, 0
    import_table "intrman\0", 0x0102
    stub stub_intrman_12, 12
    .word 0, 0
    import_table "dmacman\0", 0x0101
    stub stub_dmacman_28, 28
    stub stub_dmacman_40, 40
    .word 0, 0
    import_table "sifcmd\0\0", 0x0101
    stub stub_sifcmd_28, 28
    stub stub_sifcmd_17, 17
    .word 0, 0
    import_table "nolib\0\0\0", 0x0101
    stub stub_nolib_1, 1
    .word 0, 0

    .data
    .align 4
    .globl exports_kvotest
exports_kvotest:
    .word 0x41C00000, 0
    .half 0x0103, 0
    .ascii "kvotest\0"
    .word module_nothing, module_nothing, module_nothing, module_nothing, export_add, 0
    .globl exports_intrman
exports_intrman:
    .word 0x41C00000, 0
    .half 0x0102, 0
    .ascii "intrman\0"
    .word module_nothing, module_nothing, module_nothing, module_nothing, module_nothing, module_nothing
    .word module_nothing, module_nothing, module_nothing, module_nothing, module_nothing, module_nothing
    .word intr_export, 0
thread_param:
    .word 0x02000000, 0, worker, 0x800, 40
    .globl start_thread
start_thread:
    .word 0
    .globl start_argc
start_argc:
    .word 0
    .globl server_record
server_record:
    .space 64
    .globl server_buffer
server_buffer:
    .space 64
