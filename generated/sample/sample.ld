ENTRY(_start)
PHDRS
{
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
  chain PT_LOAD FLAGS(5);
  picture PT_LOAD FLAGS(5);
  picture_data PT_LOAD FLAGS(6);
  iop PT_LOAD FLAGS(5);
  iop_data PT_LOAD FLAGS(6);
  disc PT_LOAD FLAGS(5);
  disc_data PT_LOAD FLAGS(6);
  sound PT_LOAD FLAGS(5);
  sound_data PT_LOAD FLAGS(6);
  movie PT_LOAD FLAGS(5);
  movie_data PT_LOAD FLAGS(6);
  input PT_LOAD FLAGS(5);
  input_data PT_LOAD FLAGS(6);
  vu0 PT_LOAD FLAGS(5);
  vu0_data PT_LOAD FLAGS(6);
  mpeg PT_LOAD FLAGS(5);
  mpeg_data PT_LOAD FLAGS(6);
}
SECTIONS
{
  . = 0x100000;
  .text : { *(.text) } :text
  . = ALIGN(0x1000);
  .data : { *(.data) *(.sdata) } :data
  .bss : { *(.bss) *(.sbss) *(COMMON) } :data
  /* The parts sit at fixed addresses, so that one part growing never moves another. */
  .chain 0x10F000 : { KEEP(*(.chain)) } :chain
  .part_picture 0x110000 : { KEEP(*(.part_picture)) } :picture
  .part_picture_data 0x118000 : { KEEP(*(.part_picture_data)) } :picture_data
  .part_iop 0x120000 : { KEEP(*(.part_iop)) } :iop
  .part_iop_data 0x128000 : { KEEP(*(.part_iop_data)) } :iop_data
  .part_disc 0x130000 : { KEEP(*(.part_disc)) } :disc
  .part_disc_data 0x138000 : { KEEP(*(.part_disc_data)) } :disc_data
  .part_sound 0x140000 : { KEEP(*(.part_sound)) } :sound
  .part_sound_data 0x148000 : { KEEP(*(.part_sound_data)) } :sound_data
  .part_movie 0x150000 : { KEEP(*(.part_movie)) } :movie
  .part_movie_data 0x158000 : { KEEP(*(.part_movie_data)) } :movie_data
  .part_input 0x160000 : { KEEP(*(.part_input)) } :input
  .part_input_data 0x168000 : { KEEP(*(.part_input_data)) } :input_data
  .part_vu0 0x170000 : { KEEP(*(.part_vu0)) } :vu0
  .part_vu0_data 0x178000 : { KEEP(*(.part_vu0_data)) } :vu0_data
  .part_mpeg 0x180000 : { KEEP(*(.part_mpeg)) } :mpeg
  .part_mpeg_data 0x188000 : { KEEP(*(.part_mpeg_data)) } :mpeg_data
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.gnu.attributes) *(.comment) }
}
