#include "GS/Renderers/Vulkan/VKShaderCache.h"

#include <shaderc/shaderc.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "GS/Renderers/Vulkan/GSDeviceVK.h"
#include "GS/Renderers/Vulkan/VKBuilders.h"
#include "GS/Renderers/Vulkan/VKLog.h"
#include "GS/ZorvexConfigGS.h"
#include "bridge/HostStubs.h"
#include "common/Assertions.h"
#include "common/DynamicLibrary.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/MD5Digest.h"
#include "common/Path.h"

std::unique_ptr<VKShaderCache> g_vulkan_shader_cache;

namespace {

// 121: the digest covers the entry's key with its words, so words filed under another shader's key
// (entries shifted or swapped) fail the check as damaged words do.
constexpr u32 SHADER_CACHE_VERSION = 121;
constexpr u32 SPIRV_MAGIC = 0x07230203;
// The SPIR-V header alone is five words.
constexpr u32 SPIRV_MIN_WORDS = 5;
// A pipeline cache file above this is no driver's: it is dropped unread rather than allocated.
constexpr u64 PIPELINE_CACHE_MAX_BYTES = u64{1} << 30;

#pragma pack(push, 4)
struct CacheIndexEntry {
    u64 source_hash_low;
    u64 source_hash_high;
    u32 source_length;
    u32 shader_type;
    u32 file_offset;
    u32 blob_size;
    u64 spirv_digest;
};
#pragma pack(pop)
static_assert(sizeof(CacheIndexEntry) == 40);
static_assert(sizeof(VKShaderCache::CacheIndexKey) == 24, "the key is digested as it lies in memory");

// An entry's digest: the low 8 bytes of the MD5 digest of its key, then its words.
class EntryDigest {
public:
    explicit EntryDigest(const VKShaderCache::CacheIndexKey& key) { m_md5.Update(&key, sizeof(key)); }
    void Update(const u32* words, size_t count) { m_md5.Update(words, static_cast<u32>(count * sizeof(u32))); }
    u64 Final() {
        u8 hash[16];
        m_md5.Final(hash);
        u64 v;
        std::memcpy(&v, hash, sizeof(v));
        return v;
    }

private:
    MD5Digest m_md5;
};

u64 DigestWords(const VKShaderCache::CacheIndexKey& key, const std::vector<u32>& words) {
    EntryDigest digest(key);
    digest.Update(words.data(), words.size());
    return digest.Final();
}

bool WordsIntact(const VKShaderCache::CacheIndexKey& key, const std::vector<u32>& words, u64 digest) {
    return words.size() >= SPIRV_MIN_WORDS && words[0] == SPIRV_MAGIC && DigestWords(key, words) == digest;
}

// The same check on words still in the blob file, read in pieces: an entry may claim the whole file.
bool StoredWordsIntact(std::FILE* blob, const VKShaderCache::CacheIndexKey& key, u32 offset, u32 word_count,
                       u64 digest) {
    if (word_count < SPIRV_MIN_WORDS || std::fseek(blob, offset, SEEK_SET) != 0) return false;
    EntryDigest md5(key);
    std::vector<u32> chunk(16384);
    bool first = true;
    for (u32 left = word_count; left != 0;) {
        const u32 n = std::min<u32>(left, static_cast<u32>(chunk.size()));
        if (std::fread(chunk.data(), sizeof(u32), n, blob) != n) return false;
        if (first && chunk[0] != SPIRV_MAGIC) return false;
        first = false;
        md5.Update(chunk.data(), n);
        left -= n;
    }
    return md5.Final() == digest;
}

// Only a regular file is read as a cache file: a directory reads as 2^63 - 1 bytes long, and a read
// from a FIFO waits for a writer that never comes.
bool IsRegularFile(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Clears a cache file's path so the file can be made again. A file (or FIFO, or link) is removed,
// with `warning` logged first when one is given; a directory, which unlink cannot remove, is
// renamed aside with what it holds. False when the path stays taken.
bool SetAside(const std::string& path, const char* warning) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) {
        if (warning) Vulkan::LogWarning(warning, path.c_str());
        if (::unlink(path.c_str()) == 0) return true;
        Console.Error("Failed to remove '%s': %s", path.c_str(), std::strerror(errno));
        return false;
    }
    for (int n = 0; n < 10; n++) {
        const std::string aside = path + (n == 0 ? std::string(".bad") : ".bad" + std::to_string(n));
        if (::lstat(aside.c_str(), &st) == 0 || errno != ENOENT) continue;
        if (::rename(path.c_str(), aside.c_str()) == 0) {
            Vulkan::LogWarning("Moved the folder '%s' that stood in place of a cache file to '%s'", path.c_str(),
                               aside.c_str());
            return true;
        }
        break;
    }
    Console.Error("A folder stands in place of the cache file '%s' and cannot be moved aside", path.c_str());
    return false;
}

