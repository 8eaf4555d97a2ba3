ENTRY(_start)
SECTIONS
{
  . = 0x100000;
  .text : { *(.text) }
  . = ALIGN(0x1000);
  .data : { *(.data) *(.sdata) }
  .bss : { *(.bss) *(.sbss) *(COMMON) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes) *(.comment) }
}
