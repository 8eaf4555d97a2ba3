# The sound part's build steps: its guest code and translated form, and the files it puts on the disc
# (sample_disc_file(<built or source file> <path on the disc>)). SE.VAG, the sound effect the EE reads
# through the file calls, is made here.
list(APPEND sample_asm_sources part_sound.S)
list(APPEND sample_translated_sources part_sound.cpp)
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_custom_command(
  OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/SE.VAG"
  COMMAND ${Python3_EXECUTABLE} "${CMAKE_CURRENT_SOURCE_DIR}/part_sound_vag.py" "${CMAKE_CURRENT_BINARY_DIR}/SE.VAG"
  DEPENDS part_sound_vag.py
  COMMENT "Making the sample title's sound effect SE.VAG")
sample_disc_file("${CMAKE_CURRENT_BINARY_DIR}/SE.VAG" SE.VAG)
