// Contrast-adaptive sharpening of one output pixel: the cross of neighbours gives the local contrast,
// and the sharpening weight shrinks where the contrast is already high, so edges do not ring. With
// upscaling, the source position is the output position scaled by const0.xy (floats as bits) and
// moved by const0.zw. const1.x holds the negative peak weight as float bits.

vec3 CasFilter(ivec2 pos, uvec4 c0, uvec4 c1, ivec2 offset, bool sharpen_only) {
    vec2 src = sharpen_only ? vec2(pos) : (vec2(pos) + 0.5) * uintBitsToFloat(c0.xy) + uintBitsToFloat(c0.zw) - 0.5;
    ivec2 sp = ivec2(floor(src)) + offset;
    vec3 b = CasLoad(sp + ivec2(0, -1));
    vec3 d = CasLoad(sp + ivec2(-1, 0));
    vec3 e = CasLoad(sp);
    vec3 f = CasLoad(sp + ivec2(1, 0));
    vec3 h = CasLoad(sp + ivec2(0, 1));

    vec3 mn = AMin3F3(d, e, f);
    mn = min(mn, min(b, h));
    vec3 mx = AMax3F3(d, e, f);
    mx = max(mx, max(b, h));

    // Amount: how far the cross stays from the ends of the range.
    vec3 amp = ASatF3(min(mn, 2.0 - mx) * ARcpF3(max(mx, vec3(1.0 / 65536.0))));
    amp = sqrt(amp);
    float peak = uintBitsToFloat(c1.x);
    vec3 w = amp * peak;
    vec3 rcp_weight = ARcpF3(1.0 + 4.0 * w);
    return ASatF3((b * w + d * w + f * w + h * w + e) * rcp_weight);
}
