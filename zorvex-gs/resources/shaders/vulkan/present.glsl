// The passes that draw the finished picture to the window: a plain copy and the display filters.
// Push constants: source rectangle size and target size, then the time for the animated filters.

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

layout(push_constant) uniform cb0 {
    vec4 u_source_rect;
    vec4 u_target_rect;
    vec2 u_source_size;
    vec2 u_target_size;
    vec2 u_target_resolution;
    vec2 u_rcp_target_resolution;
    vec2 u_source_resolution;
    vec2 u_rcp_source_resolution;
    float u_time;
};

vec4 sample_c(vec2 uv) { return texture(samp0, uv); }

void ps_copy() { o_col0 = sample_c(v_tex); }

// Darkens every other output line.
void ps_filter_scanlines() {
    vec4 c = sample_c(v_tex);
    float line = mod(floor(gl_FragCoord.y), 2.0);
    o_col0 = vec4(c.rgb * (line == 0.0 ? 1.0 : 0.6), 1.0);
}

void ps_filter_diagonal() {
    vec4 c = sample_c(v_tex);
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec3 mask = vec3(0.5);
    mask[(p.x + p.y) % 3] = 1.0;
    o_col0 = vec4(c.rgb * mask, 1.0);
}

void ps_filter_triangular() {
    vec4 c = sample_c(v_tex);
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec3 mask = vec3(0.6);
    mask[(p.x + (p.y % 2) * 2) % 3] = 1.0;
    o_col0 = vec4(c.rgb * mask, 1.0);
}

// A soft horizontal blend with a slight line darkening, a cheap CRT look.
void ps_filter_complex() {
    vec2 texel = 1.0 / vec2(textureSize(samp0, 0));
    vec3 c = sample_c(v_tex).rgb * 0.5 + sample_c(v_tex + vec2(texel.x, 0.0)).rgb * 0.25 +
             sample_c(v_tex - vec2(texel.x, 0.0)).rgb * 0.25;
    float line = 0.85 + 0.15 * cos(gl_FragCoord.y * 3.14159265);
    o_col0 = vec4(c * line, 1.0);
}

// Shadow-mask look: a fixed aperture pattern times a gentle bloom of the neighbours.
void ps_filter_lottes() {
    vec2 texel = 1.0 / vec2(textureSize(samp0, 0));
    vec3 c = sample_c(v_tex).rgb;
    vec3 glow = (sample_c(v_tex + vec2(texel.x, 0.0)).rgb + sample_c(v_tex - vec2(texel.x, 0.0)).rgb +
                 sample_c(v_tex + vec2(0.0, texel.y)).rgb + sample_c(v_tex - vec2(0.0, texel.y)).rgb) * 0.25;
    vec3 mask = vec3(0.75);
    mask[int(gl_FragCoord.x) % 3] = 1.25;
    o_col0 = vec4(mix(c, glow, 0.15) * mask, 1.0);
}

// Four rotated-grid samples per output pixel.
void ps_4x_rgss() {
    vec2 dxy = vec2(dFdx(v_tex.x), dFdy(v_tex.y));
    vec3 c = vec3(0.0);
    c += sample_c(v_tex + vec2(-0.375, 0.125) * dxy).rgb;
    c += sample_c(v_tex + vec2(0.375, -0.125) * dxy).rgb;
    c += sample_c(v_tex + vec2(-0.125, -0.375) * dxy).rgb;
    c += sample_c(v_tex + vec2(0.125, 0.375) * dxy).rgb;
    o_col0 = vec4(c * 0.25, 1.0);
}

// Area-weighted downsampling over the source texels the output pixel covers.
void ps_automagical_supersampling() {
    vec2 ratio = max(u_source_size / max(u_target_size, vec2(1.0)), vec2(1.0));
    vec2 texel = 1.0 / vec2(textureSize(samp0, 0));
    vec3 c = vec3(0.0);
    float n = 0.0;
    for (float y = -0.5; y <= 0.5; y += 0.5)
        for (float x = -0.5; x <= 0.5; x += 0.5) {
            c += sample_c(v_tex + vec2(x, y) * ratio * texel).rgb;
            n += 1.0;
        }
    o_col0 = vec4(c / n, 1.0);
}
#endif
