/* IRX layout: one loadable segment from the link base, and the module information in a segment of
   its own type that the loader reads for the entry point and gp. */
PHDRS {
  text PT_LOAD;
  iopmod 0x70000080;
}
SECTIONS {
  . = __irx_base;
  .text : { _ftext = .; *(.text.start) *(.text .text.*) _etext = .; } :text
  .rodata : { *(.rodata .rodata.*) } :text
  .data : { *(.data .data.*) } :text
  _gp = ALIGN(16) + 0x7FF0;
  .sdata : { *(.sdata .sdata.*) } :text
  .sbss : { *(.sbss .sbss.*) } :text
  .bss : { *(.bss .bss.*) *(COMMON) } :text
  _end = .;
  .iopmod (COPY) : {
    LONG(0xFFFFFFFF) LONG(_start) LONG(__irx_gp) LONG(_etext - _ftext) LONG(0) LONG(0)
    SHORT(0x0101) BYTE(0x66) BYTE(0x69) BYTE(0x78) BYTE(0x74) BYTE(0) BYTE(0)
  } :iopmod
  /DISCARD/ : { *(.pdr) *(.comment) *(.gnu.attributes) *(.MIPS.abiflags) *(.reginfo) *(.note*) *(.mdebug*) }
}
