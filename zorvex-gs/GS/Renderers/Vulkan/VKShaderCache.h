// SPIR-V of every shader text compiled so far, kept in an index and a blob file in the cache folder and
// keyed by the text's MD5 digest, and the device's one pipeline cache with its file. The files are tied
// to the GPU and driver by the Vulkan pipeline-cache header; a file of another GPU or driver is rebuilt.
// Everything runs on the GS thread.
#pragma once

#include "GS/Renderers/Vulkan/VKLoader.h"
#include "common/Types.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Vulkan {
class GraphicsPipelineBuilder;
}

class VKShaderCache {
public:
    using SPIRVCodeVector = std::vector<u32>;

    struct CacheIndexKey {
        u64 source_hash_low;
        u64 source_hash_high;
        u32 source_length;
        u32 shader_type;
        bool operator==(const CacheIndexKey& key) const;
        bool operator!=(const CacheIndexKey& key) const;
    };
    struct CacheIndexEntryHasher {
        size_t operator()(const CacheIndexKey& e) const noexcept;
    };
    struct CacheIndexData {
        u32 blob_offset;
        u32 blob_word_count;
        u64 spirv_digest;  // low 8 bytes of the MD5 digest of the words
    };

    ~VKShaderCache();

    static void Create();
    static void Destroy();

    VkPipelineCache GetPipelineCache(bool set_dirty = true);
    VkShaderModule GetVertexShader(std::string_view source) { return GetShaderModule(0, source); }
    VkShaderModule GetFragmentShader(std::string_view source) { return GetShaderModule(1, source); }
    VkShaderModule GetComputeShader(std::string_view source) { return GetShaderModule(2, source); }
    VkShaderModule GetShaderModule(u32 shader_type, std::string_view source);
    std::optional<SPIRVCodeVector> GetShaderSPV(u32 shader_type, std::string_view source);
    static std::optional<SPIRVCodeVector> CompileShaderToSPV(u32 shader_type, std::string_view source, bool debug);
    static CacheIndexKey GetCacheKey(u32 shader_type, std::string_view source);
    void CloseShaderCache();
    void ClosePipelineCache();

    static std::string GetShaderCacheBaseFileName(bool debug);
    static std::string GetPipelineCacheBaseFileName(bool debug);

    size_t GetIndexEntryCount() const { return m_index.size(); }

    // The builder's pipeline through the device's pipeline cache. One that fails while the cache holds
    // driver data read from its file is tried once more without the cache; when that succeeds the
    // pipeline cache is replaced by an empty one.
    static VkPipeline CreatePipeline(Vulkan::GraphicsPipelineBuilder& gpb, VkDevice device, bool clear);

    // Test seams. The open function stands for fopen on the index file (a test refuses a file of mode
    // 000 as a user's open would, which root's never does). The counter counts calls into the
    // compiler library.
    using OpenFileFunction = std::FILE* (*)(const char* path, const char* mode);
    static void SetIndexOpenFunctionForTest(OpenFileFunction fn);
    static u32 GetCompileCountForTest();
    // The number the next bad-shader dump gets, minus one.
    static u32 GetBadShaderCountForTest();

private:
    VKShaderCache();

    void Open();
    bool CreateNewShaderCache(const std::string& index_filename, const std::string& blob_filename);
    bool ReadExistingShaderCache(const std::string& index_filename, const std::string& blob_filename);
    bool CreateNewPipelineCache();
    bool ReadExistingPipelineCache();
    bool FlushPipelineCache();
    std::optional<SPIRVCodeVector> CompileAndAddShaderSPV(const CacheIndexKey& key, std::string_view source);
    std::optional<SPIRVCodeVector> GetShaderSPV(u32 shader_type, std::string_view source, bool* from_cache);
    // Empties the index and recreates both shader cache files empty (nothing when they were never opened).
    void DropShaderCache();
    void ReplacePipelineCache();

    std::FILE* m_index_file = nullptr;
    std::FILE* m_blob_file = nullptr;
    std::string m_pipeline_cache_filename;
    std::string m_index_filename;
    std::string m_blob_filename;
    std::unordered_map<CacheIndexKey, CacheIndexData, CacheIndexEntryHasher> m_index;
    VkPipelineCache m_pipeline_cache = VK_NULL_HANDLE;
    bool m_pipeline_cache_dirty = false;
    bool m_pipeline_cache_seeded = false;  // holds driver data past the header, read from the file
    bool m_read_only = false;              // the files are read and never written: the folder is not ours to write
};

extern std::unique_ptr<VKShaderCache> g_vulkan_shader_cache;