// The whole of a regular file of at most `max_bytes`. `problem` says why a path that holds something
// could not be read.
std::optional<std::vector<u8>> ReadRegularFile(const std::string& path, u64 max_bytes, const char** problem) {
    *problem = nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) *problem = "cannot be opened";
        return std::nullopt;
    }
    std::optional<std::vector<u8>> data;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *problem = "is not a file";
    } else if (static_cast<u64>(st.st_size) > max_bytes) {
        *problem = "is too large";
    } else {
        data.emplace(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < data->size()) {
            const ssize_t n = ::read(fd, data->data() + got, data->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got != data->size()) {
            *problem = "cannot be read";
            data.reset();
        }
    }
    ::close(fd);
    return data;
}

// Another instance using the same cache folder holds its index locked for as long as it runs.
// A reader shares the lock with other readers; a writer holds it alone.
bool IndexHeldElsewhere(std::FILE* index, bool read_only = false) {
    return ::flock(::fileno(index), (read_only ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

VKShaderCache::OpenFileFunction s_index_open = nullptr;
u32 s_compile_count = 0;
u32 s_next_bad_shader_id = 0;

std::FILE* OpenIndex(const char* path, const char* mode) {
    return s_index_open ? s_index_open(path, mode) : std::fopen(path, mode);
}

void FillPipelineCacheHeader(VkPipelineCacheHeaderVersionOne* header) {
    const VkPhysicalDeviceProperties& props = GSDeviceVK::GetInstance()->GetDeviceProperties();
    header->headerSize = sizeof(VkPipelineCacheHeaderVersionOne);
    header->headerVersion = VK_PIPELINE_CACHE_HEADER_VERSION_ONE;
    header->vendorID = props.vendorID;
    header->deviceID = props.deviceID;
    std::memcpy(header->pipelineCacheUUID, props.pipelineCacheUUID, VK_UUID_SIZE);
}

bool ValidatePipelineCacheHeader(const VkPipelineCacheHeaderVersionOne& header) {
    const VkPhysicalDeviceProperties& props = GSDeviceVK::GetInstance()->GetDeviceProperties();
    if (header.headerSize < sizeof(VkPipelineCacheHeaderVersionOne)) {
        Console.Error("Pipeline cache failed validation: Invalid header length");
        return false;
    }
    if (header.headerVersion != VK_PIPELINE_CACHE_HEADER_VERSION_ONE) {
        Console.Error("Pipeline cache failed validation: Invalid header version");
        return false;
    }
    if (header.vendorID != props.vendorID) {
        Console.Error("Pipeline cache failed validation: Incorrect vendor ID (file: 0x%X, device: 0x%X)", header.vendorID,
                      props.vendorID);
        return false;
    }
    if (header.deviceID != props.deviceID) {
        Console.Error("Pipeline cache failed validation: Incorrect device ID (file: 0x%X, device: 0x%X)", header.deviceID,
                      props.deviceID);
        return false;
    }
    if (std::memcmp(header.pipelineCacheUUID, props.pipelineCacheUUID, VK_UUID_SIZE) != 0) {
        Console.Error("Pipeline cache failed validation: Incorrect UUID");
        return false;
    }
    return true;
}

}  // namespace

// ---- the compiler library, opened on first use ----------------------------------------------------------

namespace dyn_shaderc {
#define SHADERC_FUNCTIONS(X)                        \
    X(shaderc_compiler_initialize)                  \
    X(shaderc_compiler_release)                     \
    X(shaderc_compile_options_initialize)           \
    X(shaderc_compile_options_release)              \
    X(shaderc_compile_options_set_source_language)  \
    X(shaderc_compile_options_set_generate_debug_info) \
    X(shaderc_compile_options_set_optimization_level) \
    X(shaderc_compile_options_set_target_env)       \
    X(shaderc_compile_into_spv)                     \
    X(shaderc_result_release)                       \
    X(shaderc_result_get_length)                    \
    X(shaderc_result_get_num_warnings)              \
    X(shaderc_result_get_bytes)                     \
    X(shaderc_result_get_error_message)             \
    X(shaderc_result_get_compilation_status)

#define DECLARE(name) static decltype(&::name) name;
SHADERC_FUNCTIONS(DECLARE)
#undef DECLARE

static DynamicLibrary s_library;
static shaderc_compiler_t s_compiler = nullptr;

static void ResetPointers() {
#define CLEAR(name) name = nullptr;
    SHADERC_FUNCTIONS(CLEAR)
#undef CLEAR
}

static void Close() {
    if (s_compiler) {
        shaderc_compiler_release(s_compiler);
        s_compiler = nullptr;
    }
    ResetPointers();
    s_library.Close();
}

// The folder of the file this code was loaded from (the module, or a test program).
static std::string OwnFolder() {
    Dl_info info = {};
    if (!dladdr(reinterpret_cast<void*>(&OwnFolder), &info) || !info.dli_fname) return {};
    return std::string(Path::GetDirectory(info.dli_fname));
}

static bool Open() {
    if (s_library.IsOpen()) return true;
    Error error;
    // The compiler library built with the module sits beside it: a search by bare name does not
    // always see the module's run path (a sanitizer's dlopen hook changes the caller).
    const std::string shared = DynamicLibrary::GetVersionedFilename("shaderc_shared", 1, -1);
    const std::string own = OwnFolder();
    if (!s_library.Open(shared.c_str(), &error) &&
        (own.empty() || !s_library.Open(Path::Combine(own, shared).c_str(), &error)) &&
        !s_library.Open(DynamicLibrary::GetVersionedFilename("shaderc", 1, -1).c_str(), &error)) {
        Log::WriteFmt(LOGLEVEL_ERROR, Color_StrongRed, "Failed to load shaderc: {}", error.GetDescription());
        return false;
    }
#define LOAD(name)                                                                         \
    if (!s_library.GetSymbol(#name, &name)) {                                              \
        Log::WriteFmt(LOGLEVEL_ERROR, Color_StrongRed, "Failed to find function {}", #name); \
        Close();                                                                           \
        return false;                                                                      \
    }
    SHADERC_FUNCTIONS(LOAD)
#undef LOAD
    s_compiler = shaderc_compiler_initialize();
    if (!s_compiler) {
        Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "shaderc_compiler_initialize() failed");
        Close();
        return false;
    }
    static bool registered = false;
    if (!registered) {
        std::atexit(Close);
        registered = true;
    }
    return true;
}
}  // namespace dyn_shaderc

// ---- keys ------------------------------------------------------------------------------------------------

bool VKShaderCache::CacheIndexKey::operator==(const CacheIndexKey& key) const {
    return source_hash_low == key.source_hash_low && source_hash_high == key.source_hash_high &&
           source_length == key.source_length && shader_type == key.shader_type;
}

bool VKShaderCache::CacheIndexKey::operator!=(const CacheIndexKey& key) const { return !(*this == key); }

size_t VKShaderCache::CacheIndexEntryHasher::operator()(const CacheIndexKey& e) const noexcept {
    u64 seed = 0;
    for (u64 v : {e.source_hash_low, e.source_hash_high, static_cast<u64>(e.source_length), static_cast<u64>(e.shader_type)})
        seed ^= v + 0x9e3779b9 + (seed << 6) + (seed >> 2);
    return static_cast<size_t>(seed);
}

VKShaderCache::CacheIndexKey VKShaderCache::GetCacheKey(u32 shader_type, std::string_view source) {
    MD5Digest digest;
    digest.Update(source.data(), static_cast<u32>(source.length()));
    u8 hash[16];
    digest.Final(hash);
    CacheIndexKey key;
    std::memcpy(&key.source_hash_low, hash, 8);
    std::memcpy(&key.source_hash_high, hash + 8, 8);
    key.source_length = static_cast<u32>(source.length());
    key.shader_type = shader_type;
    return key;
}

// ---- lifetime ----------------------------------------------------------------------------------------------

VKShaderCache::VKShaderCache() = default;

VKShaderCache::~VKShaderCache() {
    CloseShaderCache();
    FlushPipelineCache();
    ClosePipelineCache();
}

void VKShaderCache::Create() {
    g_vulkan_shader_cache.reset();
    g_vulkan_shader_cache.reset(new VKShaderCache());
    g_vulkan_shader_cache->Open();
}

void VKShaderCache::Destroy() { g_vulkan_shader_cache.reset(); }

void VKShaderCache::SetIndexOpenFunctionForTest(OpenFileFunction fn) { s_index_open = fn; }
u32 VKShaderCache::GetCompileCountForTest() { return s_compile_count; }
u32 VKShaderCache::GetBadShaderCountForTest() { return s_next_bad_shader_id; }

std::string VKShaderCache::GetShaderCacheBaseFileName(bool debug) {
    return Path::Combine(EmuFolders::Cache, debug ? "vulkan_shaders_debug" : "vulkan_shaders");
}

std::string VKShaderCache::GetPipelineCacheBaseFileName(bool debug) {
    return Path::Combine(EmuFolders::Cache, debug ? "vulkan_pipelines_debug.bin" : "vulkan_pipelines.bin");
}

void VKShaderCache::Open() {
    // Without a cache folder the files would land in the root directory: both caches stay in
    // memory, as with the cache switched off.
    if (g_vk_device_options.no_shader_cache || EmuFolders::Cache.empty()) {
        CreateNewPipelineCache();
        return;
    }
    // A file where the folder should be is the user's, not a damaged cache: it is left alone.
    struct stat st;
    if (::stat(EmuFolders::Cache.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        Console.Error("Cache folder '%s' is not a folder, shaders are compiled on every start",
                      EmuFolders::Cache.c_str());
        CreateNewPipelineCache();
        return;
    }
    const bool debug = GSConfig.VulkanDebugDevice;
    m_pipeline_cache_filename = GetPipelineCacheBaseFileName(debug);
    const std::string base = GetShaderCacheBaseFileName(debug);
    m_index_filename = base + ".idx";
    m_blob_filename = base + ".bin";
    if (!ReadExistingShaderCache(m_index_filename, m_blob_filename)) {
        m_read_only = false;
        CreateNewShaderCache(m_index_filename, m_blob_filename);
    }
    if (!ReadExistingPipelineCache()) CreateNewPipelineCache();
    // The pipeline data beside a cache that may only be read is read too, and never written back.
    if (m_read_only) m_pipeline_cache_filename.clear();
}

void VKShaderCache::DropShaderCache() {
    // Files another instance holds (or that could not be made) stay as they are.
    // Files this run may only read cannot be made again; it goes on without them.
    const bool had_files = m_index_file != nullptr && !m_read_only;
    m_index.clear();
    CloseShaderCache();
    if (had_files) CreateNewShaderCache(m_index_filename, m_blob_filename);
}

void VKShaderCache::ReplacePipelineCache() {
    Console.Error("Pipeline creation failed only with the pipeline cache '%s', starting an empty one",
                  m_pipeline_cache_filename.c_str());
    ClosePipelineCache();
    m_pipeline_cache_seeded = false;
    CreateNewPipelineCache();
}

void VKShaderCache::CloseShaderCache() {
    if (m_index_file) {
        std::fclose(m_index_file);
        m_index_file = nullptr;
    }
    if (m_blob_file) {
        std::fclose(m_blob_file);
        m_blob_file = nullptr;
    }
}

void VKShaderCache::ClosePipelineCache() {
    if (m_pipeline_cache) {
        vkDestroyPipelineCache(GSDeviceVK::GetInstance()->GetDevice(), m_pipeline_cache, nullptr);
        m_pipeline_cache = VK_NULL_HANDLE;
    }
}

// ---- shader cache files --------------------------------------------------------------------------------

bool VKShaderCache::CreateNewShaderCache(const std::string& index_filename, const std::string& blob_filename) {
    const bool index_cleared = SetAside(index_filename, "Removing existing index file '%s'");
    if (!SetAside(blob_filename, "Removing existing blob file '%s'") || !index_cleared) return false;

    m_index_file = OpenIndex(index_filename.c_str(), "wbe");
    if (!m_index_file) {
        Console.Error("Failed to open index file '%s' for writing", index_filename.c_str());
        return false;
    }
    if (IndexHeldElsewhere(m_index_file)) {
        // Another instance made it between the removal and here: it keeps the files.
        std::fclose(m_index_file);
        m_index_file = nullptr;
        return false;
    }
    const u32 version = SHADER_CACHE_VERSION;
    VkPipelineCacheHeaderVersionOne header;
    FillPipelineCacheHeader(&header);
    if (std::fwrite(&version, sizeof(version), 1, m_index_file) != 1 ||
        std::fwrite(&header, sizeof(header), 1, m_index_file) != 1) {
        Console.Error("Failed to write header to index file '%s'", index_filename.c_str());
        std::fclose(m_index_file);
        m_index_file = nullptr;
        FileSystem::DeleteFilePath(index_filename.c_str());
        return false;
    }

    m_blob_file = std::fopen(blob_filename.c_str(), "w+be");
    if (!m_blob_file) {
        Console.Error("Failed to open blob file '%s' for writing", blob_filename.c_str());
        std::fclose(m_index_file);
        m_index_file = nullptr;
        FileSystem::DeleteFilePath(index_filename.c_str());
        return false;
    }
    return true;
}

bool VKShaderCache::ReadExistingShaderCache(const std::string& index_filename, const std::string& blob_filename) {
    // Closed on exec: a program the host starts (an encoder, a player) would otherwise hold the
    // index's lock after the device closed, and the next open would take it for another instance.
    m_read_only = false;
    m_index_file = OpenIndex(index_filename.c_str(), "r+be");
    if (!m_index_file && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        // A cache the user may only read (a shared or packaged folder, a read-only mount) still
        // saves every compile it holds: it is read, and new shaders are compiled without being stored.
        m_index_file = OpenIndex(index_filename.c_str(), "rbe");
        m_read_only = m_index_file != nullptr;
    }
    if (!m_index_file) {
        // No file is a first start. One that cannot be opened (no permission, a folder in its place)
        // is set aside and made again like a damaged one: taken as another instance's, it would cost
        // every later start all its compiles.
        if (errno != ENOENT)
            Console.Error("Failed to open shader cache index '%s': %s", index_filename.c_str(), std::strerror(errno));
        return false;
    }
    if (!IsRegularFile(::fileno(m_index_file))) {
        Console.Error("Shader cache index '%s' is not a file", index_filename.c_str());
        std::fclose(m_index_file);
        m_index_file = nullptr;
        return false;
    }
    if (IndexHeldElsewhere(m_index_file, m_read_only)) {
        // Its files stay as they are; this run compiles every shader and stores none.
        Console.WriteLn("Shader cache index '%s' is in use by another instance, compiling without it",
                        index_filename.c_str());
        std::fclose(m_index_file);
        m_index_file = nullptr;
        return true;
    }

    u32 file_version = 0;
    if (std::fread(&file_version, sizeof(file_version), 1, m_index_file) != 1 || file_version != SHADER_CACHE_VERSION) {
        Console.Error("Bad file/data version in '%s'", index_filename.c_str());
        std::fclose(m_index_file);
        m_index_file = nullptr;
        return false;
    }

    VkPipelineCacheHeaderVersionOne header;
    if (std::fread(&header, sizeof(header), 1, m_index_file) != 1 || !ValidatePipelineCacheHeader(header)) {
        Console.Error("Mismatched pipeline cache header in '%s' (GPU/driver changed?)", index_filename.c_str());
        std::fclose(m_index_file);
        m_index_file = nullptr;
        return false;
    }

    m_blob_file = std::fopen(blob_filename.c_str(), m_read_only ? "rbe" : "a+be");
    if (!m_blob_file || !IsRegularFile(::fileno(m_blob_file))) {
        Console.Error(m_blob_file ? "Blob file '%s' is not a file" : "Blob file '%s' is missing", blob_filename.c_str());
        CloseShaderCache();
        return false;
    }
    std::fseek(m_blob_file, 0, SEEK_END);
    const u64 blob_file_size = static_cast<u64>(std::ftell(m_blob_file));

    bool at_end = false;
    long whole_entries_end = std::ftell(m_index_file);
    for (;;) {
        CacheIndexEntry entry;
        if (std::fread(&entry, sizeof(entry), 1, m_index_file) != 1) {
            // A short read is the end of the file, also when the last entry was cut off.
            at_end = true;
            break;
        }
        whole_entries_end += static_cast<long>(sizeof(entry));
        // In 64 bits: a crafted word count must not wrap past the check, and an empty blob is no shader.
        if (entry.blob_size == 0 ||
            static_cast<u64>(entry.file_offset) + static_cast<u64>(entry.blob_size) * sizeof(u32) > blob_file_size)
            break;
        // Words damaged with their sizes intact would be handed to the driver and fail every pipeline
        // made from them, this run and every later one: the whole cache is rebuilt before any use.
        const CacheIndexKey key{entry.source_hash_low, entry.source_hash_high, entry.source_length, entry.shader_type};
        if (!StoredWordsIntact(m_blob_file, key, entry.file_offset, entry.blob_size, entry.spirv_digest)) {
            Console.Error("Shader words of an entry in '%s' failed their check", blob_filename.c_str());
            break;
        }
        m_index.try_emplace(key, CacheIndexData{entry.file_offset, entry.blob_size, entry.spirv_digest});
    }

    if (at_end) {
        // A write cut off by a crash leaves part of an entry at the end. New entries go after the whole
        // ones: appended after the partial bytes, every later entry would be read shifted next time.
        if (m_read_only) {
            Console.WriteLn("Read %zu entries from '%s', which this run may only read: new shaders are not stored",
                            m_index.size(), index_filename.c_str());
            return true;
        }
        if (std::fseek(m_index_file, whole_entries_end, SEEK_SET) != 0 ||
            ::ftruncate(::fileno(m_index_file), static_cast<off_t>(whole_entries_end)) != 0) {
            Console.Error("Failed to cut partial entry from '%s'", index_filename.c_str());
            m_index.clear();
            CloseShaderCache();
            return false;
        }
        Console.WriteLn("Read %zu entries from '%s'", m_index.size(), index_filename.c_str());
        return true;
    }
    Console.Error("Failed to read entry from '%s', corrupt file?", index_filename.c_str());
    m_index.clear();
    CloseShaderCache();
    return false;
}

std::optional<VKShaderCache::SPIRVCodeVector> VKShaderCache::GetShaderSPV(u32 shader_type, std::string_view source) {
    bool from_cache = false;
    return GetShaderSPV(shader_type, source, &from_cache);
}

std::optional<VKShaderCache::SPIRVCodeVector> VKShaderCache::GetShaderSPV(u32 shader_type, std::string_view source,
                                                                          bool* from_cache) {
    *from_cache = false;
    const CacheIndexKey key = GetCacheKey(shader_type, source);
    const auto it = m_index.find(key);
    if (it == m_index.end()) return CompileAndAddShaderSPV(key, source);

    SPIRVCodeVector spv(it->second.blob_word_count);
    if (!m_blob_file || std::fseek(m_blob_file, it->second.blob_offset, SEEK_SET) != 0 ||
        std::fread(spv.data(), sizeof(u32), spv.size(), m_blob_file) != spv.size()) {
        Console.Error("Read blob from file failed, recompiling");
        return CompileShaderToSPV(shader_type, source, GSConfig.VulkanDebugDevice);
    }
    if (!WordsIntact(key, spv, it->second.spirv_digest)) {
        // Changed since they were checked at the start. The first entry of a key wins, so a good copy
        // appended after a bad one would never be read: the whole cache starts again.
        Console.Error("Cached SPIR-V in '%s' failed its check, rebuilding the shader cache", m_blob_filename.c_str());
        DropShaderCache();
        return CompileAndAddShaderSPV(key, source);
    }
    *from_cache = true;
    return spv;
}

std::optional<VKShaderCache::SPIRVCodeVector> VKShaderCache::CompileAndAddShaderSPV(const CacheIndexKey& key,
                                                                                    std::string_view source) {
    std::optional<SPIRVCodeVector> spv = CompileShaderToSPV(key.shader_type, source, GSConfig.VulkanDebugDevice);
    if (!spv.has_value()) return spv;
    if (m_read_only || !m_blob_file || std::fseek(m_blob_file, 0, SEEK_END) != 0) return spv;

    CacheIndexEntry entry;
    entry.source_hash_low = key.source_hash_low;
    entry.source_hash_high = key.source_hash_high;
    entry.source_length = key.source_length;
    entry.shader_type = key.shader_type;
    entry.file_offset = static_cast<u32>(std::ftell(m_blob_file));
    entry.blob_size = static_cast<u32>(spv->size());
    entry.spirv_digest = DigestWords(key, *spv);
    if (std::fwrite(spv->data(), sizeof(u32), spv->size(), m_blob_file) != spv->size() ||
        std::fflush(m_blob_file) != 0 || std::fwrite(&entry, sizeof(entry), 1, m_index_file) != 1 ||
        std::fflush(m_index_file) != 0) {
        Console.Error("Failed to write shader blob to file");
        return spv;
    }
    m_index.try_emplace(key, CacheIndexData{entry.file_offset, entry.blob_size, entry.spirv_digest});
    return spv;
}

std::optional<VKShaderCache::SPIRVCodeVector> VKShaderCache::CompileShaderToSPV(u32 shader_type,
                                                                                std::string_view source, bool debug) {
    if (!dyn_shaderc::Open()) return std::nullopt;
    s_compile_count++;

    shaderc_compile_options_t options = dyn_shaderc::shaderc_compile_options_initialize();
    if (!options) zvFailRel("dyn_shaderc::shaderc_compile_options_initialize() failed");
    dyn_shaderc::shaderc_compile_options_set_source_language(options, shaderc_source_language_glsl);
    dyn_shaderc::shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan, 0);
    if (debug) {
        dyn_shaderc::shaderc_compile_options_set_generate_debug_info(options);
        dyn_shaderc::shaderc_compile_options_set_optimization_level(options, shaderc_optimization_level_zero);
    } else {
        dyn_shaderc::shaderc_compile_options_set_optimization_level(options, shaderc_optimization_level_performance);
    }

    shaderc_compilation_result_t result =
        dyn_shaderc::shaderc_compile_into_spv(dyn_shaderc::s_compiler, source.data(), source.length(),
                                 static_cast<shaderc_shader_kind>(shader_type), "source", "main", options);
    shaderc_compilation_status status = shaderc_compilation_status_null_result_object;
    if (result) status = dyn_shaderc::shaderc_result_get_compilation_status(result);

    std::optional<SPIRVCodeVector> spv;
    if (status != shaderc_compilation_status_success) {
        static constexpr const char* names[] = {"success",          "invalid_stage",    "compilation_error",
                                                "internal_error",   "null_result_object", "invalid_assembly",
                                                "validation_error", "transformation_error", "configuration_error"};
        const char* status_name = static_cast<u32>(status) < std::size(names) ? names[status] : "unknown_error";
        const std::string message = result ? dyn_shaderc::shaderc_result_get_error_message(result) : "null result object";
        Log::WriteFmt(LOGLEVEL_ERROR, Color_StrongRed, "Failed to compile shader to SPIR-V: {}\n{}", status_name, message);

        // The dump goes beside the cache files; the logs folder is never set by this library, and an
        // empty folder would put the file in the root directory.
        const u32 id = ++s_next_bad_shader_id;
        if (!EmuFolders::Cache.empty()) {
            const std::string path = Path::Combine(EmuFolders::Cache, fmt::format("zorvex_bad_shader_{}.txt", id));
            if (std::FILE* fp = std::fopen(path.c_str(), "wb")) {
                std::fwrite(source.data(), source.size(), 1, fp);
                static constexpr char sep[] = "\n\n**** ERRORS ****\n";
                std::fwrite(sep, sizeof(sep) - 1, 1, fp);
                if (!message.empty()) std::fwrite(message.data(), message.size(), 1, fp);
                std::fclose(fp);
            }
        }
    } else {
        if (dyn_shaderc::shaderc_result_get_num_warnings(result) > 0)
            Log::WriteFmt(LOGLEVEL_WARNING, Color_StrongOrange, "Shader compiled with warnings:\n{}",
                          dyn_shaderc::shaderc_result_get_error_message(result));
        const size_t bytes = dyn_shaderc::shaderc_result_get_length(result);
        spv.emplace(bytes / sizeof(u32));
        std::memcpy(spv->data(), dyn_shaderc::shaderc_result_get_bytes(result), spv->size() * sizeof(u32));
    }
    dyn_shaderc::shaderc_result_release(result);
    dyn_shaderc::shaderc_compile_options_release(options);
    return spv;
}

VkShaderModule VKShaderCache::GetShaderModule(u32 shader_type, std::string_view source) {
    bool from_cache = false;
    std::optional<SPIRVCodeVector> spv = GetShaderSPV(shader_type, source, &from_cache);
    for (;;) {
        if (!spv.has_value()) return VK_NULL_HANDLE;
        VkShaderModuleCreateInfo ci = {};
        ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        ci.codeSize = spv->size() * sizeof(u32);
        ci.pCode = spv->data();
        VkShaderModule module = VK_NULL_HANDLE;
        const VkResult res = vkCreateShaderModule(GSDeviceVK::GetInstance()->GetDevice(), &ci, nullptr, &module);
        if (res == VK_SUCCESS) return module;
        Vulkan::LogVulkanResult("GetShaderModule", res, "vkCreateShaderModule() failed: ");
        if (!from_cache) return VK_NULL_HANDLE;
        // Stored words the driver refuses are tried once more as the compiler makes them now. Only
        // when those differ was the cache at fault: a refusal of good words must not cost every
        // later run its whole cache.
        std::optional<SPIRVCodeVector> fresh = CompileShaderToSPV(shader_type, source, GSConfig.VulkanDebugDevice);
        if (fresh.has_value() && *fresh != *spv) {
            Console.Error("Cached SPIR-V in '%s' differs from the compiler's, rebuilding the shader cache",
                          m_blob_filename.c_str());
            DropShaderCache();
            spv = CompileAndAddShaderSPV(GetCacheKey(shader_type, source), source);
        } else {
            spv = std::move(fresh);
        }
        from_cache = false;
    }
}

VkPipeline VKShaderCache::CreatePipeline(Vulkan::GraphicsPipelineBuilder& gpb, VkDevice device, bool clear) {
    VKShaderCache* cache = g_vulkan_shader_cache.get();
    const VkPipelineCache pipeline_cache = cache ? cache->GetPipelineCache(true) : VK_NULL_HANDLE;
    const VkPipeline p = gpb.Create(device, pipeline_cache, clear);
    if (p || !pipeline_cache || !cache->m_pipeline_cache_seeded) return p;
    // Driver data read from the file that passed the header check may still be what the driver
    // cannot use: a pipeline that can be made without it proves the cache at fault, which then
    // starts empty. A cache that holds no stored data is never to blame, so a pipeline that fails
    // on its own costs one attempt.
    const VkPipeline without = gpb.Create(device, VK_NULL_HANDLE, clear);
    if (without) cache->ReplacePipelineCache();
    return without;
}

// ---- pipeline cache ------------------------------------------------------------------------------------

VkPipelineCache VKShaderCache::GetPipelineCache(bool set_dirty) {
    if (m_pipeline_cache && set_dirty) m_pipeline_cache_dirty = true;
    return m_pipeline_cache;
}

bool VKShaderCache::CreateNewPipelineCache() {
    // A path that cannot be cleared would refuse the write at the end too: the data stays in memory.
    if (!m_pipeline_cache_filename.empty() &&
        !SetAside(m_pipeline_cache_filename, "Removing existing pipeline cache '%s'"))
        m_pipeline_cache_filename.clear();
    VkPipelineCacheCreateInfo ci = {};
    ci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    const VkResult res = vkCreatePipelineCache(GSDeviceVK::GetInstance()->GetDevice(), &ci, nullptr, &m_pipeline_cache);
    if (res != VK_SUCCESS) {
        Vulkan::LogVulkanResult("CreateNewPipelineCache", res, "vkCreatePipelineCache() failed: ");
        return false;
    }
    m_pipeline_cache_dirty = true;
    return true;
}

bool VKShaderCache::ReadExistingPipelineCache() {
    const char* problem = nullptr;
    const std::optional<std::vector<u8>> data =
        ReadRegularFile(m_pipeline_cache_filename, PIPELINE_CACHE_MAX_BYTES, &problem);
    if (problem) Console.Error("Pipeline cache '%s' %s", m_pipeline_cache_filename.c_str(), problem);
    if (!data.has_value()) return false;
    if (data->size() < sizeof(VkPipelineCacheHeaderVersionOne)) {
        Console.Error("Pipeline cache at '%s' is too small", m_pipeline_cache_filename.c_str());
        return false;
    }
    VkPipelineCacheHeaderVersionOne header;
    std::memcpy(&header, data->data(), sizeof(header));
    if (!ValidatePipelineCacheHeader(header)) return false;

    VkPipelineCacheCreateInfo ci = {};

    ci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    ci.initialDataSize = data->size();
    ci.pInitialData = data->data();
    const VkResult res = vkCreatePipelineCache(GSDeviceVK::GetInstance()->GetDevice(), &ci, nullptr, &m_pipeline_cache);
    if (res != VK_SUCCESS) {
        Vulkan::LogVulkanResult("ReadExistingPipelineCache", res, "vkCreatePipelineCache() failed: ");
        return false;
    }
    m_pipeline_cache_dirty = false;
    m_pipeline_cache_seeded = data->size() > sizeof(header);
    return true;
}

bool VKShaderCache::FlushPipelineCache() {
    if (!m_pipeline_cache || !m_pipeline_cache_dirty || m_pipeline_cache_filename.empty()) return false;
    const VkDevice device = GSDeviceVK::GetInstance()->GetDevice();
    size_t data_size = 0;
    VkResult res = vkGetPipelineCacheData(device, m_pipeline_cache, &data_size, nullptr);
    if (res != VK_SUCCESS) {
        Vulkan::LogVulkanResult("FlushPipelineCache", res, "vkGetPipelineCacheData() failed: ");
        return false;
    }
    std::vector<u8> data(data_size);
    res = vkGetPipelineCacheData(device, m_pipeline_cache, &data_size, data.data());
    if (res != VK_SUCCESS) {
        Vulkan::LogVulkanResult("FlushPipelineCache", res, "vkGetPipelineCacheData() (2) failed: ");
        return false;
    }
    data.resize(data_size);

    // Unchanged means the same bytes: new pipelines often leave the size as it was.
    const char* problem = nullptr;
    const std::optional<std::vector<u8>> existing = ReadRegularFile(m_pipeline_cache_filename, data.size(), &problem);
    if (existing.has_value() && *existing == data) {
        Console.WriteLn("Skipping updating pipeline cache '%s' due to no changes.", m_pipeline_cache_filename.c_str());
        m_pipeline_cache_dirty = false;
        return true;
    }

    // Through a temporary file and a rename, so a crash mid-write leaves the old file, never a cut one
    // behind a valid header.
    Console.WriteLn("Writing %zu bytes to '%s'", data.size(), m_pipeline_cache_filename.c_str());
    const std::string temp = m_pipeline_cache_filename + ".tmp";
    // A FIFO left at the temporary name would hold the write (and the device's end) forever.
    if (!SetAside(temp, nullptr) || !FileSystem::WriteBinaryFile(temp.c_str(), data.data(), data.size()) ||
        !FileSystem::RenamePath(temp.c_str(), m_pipeline_cache_filename.c_str())) {
        FileSystem::DeleteFilePath(temp.c_str());
        Console.Error("Failed to write pipeline cache to '%s'", m_pipeline_cache_filename.c_str());
        return false;
    }
    m_pipeline_cache_dirty = false;
    return true;
}
