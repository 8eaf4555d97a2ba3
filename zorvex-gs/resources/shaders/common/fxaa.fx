// Edge anti-aliasing of the finished picture from its luma: along an edge the pixel is blended with
// its neighbours across the edge, in proportion to the local contrast. Compiled for the Vulkan device
// with FXAA_GLSL_VK; the entry function is ps_main.

#ifdef FXAA_GLSL_VK
#ifdef VERTEX_SHADER
layout(location = 0) in vec4 a_pos;
layout(location = 1) in vec2 a_tex;
layout(location = 0) out vec2 v_tex;

void vs_main() {
    gl_Position = vec4(a_pos.x, -a_pos.y, a_pos.z, 1.0);
    v_tex = a_tex;
}
#endif

#ifdef FRAGMENT_SHADER
layout(location = 0) in vec2 v_tex;
layout(location = 0) out vec4 o_col0;
layout(set = 0, binding = 0) uniform sampler2D samp0;

float FxaaLuma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }

void ps_main() {
    vec2 texel = 1.0 / vec2(textureSize(samp0, 0));
    vec4 m = texture(samp0, v_tex);
    float lm = FxaaLuma(m.rgb);
    float ln = FxaaLuma(texture(samp0, v_tex + vec2(0.0, -texel.y)).rgb);
    float ls = FxaaLuma(texture(samp0, v_tex + vec2(0.0, texel.y)).rgb);
    float lw = FxaaLuma(texture(samp0, v_tex + vec2(-texel.x, 0.0)).rgb);
    float le = FxaaLuma(texture(samp0, v_tex + vec2(texel.x, 0.0)).rgb);
    float lmin = min(lm, min(min(ln, ls), min(lw, le)));
    float lmax = max(lm, max(max(ln, ls), max(lw, le)));
    float range = lmax - lmin;
    // Flat areas stay untouched.
    if (range < max(0.0312, lmax * 0.125)) {
        o_col0 = m;
        return;
    }
    bool horizontal = abs(ln + ls - 2.0 * lm) >= abs(lw + le - 2.0 * lm);
    vec2 step_dir = horizontal ? vec2(0.0, texel.y) : vec2(texel.x, 0.0);
    float blend = clamp(abs((ln + ls + lw + le) * 0.25 - lm) / range, 0.0, 1.0) * 0.5;
    vec4 a = texture(samp0, v_tex + step_dir);
    vec4 b = texture(samp0, v_tex - step_dir);
    o_col0 = vec4(mix(m.rgb, (a.rgb + b.rgb) * 0.5, blend), m.a);
}
#endif
#endif
