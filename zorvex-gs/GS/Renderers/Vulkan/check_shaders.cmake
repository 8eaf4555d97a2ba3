# Compiles every entry point of the Vulkan shader sources with glslc, with the prologue lines the device
# writes before them, so a broken source fails the build instead of the first device creation.
# Run as: cmake -DGLSLC=... -DSHADER_DIR=... -DWORK_DIR=... -DSTAMP=... -P check_shaders.cmake
set(base "#version 460 core\n#extension GL_EXT_samplerless_texture_functions : require\n")
set(prologues
  "${base}"
  "${base}#define DISABLE_TEXTURE_BARRIER 1\n"
  "${base}#define HAS_FEEDBACK_LOOP_LAYOUT 1\n"
  "${base}#extension GL_ARB_fragment_shader_interlock : require\n#extension GL_ARB_shader_image_load_store : require\n")
file(MAKE_DIRECTORY ${WORK_DIR})
set(count 0)

function(check_one stage prologue defines file entry)
  file(READ ${SHADER_DIR}/${file} body)
  set(text "${prologue}")
  if(stage STREQUAL "vert")
    string(APPEND text "#define VERTEX_SHADER 1\n")
  else()
    string(APPEND text "#define FRAGMENT_SHADER 1\n")
  endif()
  if(entry)
    string(APPEND text "#define ${entry} main\n")
  endif()
  string(APPEND text "${defines}${body}")
  math(EXPR n "${count} + 1")
  set(count ${n} PARENT_SCOPE)
  set(src ${WORK_DIR}/check_${n}.${stage})
  file(WRITE ${src} "${text}")
  execute_process(COMMAND ${GLSLC} --target-env=vulkan1.1 -O -o ${src}.spv ${src}
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "shader check failed: ${file} ${stage} entry '${entry}' (${src}):\n${err}${out}")
  endif()
endfunction()

set(convert_entries ps_copy ps_depth_copy ps_convert_rgb5a1_16bits ps_datm1 ps_datm0 ps_datm1_rta_correction
    ps_datm0_rta_correction ps_colclip_init ps_colclip_resolve ps_rta_correction ps_rta_decorrection
    ps_filter_transparency ps_convert_depth32_32bits ps_convert_depth32_rgba8 ps_convert_depth16_rgb5a1
    ps_convert_rgba8_depth32 ps_convert_rgba8_depth24 ps_convert_rgba8_depth16 ps_convert_rgb5a1_depth16
    ps_convert_depth32_depth24 ps_convert_primid_rgba8 ps_downsample_copy ps_convert_rgba_8i ps_convert_rgb5a1_8i
    ps_convert_clut_4 ps_convert_clut_8 ps_yuv ps_primid_image_init_0 ps_primid_image_init_1
    ps_primid_image_init_2 ps_primid_image_init_3)
# Each output kind the convert pipelines use: plain colour, integer, depth with bilinear, stencil only.
set(convert_macro_sets
  "#define HAS_BILN 0\n"
  "#define HAS_INTEGER_OUTPUT 1\n#define HAS_FLOAT32_INPUT 1\n"
  "#define HAS_DEPTH_OUTPUT 1\n#define HAS_BILN 1\n#define HAS_FLOAT32_OUTPUT 1\n"
  "#define HAS_STENCIL_OUTPUT 1\n")

foreach(prologue IN LISTS prologues)
  foreach(f convert.glsl present.glsl interlace.glsl merge.glsl shadeboost.glsl cas.glsl)
    check_one(vert "${prologue}" "" ${f} "")
  endforeach()
  check_one(vert "${prologue}" "" tfx.glsl "")
  check_one(frag "${prologue}" "" tfx.glsl "")
  check_one(frag "${prologue}" "#define FXAA_GLSL_VK 1\n" ../common/fxaa.fx ps_main)
  check_one(frag "${prologue}" "" shadeboost.glsl "")
endforeach()

list(GET prologues 0 p0)
foreach(macros IN LISTS convert_macro_sets)
  foreach(e IN LISTS convert_entries)
    check_one(frag "${p0}" "${macros}" convert.glsl ${e})
  endforeach()
endforeach()
foreach(e ps_copy ps_filter_scanlines ps_filter_diagonal ps_filter_triangular ps_filter_complex ps_filter_lottes
          ps_4x_rgss ps_automagical_supersampling)
  check_one(frag "${p0}" "" present.glsl ${e})
endforeach()
foreach(i RANGE 4)
  check_one(frag "${p0}" "" interlace.glsl ps_main${i})
endforeach()
foreach(i RANGE 1)
  check_one(frag "${p0}" "" merge.glsl ps_main${i})
endforeach()

# The sharpening source with its two headers pasted in, as the device prepares it.
file(READ ${SHADER_DIR}/cas.glsl cas)
file(READ ${SHADER_DIR}/../common/ffx_a.h ffx_a)
file(READ ${SHADER_DIR}/../common/ffx_cas.h ffx_cas)
string(REPLACE "#include \"ffx_a.h\"" "${ffx_a}" cas "${cas}")
string(REPLACE "#include \"ffx_cas.h\"" "${ffx_cas}" cas "${cas}")
file(WRITE ${WORK_DIR}/cas_prepared.glsl "${cas}")
set(SHADER_DIR_SAVED ${SHADER_DIR})
set(SHADER_DIR ${WORK_DIR})
foreach(n 0 1)
  check_one(frag "${p0}" "#define CAS_SHARPEN_ONLY ${n}\n" cas_prepared.glsl "")
endforeach()

file(WRITE ${STAMP} "${count} shader texts compiled\n")
