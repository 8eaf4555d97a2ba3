// Deinterlacing: weave, bob, blend, and the two halves of the motion-adaptive mode. Push constants:
// the field or history index, 1 / height, height, motion sensitivity.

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

layout(push_constant) uniform cb11 {
    vec4 ZrH;  // x field / index, y 1/h, z h, w sensitivity
};

// Weave: keep only the lines of the current field.
void ps_main0() {
    int line = int(v_tex.y * ZrH.z);
    if ((line & 1) != int(ZrH.x)) discard;
    o_col0 = texture(samp0, v_tex);
}

void ps_main1() { o_col0 = texture(samp0, v_tex); }

void ps_main2() {
    vec4 c0 = texture(samp0, v_tex - vec2(0.0, ZrH.y));
    vec4 c1 = texture(samp0, v_tex);
    vec4 c2 = texture(samp0, v_tex + vec2(0.0, ZrH.y));
    o_col0 = (c0 + c1 * 2.0 + c2) / 4.0;
}

// Adaptive, first half: the field goes into its slot of the history buffer unchanged.
void ps_main3() { o_col0 = texture(samp0, v_tex); }

// Adaptive, second half: a line of the other field is taken from the history where nothing moved and
// interpolated where it did.
void ps_main4() {
    ivec2 size = textureSize(samp0, 0);
    ivec2 pos = ivec2(gl_FragCoord.xy);
    int idx = int(ZrH.x);
    int half_h = size.y / 2;
    int cur = (idx >= 2) ? half_h : 0;
    int prev = (idx >= 2) ? 0 : half_h;
    bool own_line = (pos.y & 1) == (idx & 1);
    int y = clamp(pos.y / 2, 0, half_h - 1);
    vec4 here = texelFetch(samp0, ivec2(pos.x, cur + y), 0);
    if (own_line) {
        o_col0 = here;
        return;
    }
    vec4 above = texelFetch(samp0, ivec2(pos.x, cur + max(y - 1, 0)), 0);
    vec4 old = texelFetch(samp0, ivec2(pos.x, prev + y), 0);
    float motion = length(old.rgb - here.rgb);
    o_col0 = motion > ZrH.w ? (here + above) * 0.5 : old;
}
#endif
