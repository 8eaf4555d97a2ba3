# The native MPEG part's build steps: its guest code and translated form, and the bare elementary
# stream it decodes once (MOVIE.PSS itself is the movie part's).
list(APPEND sample_asm_sources part_mpeg.S)
list(APPEND sample_translated_sources part_mpeg.cpp)

# MOVIE.M2V: three 160x112 intra-only MPEG-2 pictures as a bare elementary stream.
find_program(KIVO_SAMPLE_FFMPEG ffmpeg REQUIRED)
set(sample_mpeg_es "${CMAKE_CURRENT_BINARY_DIR}/mpeg/MOVIE.M2V")
add_custom_command(
  OUTPUT "${sample_mpeg_es}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/mpeg"
  COMMAND ${KIVO_SAMPLE_FFMPEG} -v error -y -f lavfi -i testsrc2=r=25:s=160x112 -frames:v 3 -c:v mpeg2video
          -g 1 -bf 0 -flags +bitexact -f mpeg2video "${sample_mpeg_es}"
  COMMENT "Making the sample's MOVIE.M2V with ffmpeg"
  VERBATIM)
sample_disc_file("${sample_mpeg_es}" MOVIE.M2V)
