// Small helpers of the sharpening filter: min/max of three and a fast reciprocal. Pasted into
// cas.glsl in place of its include line.

float AMin3F1(float x, float y, float z) { return min(x, min(y, z)); }
float AMax3F1(float x, float y, float z) { return max(x, max(y, z)); }
vec3 AMin3F3(vec3 x, vec3 y, vec3 z) { return min(x, min(y, z)); }
vec3 AMax3F3(vec3 x, vec3 y, vec3 z) { return max(x, max(y, z)); }
vec3 ARcpF3(vec3 x) { return 1.0 / x; }
float ASatF1(float x) { return clamp(x, 0.0, 1.0); }
vec3 ASatF3(vec3 x) { return clamp(x, vec3(0.0), vec3(1.0)); }
