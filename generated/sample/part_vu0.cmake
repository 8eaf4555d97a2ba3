# The vu0 part's build steps: its guest code and translated form.
list(APPEND sample_asm_sources part_vu0.S)
list(APPEND sample_translated_sources part_vu0.cpp)
