// Merges the two read circuits: the device blends the second picture over the first with the
// pipeline's blend state. Entry 0 takes the alpha from the texture, entry 1 a constant from the
// push constants.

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
layout(location = 0) in vec2 v_tex;
layout(location = 0) out vec4 o_col0;
layout(set = 0, binding = 0) uniform sampler2D samp0;

layout(push_constant) uniform cb10 {
    vec4 u_bg_colour;
    // x: the texel's alpha times x is the GS's alpha byte: 255 for a texture that holds alpha as GS
    // memory does, 128.25 for one that holds it doubled.
    vec4 u_alpha_to_byte;
};

void ps_main0() {
    vec4 c = texture(samp0, v_tex);
    // The GS's alpha of 0x80 means fully opaque.
    float a = round(c.a * u_alpha_to_byte.x) / 128.0;
    o_col0 = vec4(c.rgb, min(a, 1.0));
}

void ps_main1() {
    vec4 c = texture(samp0, v_tex);
    o_col0 = vec4(c.rgb, u_bg_colour.a);
}
#endif
