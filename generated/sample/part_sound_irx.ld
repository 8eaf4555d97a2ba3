/* KVOSPU.IRX's layout: one loadable segment from 0, and the module information ("kvospu" 1.1) in a
   segment of its own type that the loader reads for the entry point and gp. */
PHDRS {
  text PT_LOAD;
  iopmod 0x70000080;
}
SECTIONS {
  . = 0;
  .text : { _ftext = .; *(.text.start) *(.text .text.*) _etext = .; } :text
  .rodata : { *(.rodata .rodata.*) } :text
  .data : { *(.data .data.*) } :text
  _gp = ALIGN(16) + 0x7FF0;
  .sdata : { *(.sdata .sdata.*) } :text
  .sbss : { *(.sbss .sbss.*) } :text
  .bss : { *(.bss .bss.*) *(COMMON) } :text
  _end = .;
  .iopmod (COPY) : {
    LONG(0xFFFFFFFF) LONG(_start) LONG(_gp) LONG(_etext - _ftext) LONG(0) LONG(0)
    SHORT(0x0101) BYTE(0x6B) BYTE(0x76) BYTE(0x6F) BYTE(0x73) BYTE(0x70) BYTE(0x75) BYTE(0)
  } :iopmod
  /DISCARD/ : { *(.pdr) *(.comment) *(.gnu.attributes) *(.MIPS.abiflags) *(.reginfo) *(.note*) *(.mdebug*) }
}
