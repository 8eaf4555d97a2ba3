# The disc part's build steps: its guest code and translated form, and the file it reads from the disc
# (sample_disc_file(<built or source file> <path on the disc>)).
list(APPEND sample_asm_sources part_disc.S)
list(APPEND sample_translated_sources part_disc.cpp)
sample_disc_file("${CMAKE_CURRENT_SOURCE_DIR}/HELLO.TXT" DATA/HELLO.TXT)
