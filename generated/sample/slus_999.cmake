# The sample's second build, SLUS_999.99: the sample's objects linked with slus_999.S's routines at the
# game's addresses and an entry point among them, its stereo ADX file made by ffmpeg's adpcm_adx
# encoder, and a disc image whose SYSTEM.CNF boots it. Its translated form (slus_999.cpp) is an overlay
# in the same program: resident only while this ELF's code is in guest memory.
find_program(KIVO_FFMPEG ffmpeg REQUIRED)
set(KIVO_SLUS_ELF_NAME "SLUS_999.99" CACHE INTERNAL "")
set(KIVO_SLUS_ELF "${KIVO_SAMPLE_DIR}/${KIVO_SLUS_ELF_NAME}" CACHE INTERNAL "")
set(slus_dir "${CMAKE_CURRENT_BINARY_DIR}/slus")
set(KIVO_SLUS_ADX "${slus_dir}/slus_stereo.adx" CACHE INTERNAL "")

target_sources(kivo_generated PRIVATE slus_999.cpp)

# Two tones, 440 Hz left and 660 Hz right, 8000 samples each (250 blocks of 32): the model's stream.
add_custom_command(
  OUTPUT "${KIVO_SLUS_ADX}" "${slus_dir}/slus_adx_coeffs.bin"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${slus_dir}"
  COMMAND ${KIVO_FFMPEG} -nostdin -hide_banner -loglevel error -y
          -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=0.5"
          -f lavfi -i "sine=frequency=660:sample_rate=16000:duration=0.5"
          -filter_complex "[0:a][1:a]join=inputs=2:channel_layout=stereo"
          -c:a adpcm_adx -f adx "${KIVO_SLUS_ADX}"
  COMMAND /usr/bin/python3 "${CMAKE_CURRENT_SOURCE_DIR}/slus_999_adx.py" "${KIVO_SLUS_ADX}"
          "${slus_dir}/slus_adx_coeffs.bin"
  DEPENDS slus_999_adx.py
  COMMENT "Encoding SLUS_999.99's stereo ADX stream")

add_custom_command(
  OUTPUT "${slus_dir}/slus_999.o"
  COMMAND ${MIPSEL_AS} -march=r5900 -EL -I "${slus_dir}" -o "${slus_dir}/slus_999.o"
          "${CMAKE_CURRENT_SOURCE_DIR}/slus_999.S"
  DEPENDS slus_999.S "${KIVO_SLUS_ADX}" "${slus_dir}/slus_adx_coeffs.bin"
  COMMENT "Assembling SLUS_999.99's game routines")

# The linker script: the sample's, with the game routines' sections and their entry point added.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/sample.ld")
file(READ "${CMAKE_CURRENT_SOURCE_DIR}/sample.ld" slus_ld)
string(REPLACE "ENTRY(_start)" "ENTRY(slus_start)" slus_ld "${slus_ld}")
string(REPLACE "}\nSECTIONS"
       "  slus_lookat PT_LOAD FLAGS(5);\n  slus_adx PT_LOAD FLAGS(5);\n  slus_ring PT_LOAD FLAGS(5);\n  slus_main PT_LOAD FLAGS(5);\n  slus_minimap PT_LOAD FLAGS(5);\n  slus_sprite PT_LOAD FLAGS(5);\n  slus_camera PT_LOAD FLAGS(5);\n  slus_data PT_LOAD FLAGS(6);\n}\nSECTIONS"
       slus_ld "${slus_ld}")
string(REPLACE "  /DISCARD/"
       "  .slus_lookat 0x1FE2D0 : { KEEP(*(.slus_lookat)) } :slus_lookat\n  .slus_adx 0x2459A8 : { KEEP(*(.slus_adx)) } :slus_adx\n  .slus_ring 0x2613B0 : { KEEP(*(.slus_ring)) } :slus_ring\n  .slus_main 0x2D7840 : { KEEP(*(.slus_main)) } :slus_main\n  .slus_minimap 0x2F1920 : { KEEP(*(.slus_minimap)) } :slus_minimap\n  .slus_sprite 0x3B9ED0 : { KEEP(*(.slus_sprite)) } :slus_sprite\n  .slus_camera 0x465490 : { KEEP(*(.slus_camera)) } :slus_camera\n  .slus_data 0x640000 : { KEEP(*(.slus_data)) } :slus_data\n  /DISCARD/"
       slus_ld "${slus_ld}")
# Written only when its text changes: a rewrite at every configure would relink the ELF and remake its
# disc image on every build.
file(CONFIGURE OUTPUT "${slus_dir}/slus_999.ld" CONTENT "${slus_ld}" @ONLY)

add_custom_command(
  OUTPUT "${KIVO_SLUS_ELF}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${KIVO_SAMPLE_DIR}"
  COMMAND ${MIPSEL_LD} -EL -static -nostdlib -z max-page-size=0x1000
          -T "${slus_dir}/slus_999.ld" -o "${KIVO_SLUS_ELF}" ${sample_objects} "${slus_dir}/slus_999.o"
  DEPENDS ${sample_objects} "${slus_dir}/slus_999.o" "${slus_dir}/slus_999.ld"
  COMMENT "Linking the sample's second build ${KIVO_SLUS_ELF_NAME}")
set(slus_outputs "${KIVO_SLUS_ELF}")

if(XORRISO)
  set(KIVO_SLUS_ISO "${KIVO_SAMPLE_DIR}/slus_999.iso" CACHE INTERNAL "")
  set(slus_disc "${slus_dir}/disc")
  add_custom_command(
    OUTPUT "${KIVO_SLUS_ISO}"
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${slus_disc}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${slus_disc}"
    COMMAND ${CMAKE_COMMAND} -E copy "${KIVO_SLUS_ELF}" "${slus_disc}/${KIVO_SLUS_ELF_NAME}"
    COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_CURRENT_SOURCE_DIR}/slus_999_SYSTEM.CNF" "${slus_disc}/SYSTEM.CNF"
    COMMAND ${XORRISO} -as mkisofs -quiet -V KIVO_SLUS -o "${KIVO_SLUS_ISO}" "${slus_disc}"
    DEPENDS "${KIVO_SLUS_ELF}" slus_999_SYSTEM.CNF
    COMMENT "Making SLUS_999.99's disc image")
  list(APPEND slus_outputs "${KIVO_SLUS_ISO}")
endif()

add_custom_target(kivo_slus_title ALL DEPENDS ${slus_outputs})
add_dependencies(kivo_sample_title kivo_slus_title)
