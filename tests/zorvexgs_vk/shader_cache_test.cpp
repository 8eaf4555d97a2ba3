// The shader and pipeline cache files, with crafted indexes. A device provides the GPU's header; each
// case opens a cache of its own in a private folder.
#include "vk_kit.h"

#include "GS/GS.h"

#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include "common/MD5Digest.h"

using vktest::LogCapture;
using vktest::ScopedDevice;

namespace {

const char* kVS = "#version 460\nvoid main() { gl_Position = vec4(0.0); }\n";
const char* kFS = "#version 460\nlayout(location = 0) out vec4 o;\nvoid main() { o = vec4(1.0); }\n";

#pragma pack(push, 4)
struct Entry {
    u8 hash[16];
    u32 length, type, offset, words;
    u64 digest;
};
#pragma pack(pop)
static_assert(sizeof(Entry) == 40);

// What the cache keeps as an entry's digest: its key (digest, length, type), then its words.
u64 EntryDigest(const Entry& e, const std::string& words) {
    MD5Digest md5;
    md5.Update(&e, 24);
    md5.Update(words.data(), static_cast<u32>(words.size()));
    u8 hash[16];
    md5.Final(hash);
    u64 v;
    std::memcpy(&v, hash, sizeof(v));
    return v;
}

// Opens a cache on `folder`, compiles the two shaders, closes it again.
void CompileBoth(const std::string& folder) {
    EmuFolders::Cache = folder;
    VKShaderCache::Create();
    EXPECT_TRUE(g_vulkan_shader_cache->GetShaderSPV(0, kVS).has_value());
    EXPECT_TRUE(g_vulkan_shader_cache->GetShaderSPV(1, kFS).has_value());
    VKShaderCache::Destroy();
}

std::vector<Entry> ReadEntries(const std::string& idx) {
    const std::string s = zvtest::readFile(idx);
    std::vector<Entry> e((s.size() - 36) / sizeof(Entry));
    std::memcpy(e.data(), s.data() + 36, e.size() * sizeof(Entry));
    return e;
}

void WriteIndex(const std::string& idx, const std::string& prologue, const std::vector<Entry>& entries,
                size_t cut = 0) {
    std::string s = prologue;
    s.append(reinterpret_cast<const char*>(entries.data()), entries.size() * sizeof(Entry));
    s.resize(s.size() - cut);
    zvtest::writeFile(idx, s);
}

class ShaderCache : public ::testing::Test {
protected:
    void SetUp() override {
        m_dev = std::make_unique<ScopedDevice>();
        ASSERT_TRUE(m_dev->Created());
        m_saved_cache = EmuFolders::Cache;
        // The device runs validated; the caches of the cases use the plain file names.
        GSConfig.VulkanDebugDevice = false;
    }
    void TearDown() override {
        VKShaderCache::Destroy();
        EmuFolders::Cache = m_saved_cache;
        GSConfig.VulkanDebugDevice = false;
        g_vk_device_options.no_shader_cache = false;
        VKShaderCache::SetIndexOpenFunctionForTest(nullptr);
        m_dev.reset();
    }
    std::unique_ptr<ScopedDevice> m_dev;
    std::string m_saved_cache;
};

}  // namespace

TEST_F(ShaderCache, FirstRunWritesSecondRunReads) {
    zvtest::TempDir dir;
    const std::string idx = dir.file("vulkan_shaders.idx");
    CompileBoth(dir.path().string());
    const std::vector<Entry> entries = ReadEntries(idx);
    EXPECT_EQ(zvtest::readFile(idx).size(), 36u + 2 * sizeof(Entry));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].type, 0u);
    EXPECT_EQ(entries[1].type, 1u);
    EXPECT_EQ(entries[0].length, std::strlen(kVS));
    EXPECT_EQ(entries[0].offset, 0u);
    EXPECT_EQ(entries[1].offset, entries[0].words * 4);
    EXPECT_EQ(zvtest::readFile(dir.file("vulkan_shaders.bin")).size(), (entries[0].words + entries[1].words) * 4u);
    const std::string prologue = zvtest::readFile(idx).substr(0, 36);
    u32 version = 0;
    std::memcpy(&version, prologue.data(), 4);
    EXPECT_EQ(version, 121u);

    LogCapture log;
    const u32 compiles = VKShaderCache::GetCompileCountForTest();
    CompileBoth(dir.path().string());
    EXPECT_EQ(VKShaderCache::GetCompileCountForTest(), compiles);
    EXPECT_TRUE(log.Has("Read 2 entries from '" + idx + "'")) << log.All();
    EXPECT_EQ(zvtest::readFile(idx).size(), 36u + 2 * sizeof(Entry));
}

