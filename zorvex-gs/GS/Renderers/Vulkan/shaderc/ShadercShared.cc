// The shader compiler as a shared library the device can open at run time. Debian's libshaderc.so.1
// leaves the glslang and SPIRV-Tools symbols undefined (only the glslc program supplies them), so it
// cannot be opened on its own; this library is made from the static archives of libshaderc-dev,
// glslang-dev and spirv-tools instead. Their shaderc functions are hidden there, so the build renames
// them (private_names.txt) and these exported forwarders give them their public names.
#include <shaderc/shaderc.h>

// C linkage keeps the symbol unmangled, so a lookup by the plain shaderc name finds it. Default
// visibility keeps it exported even when the rest of the library is built with hidden symbols.
#define ZV_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
// These declarations repeat the signatures of shaderc.h under the private prefix. With C linkage
// the symbol carries no parameter types, so a signature that drifts from the header still links
// and then passes wrong arguments; change both sides together.
shaderc_compiler_t zv_private_shaderc_compiler_initialize(void);
void zv_private_shaderc_compiler_release(shaderc_compiler_t);
shaderc_compile_options_t zv_private_shaderc_compile_options_initialize(void);
void zv_private_shaderc_compile_options_release(shaderc_compile_options_t);
void zv_private_shaderc_compile_options_set_source_language(shaderc_compile_options_t, shaderc_source_language);
void zv_private_shaderc_compile_options_set_generate_debug_info(shaderc_compile_options_t);
void zv_private_shaderc_compile_options_set_optimization_level(shaderc_compile_options_t, shaderc_optimization_level);
void zv_private_shaderc_compile_options_set_target_env(shaderc_compile_options_t, shaderc_target_env, uint32_t);
// The handle types are pointers, so const here fixes the parameter itself and not the object
// behind it.
shaderc_compilation_result_t zv_private_shaderc_compile_into_spv(const shaderc_compiler_t, const char*, size_t,
                                                                 shaderc_shader_kind, const char*, const char*,
                                                                 const shaderc_compile_options_t);
void zv_private_shaderc_result_release(shaderc_compilation_result_t);
size_t zv_private_shaderc_result_get_length(const shaderc_compilation_result_t);
size_t zv_private_shaderc_result_get_num_warnings(const shaderc_compilation_result_t);
const char* zv_private_shaderc_result_get_bytes(const shaderc_compilation_result_t);
const char* zv_private_shaderc_result_get_error_message(const shaderc_compilation_result_t);
shaderc_compilation_status zv_private_shaderc_result_get_compilation_status(const shaderc_compilation_result_t);
}

// The distinct private name is what lets this definition call the archive's function instead of
// itself. The handle passes through unchanged and the caller owns it until
// shaderc_compiler_release.
ZV_EXPORT shaderc_compiler_t shaderc_compiler_initialize(void) { return zv_private_shaderc_compiler_initialize(); }
ZV_EXPORT void shaderc_compiler_release(shaderc_compiler_t c) { zv_private_shaderc_compiler_release(c); }
// The caller owns the returned options. The setters below change that object in place, so they
// have to run before the compile that should see them.
ZV_EXPORT shaderc_compile_options_t shaderc_compile_options_initialize(void) {
    return zv_private_shaderc_compile_options_initialize();
}
ZV_EXPORT void shaderc_compile_options_release(shaderc_compile_options_t o) {
    zv_private_shaderc_compile_options_release(o);
}
ZV_EXPORT void shaderc_compile_options_set_source_language(shaderc_compile_options_t o, shaderc_source_language l) {
    zv_private_shaderc_compile_options_set_source_language(o, l);
}
ZV_EXPORT void shaderc_compile_options_set_generate_debug_info(shaderc_compile_options_t o) {
    zv_private_shaderc_compile_options_set_generate_debug_info(o);
}
ZV_EXPORT void shaderc_compile_options_set_optimization_level(shaderc_compile_options_t o,
                                                              shaderc_optimization_level l) {
    zv_private_shaderc_compile_options_set_optimization_level(o, l);
}
// The version stays a plain uint32_t, as in the header, and goes on unchecked; its meaning depends
// on the target environment beside it.
ZV_EXPORT void shaderc_compile_options_set_target_env(shaderc_compile_options_t o, shaderc_target_env t, uint32_t v) {
    zv_private_shaderc_compile_options_set_target_env(o, t, v);
}
// The text comes with an explicit size, while file and entry are null-terminated strings. A source
// that fails to compile is reported through the result object, which the caller must release in
// either case.
ZV_EXPORT shaderc_compilation_result_t shaderc_compile_into_spv(const shaderc_compiler_t c, const char* text,
                                                                size_t size, shaderc_shader_kind kind,
                                                                const char* file, const char* entry,
                                                                const shaderc_compile_options_t o) {
    return zv_private_shaderc_compile_into_spv(c, text, size, kind, file, entry, o);
}
// The bytes and the error message live inside the result, so copy them out before this call.
ZV_EXPORT void shaderc_result_release(shaderc_compilation_result_t r) { zv_private_shaderc_result_release(r); }
// The length counts bytes, not SPIR-V words: a module of 80 words gives 320.
ZV_EXPORT size_t shaderc_result_get_length(const shaderc_compilation_result_t r) {
    return zv_private_shaderc_result_get_length(r);
}
ZV_EXPORT size_t shaderc_result_get_num_warnings(const shaderc_compilation_result_t r) {
    return zv_private_shaderc_result_get_num_warnings(r);
}
ZV_EXPORT const char* shaderc_result_get_bytes(const shaderc_compilation_result_t r) {
    return zv_private_shaderc_result_get_bytes(r);
}
ZV_EXPORT const char* shaderc_result_get_error_message(const shaderc_compilation_result_t r) {
    return zv_private_shaderc_result_get_error_message(r);
}
// Read this before using the bytes, since a failed compile still hands back a result.
ZV_EXPORT shaderc_compilation_status shaderc_result_get_compilation_status(const shaderc_compilation_result_t r) {
    return zv_private_shaderc_result_get_compilation_status(r);
}
