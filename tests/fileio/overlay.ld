/* Text at 0x400000, data and bss at 0x410000, a scratchpad block at 0x70000100 and the register
   information (with the gp below) as its own program header. */
ENTRY(_start)
PHDRS {
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
  spad PT_LOAD FLAGS(6);
  reginfo 0x70000000;
}
SECTIONS {
  . = 0x400000;
  .text : { *(.text) } :text
  .reginfo : { *(.reginfo) } :text :reginfo
  . = 0x410000;
  .data : { *(.data) } :data
  .bss : { *(.bss) *(COMMON) } :data
  . = 0x70000100;
  .spad : { *(.spad) } :spad
  _gp = 0x418000;
  /DISCARD/ : { *(.MIPS.abiflags) *(.pdr) *(.gnu.attributes) *(.comment) }
}
