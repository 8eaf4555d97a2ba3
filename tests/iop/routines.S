# IOP routines the tests run in IOP RAM (linked at 0x10000). Each is a plain function: arguments in
# a0..a3, result in v0, return through ra.
    .set noreorder
    .set noat
    .text

    .globl ret_in_slot
ret_in_slot:                    # v0 set in the delay slot of the return
    jr    $ra
    li    $v0, 0x1234

    .globl add_args
add_args:
    jr    $ra
    addu  $v0, $a0, $a1

    .globl store_sp             # *a0 = sp; v0 = sp
store_sp:
    sw    $sp, 0($a0)
    jr    $ra
    move  $v0, $sp

    .globl spin                 # never returns
spin:
    b     spin
    addiu $v0, $v0, 1

    .globl count_loop           # counts a0 down to zero, v0 = iterations
count_loop:
    move  $v0, $zero
1:  addiu $a0, $a0, -1
    bgtz  $a0, 1b
    addiu $v0, $v0, 1
    jr    $ra
    nop

    .globl bump_forever         # a thread body: increments the word at a0 for ever
bump_forever:
    lw    $t0, 0($a0)
    nop
    addiu $t0, $t0, 1
    b     bump_forever
    sw    $t0, 0($a0)

    .globl store_args           # *a0 = a1, then returns (a thread body that ends)
store_args:
    sw    $a1, 0($a0)
    jr    $ra
    move  $v0, $a1

    .globl block_alu            # three straight instructions, then the return: the block tests' code
block_alu:
    addiu $v0, $a0, 5
    sll   $v1, $v0, 2
    addu  $v0, $v0, $v1
    jr    $ra
    nop

    .globl block_store          # stores into the word at a0 (reaching block_alu when a0 points there)
block_store:
    sw    $a1, 0($a0)
    jr    $ra
    nop

    .globl load_use             # lw then a use in its delay slot: v0 = old t0, v1 = loaded
load_use:
    li    $t0, 7
    lw    $t0, 0($a0)
    addu  $v0, $t0, $zero
    addu  $v1, $t0, $zero
    jr    $ra
    nop

    .globl append_arg           # appends a0 to the list at 0x7004, its count at 0x7000
append_arg:
    lw    $t1, 0x7000($zero)
    nop
    sll   $t2, $t1, 2
    sw    $a0, 0x7004($t2)
    addiu $t1, $t1, 1
    jr    $ra
    sw    $t1, 0x7000($zero)

    .globl end_of_routines
end_of_routines:
    nop
