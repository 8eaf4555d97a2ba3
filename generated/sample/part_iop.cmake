# The iop part's build steps: its guest code and translated form, and the files it puts on the disc
# (sample_disc_file(<built or source file> <path on the disc>)).
list(APPEND sample_asm_sources part_iop.S)
list(APPEND sample_translated_sources part_iop.cpp)
