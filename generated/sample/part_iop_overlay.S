# KVOOVL.ELF: an overlay the iop part loads with sceSifLoadElf into its scratch MiB; its one function
# answers "OVL1". Its translated form is registered as an overlay in part_iop.cpp, found by the first
# four words below.
    .set noreorder
    .text
    .globl _start
_start:                          # 0x01180000
    lui   $v0, 0x4F56
    ori   $v0, $v0, 0x4C31
    jr    $ra
    nop
