# The sound part's build steps: its guest code and translated form, and the files it puts on the disc
# (sample_disc_file(<built or source file> <path on the disc>)): SE.VAG, the sound effect the EE
# reads through the file calls, and KVOSPU.IRX, the IOP module that plays a sine on an SPU2 voice.
list(APPEND sample_asm_sources part_sound.S)
list(APPEND sample_translated_sources part_sound.cpp)
find_package(Python3 COMPONENTS Interpreter REQUIRED)
find_program(MIPSEL_GCC mipsel-linux-gnu-gcc REQUIRED)
add_custom_command(
  OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/SE.VAG"
  COMMAND ${Python3_EXECUTABLE} "${CMAKE_CURRENT_SOURCE_DIR}/part_sound_vag.py" "${CMAKE_CURRENT_BINARY_DIR}/SE.VAG"
  DEPENDS part_sound_vag.py
  COMMENT "Making the sample title's sound effect SE.VAG")
sample_disc_file("${CMAKE_CURRENT_BINARY_DIR}/SE.VAG" SE.VAG)

# KVOSPU.IRX: compiled with Debian's mipsel cross compiler, linked at 0 with its relocations kept,
# then made an IRX module (ELF type 0xFF80, every relocation against symbol 0).
set(sound_module_dir "${CMAKE_CURRENT_BINARY_DIR}/sound_module")
add_custom_command(
  OUTPUT "${sound_module_dir}/part_sound_spu_sine.h"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${sound_module_dir}"
  COMMAND ${Python3_EXECUTABLE} "${CMAKE_CURRENT_SOURCE_DIR}/part_sound_vag.py" --spu
          "${sound_module_dir}/part_sound_spu_sine.h"
  DEPENDS part_sound_vag.py
  COMMENT "Making the SPU2 sine of KVOSPU.IRX")
add_custom_command(
  OUTPUT "${sound_module_dir}/KVOSPU.IRX"
  COMMAND ${MIPSEL_GCC} -march=r3000 -mabi=32 -msoft-float -mno-abicalls -fno-pic -G0 -ffreestanding -nostdlib
          -O2 -Wall -Wextra -I "${sound_module_dir}" -c -o "${sound_module_dir}/part_sound_spu.o"
          "${CMAKE_CURRENT_SOURCE_DIR}/part_sound_spu.c"
  COMMAND ${MIPSEL_LD} -EL -q -z max-page-size=256 -T "${CMAKE_CURRENT_SOURCE_DIR}/part_sound_irx.ld" -e _start
          -o "${sound_module_dir}/KVOSPU.elf" "${sound_module_dir}/part_sound_spu.o"
  COMMAND ${Python3_EXECUTABLE} "${CMAKE_SOURCE_DIR}/tools/irx_fixup.py" "${sound_module_dir}/KVOSPU.elf"
          "${sound_module_dir}/KVOSPU.IRX"
  DEPENDS part_sound_spu.c part_sound_irx.ld "${sound_module_dir}/part_sound_spu_sine.h"
          "${CMAKE_SOURCE_DIR}/tools/irx_fixup.py"
  COMMENT "Building the sample's KVOSPU.IRX"
  VERBATIM)
sample_disc_file("${sound_module_dir}/KVOSPU.IRX" MODULES/KVOSPU.IRX)
