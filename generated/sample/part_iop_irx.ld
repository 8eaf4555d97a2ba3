/* The sample's IOP modules: linked at 0 with their relocations kept (ld -q), one loadable segment,
   and the module information from each module's .iopmod section in a segment of type 0x70000080. */
PHDRS {
  text PT_LOAD;
  iopmod 0x70000080;
}
SECTIONS {
  . = 0;
  .text : { _ftext = .; *(.text.start) *(.text .text.*) _etext = .; } :text
  .rodata : { *(.rodata .rodata.*) } :text
  .data : { *(.data .data.*) } :text
  .sdata : { *(.sdata .sdata.*) } :text
  .sbss : { *(.sbss .sbss.*) } :text
  .bss : { *(.bss .bss.*) *(COMMON) } :text
  _end = .;
  .iopmod (COPY) : { KEEP(*(.iopmod)) } :iopmod
  /DISCARD/ : { *(.pdr) *(.comment) *(.gnu.attributes) *(.MIPS.abiflags) *(.reginfo) *(.note*) *(.mdebug*) }
}
