# The movie part's build steps: its guest code and translated form, and the files it puts on the disc
# (sample_disc_file(<built or source file> <path on the disc>)).
list(APPEND sample_asm_sources part_movie.S)
list(APPEND sample_translated_sources part_movie.cpp)

# MOVIE.PSS: one second of 160x112 intra-only MPEG-2 video with MP2 audio, muxed as a program stream
# the way the game's movies are.
find_program(KIVO_SAMPLE_FFMPEG ffmpeg REQUIRED)
set(sample_movie "${CMAKE_CURRENT_BINARY_DIR}/movie/MOVIE.PSS")
add_custom_command(
  OUTPUT "${sample_movie}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/movie"
  COMMAND ${KIVO_SAMPLE_FFMPEG} -v error -y -f lavfi -i testsrc2=r=25:s=160x112 -f lavfi -i sine=f=440:r=44100
          -t 1 -c:v mpeg2video -g 1 -bf 0 -flags +bitexact -c:a mp2 -b:a 128k -f vob "${sample_movie}"
  COMMENT "Making the sample's MOVIE.PSS with ffmpeg"
  VERBATIM)
sample_disc_file("${sample_movie}" MOVIE.PSS)
