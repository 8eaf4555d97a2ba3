/* Text at 0x100000 (read/execute), data and bss at 0x110000 (read/write), and the MIPS ABI flags
   as a non-loadable program header the loader has to pass over. */
ENTRY(_start)
PHDRS {
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
  abiflags 0x70000003;
}
SECTIONS {
  . = 0x100000;
  .text : { *(.text) } :text
  .MIPS.abiflags : { *(.MIPS.abiflags) } :text :abiflags
  . = 0x110000;
  .data : { *(.data) } :data
  .bss : { *(.bss) *(COMMON) } :data
  /DISCARD/ : { *(.reginfo) *(.pdr) *(.gnu.attributes) *(.comment) }
}
