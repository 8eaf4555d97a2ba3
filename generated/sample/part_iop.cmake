# The iop part's build steps: its guest code and translated form, and the files it puts on the disc
# (sample_disc_file(<built or source file> <path on the disc>)).
list(APPEND sample_asm_sources part_iop.S)
list(APPEND sample_translated_sources part_iop.cpp)

# KVOLIB.IRX and KVOSRV.IRX: built with Debian's mipsel cross compiler, linked at 0 with their
# relocations kept, then made IRX modules (ELF type 0xFF80, every relocation against symbol 0).
find_program(MIPSEL_GCC mipsel-linux-gnu-gcc REQUIRED)
find_package(Python3 COMPONENTS Interpreter REQUIRED)
set(iop_module_dir "${CMAKE_CURRENT_BINARY_DIR}/iop_modules")
set(iop_module_cflags -march=r3000 -mabi=32 -msoft-float -mno-abicalls -fno-pic -G0 -ffreestanding -nostdlib
    -O2 -Wall -Wextra -I "${CMAKE_CURRENT_SOURCE_DIR}")
set(iop_module_ld ${MIPSEL_LD} -EL -q -z max-page-size=256 -T "${CMAKE_CURRENT_SOURCE_DIR}/part_iop_irx.ld" -e _start)

function(sample_iop_module name)
  set(objects)
  foreach(source ${ARGN})
    get_filename_component(stem "${source}" NAME_WE)
    set(object "${iop_module_dir}/${stem}.o")
    add_custom_command(
      OUTPUT "${object}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${iop_module_dir}"
      COMMAND ${MIPSEL_GCC} ${iop_module_cflags} -c -o "${object}" "${CMAKE_CURRENT_SOURCE_DIR}/${source}"
      DEPENDS "${source}" part_iop_irx.h
      COMMENT "Compiling the sample's IOP module source ${source}"
      VERBATIM)
    list(APPEND objects "${object}")
  endforeach()
  add_custom_command(
    OUTPUT "${iop_module_dir}/${name}.IRX"
    COMMAND ${iop_module_ld} -o "${iop_module_dir}/${name}.elf" ${objects}
    COMMAND ${Python3_EXECUTABLE} "${CMAKE_SOURCE_DIR}/tools/irx_fixup.py" "${iop_module_dir}/${name}.elf"
            "${iop_module_dir}/${name}.IRX"
    DEPENDS ${objects} part_iop_irx.ld "${CMAKE_SOURCE_DIR}/tools/irx_fixup.py"
    COMMENT "Linking the sample's ${name}.IRX"
    VERBATIM)
endfunction()

sample_iop_module(KVOLIB part_iop_kvolib.S)
sample_iop_module(KVOSRV part_iop_kvosrv.c part_iop_kvosrv_imports.S)
sample_disc_file("${iop_module_dir}/KVOLIB.IRX" MODULES/KVOLIB.IRX)
sample_disc_file("${iop_module_dir}/KVOSRV.IRX" MODULES/KVOSRV.IRX)

# KVOOVL.ELF, the overlay loaded with sceSifLoadElf: text at 0x01180000, in the part's scratch MiB.
add_custom_command(
  OUTPUT "${iop_module_dir}/KVOOVL.ELF"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${iop_module_dir}"
  COMMAND ${MIPSEL_AS} -march=r5900 -EL -o "${iop_module_dir}/part_iop_overlay.o"
          "${CMAKE_CURRENT_SOURCE_DIR}/part_iop_overlay.S"
  COMMAND ${MIPSEL_LD} -EL -static -nostdlib -Ttext=0x01180000 -e _start -z max-page-size=0x1000
          -o "${iop_module_dir}/KVOOVL.ELF" "${iop_module_dir}/part_iop_overlay.o"
  DEPENDS part_iop_overlay.S
  COMMENT "Linking the sample's overlay KVOOVL.ELF"
  VERBATIM)
sample_disc_file("${iop_module_dir}/KVOOVL.ELF" OVERLAY/KVOOVL.ELF)
