// Brightness, contrast, saturation and gamma of the finished picture. Push constants: the four
// settings divided by 50 (1.0 leaves the picture as it is).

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

layout(push_constant) uniform cb12 {
    vec4 params;  // brightness, contrast, saturation, gamma
};

void main() {
    vec4 c = texture(samp0, v_tex);
    vec3 rgb = c.rgb * params.x;
    rgb = (rgb - 0.5) * params.y + 0.5;
    float luma = dot(rgb, vec3(0.2126, 0.7152, 0.0722));
    rgb = mix(vec3(luma), rgb, params.z);
    rgb = pow(clamp(rgb, 0.0, 1.0), vec3(1.0 / max(params.w, 0.01)));
    o_col0 = vec4(rgb, c.a);
}
#endif
