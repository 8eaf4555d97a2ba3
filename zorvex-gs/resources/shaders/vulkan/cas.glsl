// Contrast-adaptive sharpening, optionally with upscaling. The two helper headers are pasted in for
// their include lines before compilation. Push constants: the 12 words of set-up constants (scale and
// offset of the source, sharpness) as the device prepares them.

#ifdef VERTEX_SHADER
layout(location = 0) in vec4 a_pos;
layout(location = 1) in vec2 a_tex;
layout(location = 0) out vec2 v_tex;

void main() {
    gl_Position = vec4(a_pos.x, -a_pos.y, a_pos.z, 1.0);
    v_tex = a_tex;
}
#endif

#ifdef FRAGMENT_SHADER
#ifndef CAS_SHARPEN_ONLY
#define CAS_SHARPEN_ONLY 0
#endif

layout(location = 0) in vec2 v_tex;
layout(location = 0) out vec4 o_col0;
layout(set = 0, binding = 0) uniform sampler2D samp0;

layout(push_constant) uniform cb13 {
    uvec4 const0;
    uvec4 const1;
    ivec4 src_offset;
};

vec3 CasLoad(ivec2 p) { return texelFetch(samp0, p, 0).rgb; }

#include "ffx_a.h"
#include "ffx_cas.h"

void main() {
    ivec2 pos = ivec2(gl_FragCoord.xy);
    o_col0 = vec4(CasFilter(pos, const0, const1, src_offset.xy, CAS_SHARPEN_ONLY != 0), 1.0);
}
#endif
