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

# The hardware-draw shader in the forms its selector fields give: each field's values at least once,
# the blend, destination-alpha, shuffle and depth paths together, under each device prologue that
# changes how the target is read.
set(tfx_fragment_sets
  "PS_TFX=0 PS_TCC=1 PS_IIP=1 PS_FST=1"
  "PS_TFX=1 PS_TCC=0 PS_LTF=1"
  "PS_TFX=2 PS_FOG=1 PS_FBA=1"
  "PS_TFX=3 PS_AEM_FMT=1 PS_AEM=1 PS_LTF=1"
  "PS_TFX=4"
  "PS_AEM_FMT=2 PS_WMS=2 PS_WMT=3 PS_LTF=1"
  "PS_PAL_FMT=1 PS_WMS=3 PS_WMT=2"
  "PS_PAL_FMT=2 PS_LTF=1" "PS_PAL_FMT=3"
  "PS_DEPTH_FMT=1" "PS_DEPTH_FMT=2 PS_LTF=1" "PS_DEPTH_FMT=3"
  "PS_CHANNEL_FETCH=1" "PS_CHANNEL_FETCH=2 PS_PAL_FMT=1" "PS_CHANNEL_FETCH=3" "PS_CHANNEL_FETCH=4"
  "PS_CHANNEL_FETCH=5" "PS_CHANNEL_FETCH=6 PS_PAL_FMT=1" "PS_CHANNEL_FETCH=4 PS_DEPTH_FMT=1"
  "PS_TITLE_HLE_A=1 PS_TFX=1 PS_PAL_FMT=3 PS_DEPTH_FMT=1 PS_DST_FMT=2" "PS_TITLE_HLE_B=1 PS_TFX=1"
  "PS_ATST=1" "PS_ATST=2 PS_AFAIL=1" "PS_ATST=3 PS_AFAIL=2" "PS_ATST=4 PS_AFAIL=3"
  "PS_ATST=1 PS_AFAIL=4" "PS_ATST=2 PS_AFAIL=5"
  "PS_BLEND_A=0 PS_BLEND_B=1 PS_BLEND_C=0 PS_BLEND_D=1"
  "PS_BLEND_A=1 PS_BLEND_B=0 PS_BLEND_C=1 PS_BLEND_D=0 PS_PABE=1"
  "PS_BLEND_A=2 PS_BLEND_B=1 PS_BLEND_C=2 PS_BLEND_D=2 PS_COLCLIP=1"
  "PS_BLEND_A=0 PS_BLEND_B=2 PS_BLEND_C=0 PS_BLEND_D=1 PS_FIXED_ONE_A=1"
  "PS_BLEND_A=1 PS_BLEND_B=2 PS_BLEND_C=1 PS_BLEND_D=2 PS_COLCLIP_HW=1"
  "PS_BLEND_MIX=1 PS_BLEND_HW=1 PS_BLEND_B=2 PS_BLEND_D=2"
  "PS_BLEND_MIX=1 PS_BLEND_HW=2 PS_BLEND_B=2 PS_BLEND_D=2 PS_DITHER=1 PS_DITHER_ADJUST=1"
  "PS_BLEND_MIX=2 PS_BLEND_HW=3 PS_BLEND_B=2 PS_BLEND_D=0 PS_ROUND_INV=1"
  "PS_BLEND_HW=1" "PS_BLEND_HW=2 PS_BLEND_C=2" "PS_BLEND_HW=3" "PS_BLEND_HW=4" "PS_BLEND_HW=5"
  "PS_BLEND_HW=6" "PS_BLEND_C=1 PS_A_MASKED=1" "PS_NO_COLOR1=1" "PS_NO_COLOR=1 PS_NO_COLOR1=1"
  "PS_DATE=1 PS_NO_COLOR1=1" "PS_DATE=2 PS_NO_COLOR1=1" "PS_DATE=3" "PS_DATE=5" "PS_DATE=6 PS_RTA_CORRECTION=1"
  "PS_FBMASK=1 PS_DST_FMT=2 PS_DITHER=1" "PS_DST_FMT=1" "PS_DITHER=2 PS_DST_FMT=2 PS_ROUND_INV=1"
  "PS_SHUFFLE=1 PS_READ16_SRC=1 PS_PROCESS_RG=2" "PS_SHUFFLE=1 PS_PROCESS_BA=3 PS_SHUFFLE_ACROSS=1"
  "PS_SHUFFLE=1 PS_PROCESS_RG=3 PS_SHUFFLE_SAME=1 PS_WRITE_RG=1" "PS_SHUFFLE=1 PS_PROCESS_RG=1 PS_PROCESS_BA=2"
  "PS_TEX_IS_FB=1" "PS_RTA_SRC_CORRECTION=1" "PS_ZTST=2 PS_ZCLAMP=1" "PS_ZTST=3 PS_ZFLOOR=1"
  "PS_AA1=1 PS_ABE=1" "PS_AA1=2 PS_ABE=1" "PS_AA1=3" "PS_SCANMSK=2" "PS_SCANMSK=3"
  "PS_AUTOMATIC_LOD=1" "PS_MANUAL_LOD=1 PS_TCOFFSETHACK=1" "PS_REGION_RECT=1 PS_ADJS=1 PS_ADJT=1"
  "PS_ANISOTROPIC_FILTERING=8 PS_TITLE_HLE_A=1 PS_TITLE_HLE_B=1")
set(tfx_vertex_sets "VS_TME=1 VS_FST=1" "VS_TME=1 VS_IIP=1" "VS_POINT_SIZE=1" "VS_EXPAND=1" "VS_EXPAND=2"
    "VS_EXPAND=3 VS_TME=1" "VS_EXPAND=4" "VS_EXPAND=5 VS_PROVOKING_VERTEX_LAST=1")
set(tfx_rov_sets "PS_ROV_COLOR=1 PS_BLEND_A=1 PS_BLEND_D=1" "PS_ROV_DEPTH=1 PS_ZTST=2"
    "PS_ROV_COLOR=1 PS_ROV_DEPTH=2 PS_FBMASK=1")
function(tfx_defines out set)
  string(REPLACE " " ";" items "${set}")
  set(text "")
  foreach(item IN LISTS items)
    string(REPLACE "=" " " item "${item}")
    string(APPEND text "#define ${item}\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
list(GET prologues 1 p_no_barrier)
list(GET prologues 2 p_loop_layout)
list(GET prologues 3 p_rov)
foreach(set IN LISTS tfx_vertex_sets)
  tfx_defines(d "${set}")
  check_one(vert "${p0}" "${d}" tfx.glsl "")
endforeach()
foreach(set IN LISTS tfx_fragment_sets)
  tfx_defines(d "${set}")
  foreach(prologue "${p0}" "${p_no_barrier}" "${p_loop_layout}")
    check_one(frag "${prologue}" "${d}" tfx.glsl "")
  endforeach()
endforeach()
foreach(set IN LISTS tfx_rov_sets)
  tfx_defines(d "${set}")
  check_one(frag "${p_rov}" "${d}" tfx.glsl "")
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