// Crafted indexes: what is read, what counts as corrupt and is rebuilt empty.
TEST_F(ShaderCache, CraftedIndexes) {
    zvtest::TempDir base;
    CompileBoth(base.path().string());
    const std::string good = zvtest::readFile(base.file("vulkan_shaders.idx"));
    const std::string blob = zvtest::readFile(base.file("vulkan_shaders.bin"));
    const std::string prologue = good.substr(0, 36);
    const std::vector<Entry> entries = ReadEntries(base.file("vulkan_shaders.idx"));
    ASSERT_EQ(entries.size(), 2u);

    std::string foreign = prologue;
    foreign[12] ^= 0x55;  // vendor ID
    // Files of the formats before entries kept a digest of their words, and before it covered the key.
    std::string old_version = prologue, digest_without_key = prologue;
    old_version[0] = 119;
    digest_without_key[0] = 120;
    std::vector<Entry> past = entries;
    past[1].offset = static_cast<u32>(blob.size());
    // 4 x 0x40000001 words wraps to 4 bytes in 32 bits: the check must not pass it.
    std::vector<Entry> wrapping = entries;
    wrapping[1].offset = 0;
    wrapping[1].words = 0x40000001;
    std::vector<Entry> empty_blob = entries;
    empty_blob[1].words = 0;
    // A second, longer copy of the vertex shader's words under its key, intact by its digest.
    std::vector<Entry> duplicate = entries;
    const std::string vs_words = blob.substr(0, entries[0].words * 4) + std::string(4, '\0');
    duplicate.push_back(entries[0]);
    duplicate.back().offset = static_cast<u32>(blob.size());
    duplicate.back().words = entries[0].words + 1;
    duplicate.back().digest = EntryDigest(entries[0], vs_words);

    const struct {
        const char* name;
        std::string prologue;
        std::vector<Entry> entries;
        size_t cut;
        const char* line;
        size_t kept;  // entries read, or 0 when the index is rebuilt
    } cases[] = {
        {"foreign header", foreign, entries, 0, "Mismatched pipeline cache header", 0},
        {"previous format", old_version, entries, 0, "Bad file/data version", 0},
        {"format whose digest left out the key", digest_without_key, entries, 0, "Bad file/data version", 0},
        {"truncated last entry", prologue, entries, 10, "Read 1 entries from", 1},
        {"entry past the blob", prologue, past, 0, "Failed to read entry from", 0},
        {"overflowing word count", prologue, wrapping, 0, "Failed to read entry from", 0},
        {"word count 0", prologue, empty_blob, 0, "Failed to read entry from", 0},
        {"duplicate key", prologue, duplicate, 0, "Read 2 entries from", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zvtest::TempDir dir;
        WriteIndex(dir.file("vulkan_shaders.idx"), c.prologue, c.entries, c.cut);
        const bool duplicate_row = std::string(c.name) == "duplicate key";
        zvtest::writeFile(dir.file("vulkan_shaders.bin"), duplicate_row ? blob + vs_words : blob);
        LogCapture log;
        EmuFolders::Cache = dir.path().string();
        VKShaderCache::Create();
        EXPECT_TRUE(log.Has(c.line)) << log.All();
        EXPECT_EQ(g_vulkan_shader_cache->GetIndexEntryCount(), c.kept);
        if (duplicate_row) {
            // The first entry of a key wins: the vertex shader still reads its own words.
            const u32 compiles = VKShaderCache::GetCompileCountForTest();
            const auto spv = g_vulkan_shader_cache->GetShaderSPV(0, kVS);
            ASSERT_TRUE(spv.has_value());
            EXPECT_EQ(spv->size(), entries[0].words);
            EXPECT_EQ(std::memcmp(spv->data(), blob.data(), entries[0].words * 4), 0);
            EXPECT_EQ(VKShaderCache::GetCompileCountForTest(), compiles);
        }
        VKShaderCache::Destroy();
        if (c.kept == 0) {
            EXPECT_EQ(zvtest::readFile(dir.file("vulkan_shaders.idx")), prologue);
            EXPECT_EQ(zvtest::readFile(dir.file("vulkan_shaders.bin")), "");
        }
    }
}

// An index whose last entry a crash cut off: the shaders compiled after it are appended after the
// whole entries, so the next start reads every entry (before, they were read shifted, the index was
// called corrupt and both files were deleted).
TEST_F(ShaderCache, CutOffEntryThenNewShaders) {
    zvtest::TempDir base;
    CompileBoth(base.path().string());
    const std::string good = zvtest::readFile(base.file("vulkan_shaders.idx"));
    const std::string blob = zvtest::readFile(base.file("vulkan_shaders.bin"));
    const std::vector<Entry> entries = ReadEntries(base.file("vulkan_shaders.idx"));
    ASSERT_EQ(entries.size(), 2u);
    const char* kVS2 = "#version 460\nvoid main() { gl_Position = vec4(0.5); }\n";

    for (size_t cut : {1u, 10u, 31u}) {
        SCOPED_TRACE(cut);
        zvtest::TempDir dir;
        const std::string idx = dir.file("vulkan_shaders.idx");
        WriteIndex(idx, good.substr(0, 36), entries, cut);
        zvtest::writeFile(dir.file("vulkan_shaders.bin"), blob);
        EmuFolders::Cache = dir.path().string();
        {
            LogCapture log;
            VKShaderCache::Create();
            EXPECT_TRUE(log.Has("Read 1 entries from")) << log.All();
            EXPECT_TRUE(g_vulkan_shader_cache->GetShaderSPV(1, kFS).has_value());
            EXPECT_TRUE(g_vulkan_shader_cache->GetShaderSPV(0, kVS2).has_value());
            VKShaderCache::Destroy();
        }
        EXPECT_EQ(zvtest::readFile(idx).size(), 36u + 3 * sizeof(Entry));

        LogCapture log;
        const u32 compiles = VKShaderCache::GetCompileCountForTest();
        VKShaderCache::Create();
        EXPECT_TRUE(log.Has("Read 3 entries from '" + idx + "'")) << log.All();
        EXPECT_FALSE(log.Has("corrupt")) << log.All();
        for (const auto& [type, text] : {std::pair<u32, const char*>{0, kVS}, {1, kFS}, {0, kVS2}})
            EXPECT_TRUE(g_vulkan_shader_cache->GetShaderSPV(type, text).has_value());
        EXPECT_EQ(VKShaderCache::GetCompileCountForTest(), compiles);
        VKShaderCache::Destroy();
    }
}

TEST_F(ShaderCache, DebugNamesAndSwitchedOff) {
    {
        zvtest::TempDir dir;
        GSConfig.VulkanDebugDevice = true;
        CompileBoth(dir.path().string());
        GSConfig.VulkanDebugDevice = false;
        EXPECT_TRUE(std::filesystem::exists(dir.file("vulkan_shaders_debug.idx")));
        EXPECT_TRUE(std::filesystem::exists(dir.file("vulkan_shaders_debug.bin")));
        EXPECT_TRUE(std::filesystem::exists(dir.file("vulkan_pipelines_debug.bin")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("vulkan_shaders.idx")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("vulkan_pipelines.bin")));
    }
    {
        zvtest::TempDir dir;
        zvtest::writeFile(dir.file("vulkan_pipelines.bin"), "left alone");
        g_vk_device_options.no_shader_cache = true;
        CompileBoth(dir.path().string());
        g_vk_device_options.no_shader_cache = false;
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
        EXPECT_EQ(files, 1u);
        EXPECT_EQ(zvtest::readFile(dir.file("vulkan_pipelines.bin")), "left alone");
    }
}

// An index another instance holds (its lock): everything compiles, nothing is written or recreated.
// An index that merely cannot be opened is no sign of one: see DamagedCache.
TEST_F(ShaderCache, IndexHeldElsewhere) {
    zvtest::TempDir dir;
    CompileBoth(dir.path().string());
    const std::string idx = zvtest::readFile(dir.file("vulkan_shaders.idx"));
    const std::string bin = zvtest::readFile(dir.file("vulkan_shaders.bin"));
    const int other = ::open(dir.file("vulkan_shaders.idx").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    LogCapture log;
    const u32 compiles = VKShaderCache::GetCompileCountForTest();
    EmuFolders::Cache = dir.path().string();
    VKShaderCache::Create();
    EXPECT_TRUE(g_vulkan_shader_cache->GetShaderSPV(0, kVS).has_value());
    EXPECT_TRUE(g_vulkan_shader_cache->GetShaderSPV(0, "#version 460\nvoid main() { gl_Position = vec4(1.0); }\n"));
    VKShaderCache::Destroy();
    ::close(other);
    EXPECT_TRUE(log.Has("is in use by another instance, compiling without it")) << log.All();
    EXPECT_EQ(VKShaderCache::GetCompileCountForTest(), compiles + 2);
    EXPECT_EQ(zvtest::readFile(dir.file("vulkan_shaders.idx")), idx);
    EXPECT_EQ(zvtest::readFile(dir.file("vulkan_shaders.bin")), bin);

    // Once the other instance has gone, the files are read again, also while a program this process
    // started with the cache open still runs (it must not have taken the index's lock with it).
    LogCapture after;
    EmuFolders::Cache = dir.path().string();
    VKShaderCache::Create();
    std::FILE* child = ::popen("cat", "w");  // runs until its input closes
    ASSERT_NE(child, nullptr);
    VKShaderCache::Destroy();
    CompileBoth(dir.path().string());
    ::pclose(child);
    EXPECT_EQ(VKShaderCache::GetCompileCountForTest(), compiles + 2);
    EXPECT_EQ(after.Count("Read 2 entries from"), 2u) << after.All();
    EXPECT_FALSE(after.Has("in use by another instance")) << after.All();
}

// A text that does not compile is dumped beside the cache files, numbered from the process's count;
// without a cache folder nothing is written anywhere (before, the dump went to the root directory).
TEST_F(ShaderCache, BadShaderDumps) {
    const char* bad = "#version 460\nvoid main() { this is not glsl; }\n";
    zvtest::TempDir dir;
    EmuFolders::Cache = dir.path().string();
    VKShaderCache::Create();
    EXPECT_FALSE(VKShaderCache::CompileShaderToSPV(1, bad, false).has_value());
    const u32 n = VKShaderCache::GetBadShaderCountForTest();
    const std::string dump = zvtest::readFile(dir.file("zorvex_bad_shader_" + std::to_string(n) + ".txt"));
    EXPECT_EQ(dump.rfind(std::string(bad) + "\n\n**** ERRORS ****\n", 0), 0u) << dump;
    EXPECT_GT(dump.size(), std::strlen(bad) + 20);
    VKShaderCache::Destroy();

    EmuFolders::Cache.clear();
    VKShaderCache::Create();
    EXPECT_FALSE(VKShaderCache::CompileShaderToSPV(1, bad, false).has_value());
    EXPECT_EQ(VKShaderCache::GetBadShaderCountForTest(), n + 1);
    EXPECT_FALSE(std::filesystem::exists("/zorvex_bad_shader_" + std::to_string(n + 1) + ".txt"));
    EXPECT_FALSE(std::filesystem::exists("zorvex_bad_shader_" + std::to_string(n + 1) + ".txt"));
    VKShaderCache::Destroy();
}

namespace {
std::vector<u8> s_cache_data;
VkResult VKAPI_CALL FakeCacheData(VkDevice, VkPipelineCache, size_t* size, void* data) {
    if (data) std::memcpy(data, s_cache_data.data(), std::min(*size, s_cache_data.size()));
    *size = s_cache_data.size();
    return VK_SUCCESS;
}
}  // namespace

// New pipeline data of the same size as the file is written (before, equal size counted as
// unchanged and the new data was lost every run), through a temporary file that does not remain.
TEST_F(ShaderCache, PipelineCacheComparesBytes) {
    zvtest::TempDir dir;
    EmuFolders::Cache = dir.path().string();
    VKShaderCache::Create();
    VKShaderCache::Destroy();
    const std::string path = dir.file("vulkan_pipelines.bin");
    const std::string header = zvtest::readFile(path).substr(0, 32);
    ASSERT_EQ(header.size(), 32u);

    const struct {
        const char* name;
        char old_fill, new_fill;
        const char* line;
    } cases[] = {
        {"same size, other bytes", 'a', 'b', "Writing 64 bytes to '"},
        {"same bytes", 'c', 'c', "Skipping updating pipeline cache '"},
    };
    const PFN_vkGetPipelineCacheData real = vkGetPipelineCacheData;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zvtest::writeFile(path, header + std::string(32, c.old_fill));
        s_cache_data.assign(header.begin(), header.end());
        s_cache_data.insert(s_cache_data.end(), 32, static_cast<u8>(c.new_fill));
        LogCapture log;
        VKShaderCache::Create();
        g_vulkan_shader_cache->GetPipelineCache(true);
        vkGetPipelineCacheData = FakeCacheData;
        VKShaderCache::Destroy();
        vkGetPipelineCacheData = real;
        EXPECT_TRUE(log.Has(c.line)) << log.All();
        EXPECT_EQ(zvtest::readFile(path), header + std::string(32, c.new_fill));
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    }
}

// Every blob the device stored is valid SPIR-V for Vulkan 1.1 by the SPIRV-Tools validator.
TEST_F(ShaderCache, StoredBlobsPassSpirvVal) {
    if (std::system("command -v spirv-val >/dev/null 2>&1") != 0) GTEST_SKIP() << "no spirv-val";
    const std::string base = vktest::SharedCache() + "/vulkan_shaders_debug";  // the validated device's files
    const std::string idx = zvtest::readFile(base + ".idx");
    const std::string blob = zvtest::readFile(base + ".bin");
    ASSERT_GT(idx.size(), 36u);
    const std::vector<Entry> entries = ReadEntries(base + ".idx");
    zvtest::TempDir dir;
    size_t checked = 0;
    for (const Entry& e : entries) {
        ASSERT_LE(static_cast<u64>(e.offset) + 4ull * e.words, blob.size());
        const std::string file = dir.file("blob_" + std::to_string(checked++) + ".spv");
        zvtest::writeFile(file, blob.substr(e.offset, 4ull * e.words));
        const std::string command = "spirv-val --target-env vulkan1.1 '" + file + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << "entry " << checked - 1;
    }
    EXPECT_EQ(checked, entries.size());
}

namespace {

// A picture copied by a convert pipeline (made from the cached shaders) into a second target and
// read back: true when every texel arrived.
bool CopyDraws(GSDeviceVK* d) {
    constexpr int W = 8, H = 4;
    std::vector<u32> pixels(W * H);
    for (int i = 0; i < W * H; i++) pixels[i] = 0xFF000000u | static_cast<u32>(i * 0x030507);
    std::unique_ptr<GSTexture> src(d->CreateSurface(TextureUsage::RenderTarget, W, H, 1, GSTexture::Format::Color));
    std::unique_ptr<GSTexture> dst(d->CreateSurface(TextureUsage::RenderTarget, W, H, 1, GSTexture::Format::Color));
    if (!src || !dst) return false;
    src->Update(GSVector4i(0, 0, W, H), pixels.data(), W * 4);
    d->ClearRenderTarget(dst.get(), 0);
    d->StretchRect(src.get(), dst.get(), GSVector4(0, 0, W, H));
    std::unique_ptr<GSDownloadTexture> dl = d->CreateDownloadTexture(W, H, GSTexture::Format::Color);
    if (!dl) return false;
    dl->CopyFromTexture(dst->GetRect(), dst.get(), dst->GetRect(), 0, true);
    std::vector<u32> got(W * H);
    const bool read = dl->ReadTexels(dst->GetRect(), got.data(), W * 4);
    d->Recycle(src.release());
    d->Recycle(dst.release());
    return read && got == pixels;
}

void FlipBit(std::string& s, size_t at) { s[at] = static_cast<char>(s[at] ^ 0x10); }

// What stands at a cache file's path instead of the file: a folder with a file in it (which unlink
// cannot remove) or a FIFO (whose read waits for a writer).
void PutFolder(const std::string& path) {
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    zvtest::writeFile(path + "/kept", "kept");
}

void PutFifo(const std::string& path) {
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
}

// Opens the index as a user other than root would: a file of mode 000 is refused (root opens any
// file, whatever its mode).
std::FILE* OpenAsUser(const char* path, const char* mode) {
    struct stat st;
    if (::stat(path, &st) == 0 && (st.st_mode & 0777) == 0) {
        errno = EACCES;
        return nullptr;
    }
    return std::fopen(path, mode);
}

}  // namespace

// Cache files damaged between two runs (sizes intact or not, entries moved, other things in the
// files' places): the next device still opens and draws, sets aside and rebuilds what it could not
// use, and the run after it reads the rebuilt files back with no compile. Before: damaged shader
// words were taken as valid and every pipeline failed, every run; words filed under another key drew
// with the wrong shader or made no pipeline; a folder for the pipeline cache threw out of the open;
// a FIFO hung it; an index that could not be opened was never rebuilt.
TEST(DamagedCache, NextDeviceOpensDrawsAndRebuilds) {
    zvtest::TempDir base;
    vktest::DeviceOptions o;
    o.cache = base.path().string();
    {
        ScopedDevice dev(o);
        ASSERT_TRUE(dev.Created());
        ASSERT_TRUE(CopyDraws(dev.get()));
    }
    const std::string idx_name = "vulkan_shaders_debug.idx", bin_name = "vulkan_shaders_debug.bin",
                      pipe_name = "vulkan_pipelines_debug.bin";
    const std::string idx = zvtest::readFile(base.file(idx_name));
    const std::string bin = zvtest::readFile(base.file(bin_name));
    const std::string pipe = zvtest::readFile(base.file(pipe_name));
    const std::vector<Entry> entries = ReadEntries(base.file(idx_name));
    ASSERT_GT(entries.size(), 10u);
    ASSERT_GE(pipe.size(), 32u);
    // The copy's fragment shader and one that halves alpha, found by the source text the validated
    // device's debug information keeps in the words.
    const auto fragment_shader = [&](const char* entry_point) {
        const std::string define = std::string("#define ") + entry_point + " main\n";
        for (size_t i = 0; i < entries.size(); i++)
            if (entries[i].type == 1 && bin.substr(entries[i].offset, 4ull * entries[i].words).find(define) != std::string::npos)
                return i;
        return entries.size();
    };
    const size_t copy = fragment_shader("ps_copy"), halve = fragment_shader("ps_rta_decorrection");
    ASSERT_LT(copy, entries.size());
    ASSERT_LT(halve, entries.size());
    // The driver may keep nothing past the header (lavapipe does not): the rows that damage the data
    // give it some to damage.
    std::string pipe_data = pipe;
    for (u32 i = 0; pipe_data.size() < 32 + 512; i++) pipe_data.push_back(static_cast<char>(i * 37 + 11));

    struct Files {
        std::string idx, bin, pipe;
    };
    // An index of `moved` entries over the files' own prologue.
    const auto with_entries = [&](Files& f, const std::vector<Entry>& moved) {
        f.idx = idx.substr(0, 36);
        f.idx.append(reinterpret_cast<const char*>(moved.data()), moved.size() * sizeof(Entry));
    };
    const auto take_words = [](Entry& to, const Entry& from) {
        to.offset = from.offset;
        to.words = from.words;
        to.digest = from.digest;
    };
    const struct {
        const char* name;
        std::function<void(Files&)> damage;
        std::function<void(const zvtest::TempDir&)> replace;  // after the files are written
        const char* folder;                                   // the name a folder took, set aside
        bool as_user;                                         // the index opened as a user would
    } cases[] = {
        {"shader words zero-filled", [](Files& f) { f.bin.assign(f.bin.size(), '\0'); }, {}, nullptr, false},
        {"a bit flipped in every shader's words",
         [&](Files& f) {
             for (const Entry& e : entries) FlipBit(f.bin, e.offset + 4 * (e.words / 2) + 1);
         },
         {}, nullptr, false},
        {"a bit flipped in one shader's magic", [&](Files& f) { FlipBit(f.bin, entries[3].offset + 2); }, {}, nullptr,
         false},
        {"shader words cut to half", [](Files& f) { f.bin.resize(f.bin.size() / 2); }, {}, nullptr, false},
        {"index cut inside its header", [](Files& f) { f.idx.resize(20); }, {}, nullptr, false},
        {"entries each take the next one's words",
         [&](Files& f) {
             std::vector<Entry> moved = entries;
             for (size_t i = 0; i < moved.size(); i++) take_words(moved[i], entries[(i + 1) % entries.size()]);
             with_entries(f, moved);
         },
         {}, nullptr, false},
        {"two fragment shaders' words swapped",
         [&](Files& f) {
             std::vector<Entry> moved = entries;
             take_words(moved[copy], entries[halve]);
             take_words(moved[halve], entries[copy]);
             with_entries(f, moved);
         },
         {}, nullptr, false},
        {"index that cannot be opened",
         {},
         [&](const zvtest::TempDir& d) { std::filesystem::permissions(d.file(idx_name), std::filesystem::perms::none); },
         nullptr, true},
        {"index a folder", {}, [&](const zvtest::TempDir& d) { PutFolder(d.file(idx_name)); }, "vulkan_shaders_debug.idx",
         false},
        {"index a FIFO", {}, [&](const zvtest::TempDir& d) { PutFifo(d.file(idx_name)); }, nullptr, false},
        {"shader words a folder", {}, [&](const zvtest::TempDir& d) { PutFolder(d.file(bin_name)); },
         "vulkan_shaders_debug.bin", false},
        {"shader words a FIFO", {}, [&](const zvtest::TempDir& d) { PutFifo(d.file(bin_name)); }, nullptr, false},
        {"pipeline data zero-filled after its header",
         [&](Files& f) {
             f.pipe = pipe_data;
             std::fill(f.pipe.begin() + 32, f.pipe.end(), '\0');
         },
         {}, nullptr, false},
        {"bits flipped in the pipeline data",
         [&](Files& f) {
             f.pipe = pipe_data;
             for (size_t at = 32; at < f.pipe.size(); at += 61) FlipBit(f.pipe, at);
         },
         {}, nullptr, false},
        {"pipeline data cut to half", [](Files& f) { f.pipe.resize(f.pipe.size() / 2); }, {}, nullptr, false},
        {"pipeline header zero-filled", [](Files& f) { std::fill(f.pipe.begin(), f.pipe.begin() + 32, '\0'); }, {},
         nullptr, false},
        {"pipeline cache a folder", {}, [&](const zvtest::TempDir& d) { PutFolder(d.file(pipe_name)); },
         "vulkan_pipelines_debug.bin", false},
        {"pipeline cache a FIFO", {}, [&](const zvtest::TempDir& d) { PutFifo(d.file(pipe_name)); }, nullptr, false},
        // The rebuilt pipeline cache is written through its temporary name at the device's end.
        {"pipeline header zero-filled, a FIFO at its temporary name",
         [](Files& f) { std::fill(f.pipe.begin(), f.pipe.begin() + 32, '\0'); },
         [&](const zvtest::TempDir& d) { PutFifo(d.file(pipe_name + ".tmp")); }, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zvtest::TempDir dir;
        Files f{idx, bin, pipe};
        if (c.damage) c.damage(f);
        zvtest::writeFile(dir.file(idx_name), f.idx);
        zvtest::writeFile(dir.file(bin_name), f.bin);
        zvtest::writeFile(dir.file(pipe_name), f.pipe);
        if (c.replace) c.replace(dir);
        o.cache = dir.path().string();
        VKShaderCache::SetIndexOpenFunctionForTest(c.as_user ? OpenAsUser : nullptr);
        struct ResetSeam {
            ~ResetSeam() { VKShaderCache::SetIndexOpenFunctionForTest(nullptr); }
        } reset_seam;
        {
            LogCapture log;
            ScopedDevice dev(o);
            ASSERT_TRUE(dev.Created()) << log.All();
            EXPECT_TRUE(CopyDraws(dev.get()));
            EXPECT_FALSE(log.Has("vkCreateGraphicsPipelines() failed")) << log.All();
        }
        if (c.folder) {
            EXPECT_EQ(zvtest::readFile(dir.file(std::string(c.folder) + ".bad/kept")), "kept");
        }
        for (const std::string& name : {idx_name, bin_name, pipe_name})
            EXPECT_TRUE(std::filesystem::is_regular_file(dir.file(name))) << name;
        LogCapture log;
        const u32 compiles = VKShaderCache::GetCompileCountForTest();
        ScopedDevice dev(o);
        VKShaderCache::SetIndexOpenFunctionForTest(nullptr);
        ASSERT_TRUE(dev.Created()) << log.All();
        EXPECT_TRUE(CopyDraws(dev.get()));
        EXPECT_EQ(VKShaderCache::GetCompileCountForTest(), compiles) << log.All();
        EXPECT_TRUE(log.Has("Read " + std::to_string(entries.size()) + " entries")) << log.All();
        EXPECT_FALSE(log.Has("rebuilding")) << log.All();
        EXPECT_FALSE(log.Has("Pipeline cache failed validation")) << log.All();
    }
}

// A file where the cache folder should be is the user's: it is left as it was, and every start opens
// and draws with the caches in memory.
TEST(DamagedCache, AFileForTheCacheFolderIsLeftAlone) {
    zvtest::TempDir dir;
    const std::string file = dir.file("shadercache_zorvex");
    zvtest::writeFile(file, "not a folder");
    vktest::DeviceOptions o;
    o.cache = file;
    for (int start = 0; start < 2; start++) {
        SCOPED_TRACE(start);
        LogCapture log;
        {
            ScopedDevice dev(o);
            ASSERT_TRUE(dev.Created()) << log.All();
            EXPECT_TRUE(CopyDraws(dev.get()));
        }
        EXPECT_TRUE(log.Has("Cache folder '" + file + "' is not a folder")) << log.All();
        EXPECT_FALSE(log.Has("Failed to write pipeline cache")) << log.All();
        EXPECT_EQ(zvtest::readFile(file), "not a folder");
    }
}

namespace {
// A hardware-draw pipeline's selector: triangles into a colour and depth target, blended.
GSDeviceVK::PipelineSelector TrianglePipeline(GSDeviceVK* d) {
    GSHWDrawConfig c;
    c.topology = GSHWDrawConfig::Topology::Triangle;
    c.render_target = reinterpret_cast<GSTexture*>(0x1000);  // the selector only looks at the addresses
    c.depth_stencil = reinterpret_cast<GSTexture*>(0x2000);
    c.depth = GSHWDrawConfig::DepthStencilSelector(2 | 4);
    c.blend = GSHWDrawConfig::BlendState(true, GSHWDrawConfig::SRC_ALPHA, GSHWDrawConfig::INV_SRC_ALPHA,
                                         GSHWDrawConfig::OP_ADD, GSHWDrawConfig::CONST_ONE,
                                         GSHWDrawConfig::CONST_ZERO, false, 0x80);
    GSDeviceVK::PipelineSelector pipe;
    d->UpdateHWPipelineSelector(c, pipe);
    return pipe;
}

// Refuses the next `refusals` pipeline creations while it lives.
struct RefusePipelines {
    static inline u32 refusals = 0;
    static inline PFN_vkCreateGraphicsPipelines real = nullptr;
    static VkResult VKAPI_CALL Hook(VkDevice d, VkPipelineCache c, uint32_t n, const VkGraphicsPipelineCreateInfo* ci,
                                    const VkAllocationCallbacks* a, VkPipeline* p) {
        if (refusals == 0) return real(d, c, n, ci, a, p);
        refusals--;
        return VK_ERROR_UNKNOWN;
    }
    explicit RefusePipelines(u32 n) {
        refusals = n;
        real = vkCreateGraphicsPipelines;
        vkCreateGraphicsPipelines = Hook;
    }
    ~RefusePipelines() { vkCreateGraphicsPipelines = real; }
};

// Refuses the next `refusals` shader modules while it lives.
struct RefuseModules {
    static inline u32 refusals = 0;
    static inline PFN_vkCreateShaderModule real = nullptr;
    static VkResult VKAPI_CALL Hook(VkDevice d, const VkShaderModuleCreateInfo* ci, const VkAllocationCallbacks* a,
                                    VkShaderModule* m) {
        if (refusals == 0) return real(d, ci, a, m);
        refusals--;
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    explicit RefuseModules(u32 n) {
        refusals = n;
        real = vkCreateShaderModule;
        vkCreateShaderModule = Hook;
    }
    ~RefuseModules() { vkCreateShaderModule = real; }
};
}  // namespace

// A pipeline or module the driver refuses while the caches hold what a run before stored: a pipeline
// that can be made without the stored pipeline data is, and the pipeline cache starts empty; one
// refused either way, or refused with a cache that holds nothing but its header, is the pipeline's
// own failure and costs no cache. A refused module of stored words is made from the compiler's
// words, which equal them, so the shader cache stays.
TEST(DamagedCache, RefusedPipelinesAndModulesFromStoredCaches) {
    const struct {
        const char* name;
        bool stored_data;  // the pipeline cache file holds data past its header
        u32 pipeline_refusals, module_refusals;
        bool made, pipeline_cache_replaced;
        u32 compiles;
    } cases[] = {
        {"pipeline refused with stored pipeline data", true, 1, 0, true, true, 0},
        {"pipeline refused with and without", true, 2, 0, false, false, 0},
        {"pipeline refused with a header-only cache", false, 1, 0, false, false, 0},
        {"module of stored words refused", true, 0, 1, true, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zvtest::TempDir dir;
        vktest::DeviceOptions o;
        o.cache = dir.path().string();
        {
            ScopedDevice dev(o);
            ASSERT_TRUE(dev.Created());
            ASSERT_NE(dev->GetTFXPipeline(TrianglePipeline(dev.get())), VK_NULL_HANDLE);
        }
        // Lavapipe keeps nothing past the header; a driver that keeps data is stood in for by bytes
        // lavapipe takes and ignores.
        const std::string pipe = dir.file("vulkan_pipelines_debug.bin");
        if (c.stored_data) zvtest::writeFile(pipe, zvtest::readFile(pipe) + std::string(64, '\x5a'));
        const std::string idx = zvtest::readFile(dir.file("vulkan_shaders_debug.idx"));
        LogCapture log;
        ScopedDevice dev(o);
        ASSERT_TRUE(dev.Created()) << log.All();
        const u32 compiles = VKShaderCache::GetCompileCountForTest();
        {
            RefusePipelines refuse_pipelines(c.pipeline_refusals);
            RefuseModules refuse_modules(c.module_refusals);
            EXPECT_EQ(dev->GetTFXPipeline(TrianglePipeline(dev.get())) != VK_NULL_HANDLE, c.made) << log.All();
            EXPECT_EQ(RefusePipelines::refusals, 0u);
            EXPECT_EQ(RefuseModules::refusals, 0u);
        }
        EXPECT_EQ(VKShaderCache::GetCompileCountForTest(), compiles + c.compiles);
        EXPECT_EQ(log.Has("starting an empty one"), c.pipeline_cache_replaced) << log.All();
        EXPECT_EQ(std::filesystem::exists(pipe), !c.pipeline_cache_replaced);
        EXPECT_FALSE(log.Has("rebuilding")) << log.All();
        EXPECT_EQ(zvtest::readFile(dir.file("vulkan_shaders_debug.idx")), idx);
        EXPECT_TRUE(CopyDraws(dev.get()));
    }
}

// No cache folder (a host that passes none): the caches stay in memory; nothing is written in the
// root directory (where an empty folder joined to the file names points) or in the working folder.
TEST(DamagedCache, NoCacheFolderWritesNothing) {
    const char* names[] = {"vulkan_shaders_debug.idx", "vulkan_shaders_debug.bin", "vulkan_pipelines_debug.bin",
                           "vulkan_pipelines_debug.bin.tmp"};
    std::vector<std::string> already;
    for (const char* n : names)
        if (std::filesystem::exists(std::string("/") + n)) already.push_back(n);
    ASSERT_TRUE(already.empty()) << "left in / by an earlier run: " << already[0];

    zvtest::TempDir cwd;
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    vktest::DeviceOptions o;
    o.cache.clear();
    {
        LogCapture log;
        ScopedDevice dev(o);
        EXPECT_TRUE(dev.Created()) << log.All();
        if (dev.Created()) {
            EXPECT_TRUE(CopyDraws(dev.get()));
        }
    }
    std::filesystem::current_path(saved);
    for (const char* n : names) {
        const std::string root = std::string("/") + n;
        EXPECT_FALSE(std::filesystem::exists(root)) << root;
        std::filesystem::remove(root);
    }
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

// An exception out of the device's open (the read of a folder standing for the pipeline cache threw
// one): the open fails, the half-made device goes with the Vulkan module it loaded, and the next open
// draws. Before, the exception left GSopen with the module loaded, and the host's next open stopped
// the process at the loader's assertion.
TEST(DamagedCache, AnOpenThatThrowsLeavesNothingBehind) {
    zvtest::TempDir dir;
    ::setenv("VK_LOADER_DRIVERS_SELECT", "*lvp*", 0);
    zorvexgs::SetRenderWindow(WindowInfo());
    zorvexgs::SetFolders(vktest::kResources, dir.path().string());
    const GSOptions saved = GSConfig;
    GSOptions options;
    options.Renderer = GSRendererType::VK;
    options.VulkanDebugDevice = true;
    const u32 errors = GSDeviceVK::GetDebugMessengerErrorCount();
    static GSPrivRegSet regs;
    const auto open = [&] {
        return GSopen(options, GSRendererType::VK, reinterpret_cast<u8*>(&regs), GSVSyncMode::Disabled, false);
    };

    VKShaderCache::SetIndexOpenFunctionForTest([](const char*, const char*) -> std::FILE* { throw std::bad_alloc(); });
    bool opened = true, threw = false;
    try {
        opened = open();
    } catch (const std::exception&) {
        threw = true;
    }
    VKShaderCache::SetIndexOpenFunctionForTest(nullptr);
    EXPECT_FALSE(threw);
    EXPECT_FALSE(opened);
    const bool left = Vulkan::IsVulkanLibraryLoaded() || g_gs_device != nullptr;
    if (g_gs_device) {  // so that the rest of this run can open a device
        g_gs_device->Destroy();
        g_gs_device.reset();
    }
    ASSERT_FALSE(left) << "the failed open left its device or the Vulkan module behind";

    ASSERT_TRUE(open());
    EXPECT_TRUE(CopyDraws(GSDeviceVK::GetInstance()));
    GSclose();
    EXPECT_EQ(g_gs_device, nullptr);
    EXPECT_EQ(GSDeviceVK::GetDebugMessengerErrorCount(), errors);
    GSConfig = saved;
}

namespace {

constexpr const char* kReadOnlyCacheChild = "ZV_READ_ONLY_CACHE_CHILD";
constexpr const char* kReadOnlyCacheCompiles = "ZV_READ_ONLY_CACHE_COMPILES";

// Runs this program's ReadOnlyCache cases again in a child that may only read `folder`: as root,
// whom permission bits do not stop, the child becomes the unprivileged user nobody before it starts,
// so the folder's modes refuse its writes as they refuse any user's. The child's own assertions
// decide its exit status.
::testing::AssertionResult RunAsReader(const std::string& folder, u32 compiles) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return ::testing::AssertionFailure() << "fork failed";
    if (pid == 0) {
        ::setenv(kReadOnlyCacheChild, folder.c_str(), 1);
        ::setenv(kReadOnlyCacheCompiles, std::to_string(compiles).c_str(), 1);
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            std::fprintf(stderr, "could not become nobody: %s\n", std::strerror(errno));
            ::_exit(3);
        }
        char self[] = "/proc/self/exe";
        char filter[] = "--gtest_filter=ReadOnlyCache.*";
        char* argv[] = {self, filter, nullptr};
        ::execv(self, argv);
        ::_exit(4);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return ::testing::AssertionFailure() << "waitpid failed";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the reading child failed (status " << status << ", see its output above)";
}

}  // namespace

// A cache folder the user may only read (a shared or packaged cache): the device takes every shader it
// holds from it, compiles only what it lacks, and writes nothing, not even to cut a partial entry off.
// Before, the index was opened only for writing, so every start compiled every shader beside a
// "Permission denied" line.
TEST(ReadOnlyCache, IsReadAndNeverWritten) {
    const std::string idx_name = "vulkan_shaders_debug.idx", bin_name = "vulkan_shaders_debug.bin",
                      pipe_name = "vulkan_pipelines_debug.bin";
    if (const char* folder = std::getenv(kReadOnlyCacheChild)) {
        // The child: a fresh process, so every compile it counts is one this device made.
        const u32 compiles = static_cast<u32>(std::strtoul(std::getenv(kReadOnlyCacheCompiles), nullptr, 10));
        vktest::DeviceOptions o;
        o.cache = folder;
        LogCapture log;
        {
            ScopedDevice dev(o);
            ASSERT_TRUE(dev.Created()) << log.All();
            EXPECT_TRUE(CopyDraws(dev.get()));
            EXPECT_EQ(VKShaderCache::GetCompileCountForTest(), compiles) << log.All();
            const std::string fresh = std::string(kFS) + "// not in the cache\n";
            EXPECT_TRUE(g_vulkan_shader_cache->GetShaderSPV(1, fresh).has_value());
            EXPECT_TRUE(g_vulkan_shader_cache->GetShaderSPV(1, fresh).has_value());
            EXPECT_EQ(VKShaderCache::GetCompileCountForTest(), compiles + 2)
                << "the new shader was kept somewhere after all";
        }
        EXPECT_TRUE(log.Has("which this run may only read")) << log.All();
        for (const char* line : {"Permission denied", "Removing existing", "Failed to open", "Failed to write",
                                 "Failed to cut"})
            EXPECT_FALSE(log.Has(line)) << log.All();
        return;
    }

    zvtest::TempDir filled;
    vktest::DeviceOptions o;
    o.cache = filled.path().string();
    {
        ScopedDevice dev(o);
        ASSERT_TRUE(dev.Created());
        ASSERT_TRUE(CopyDraws(dev.get()));
    }
    const std::string idx = zvtest::readFile(filled.file(idx_name));
    ASSERT_GT(idx.size(), 36u + 10 * sizeof(Entry));
    const struct {
        const char* name;
        size_t cut;     // bytes of the last entry the index has lost
        u32 compiles;   // by the device and its draws: the shader of a lost entry
    } cases[] = {{"the whole cache", 0, 0}, {"its last entry cut short", 9, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zvtest::TempDir dir;
        std::map<std::string, std::string> files = {{idx_name, idx.substr(0, idx.size() - c.cut)},
                                                    {bin_name, zvtest::readFile(filled.file(bin_name))},
                                                    {pipe_name, zvtest::readFile(filled.file(pipe_name))}};
        for (const auto& [name, bytes] : files) {
            zvtest::writeFile(dir.file(name), bytes);
            ::chmod(dir.file(name).c_str(), 0444);
        }
        ::chmod(dir.path().c_str(), 0555);
        EXPECT_TRUE(RunAsReader(dir.path().string(), c.compiles));
        ::chmod(dir.path().c_str(), 0755);
        for (const auto& [name, bytes] : files) EXPECT_EQ(zvtest::readFile(dir.file(name)), bytes) << name;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3) << "a file was added";
    }
}
