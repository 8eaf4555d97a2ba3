// The replacement worker: the order it runs items in, what stopping and cancelling leave behind,
// asynchronous loads handed to the texture cache at vsync, and the device textures replacements get.
// Nothing here waits for time: every wait is on an item the worker itself signals.
#include "replace_kit.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include "tests/testkit/child_process.h"

#include <fmt/format.h>

#include <future>

namespace {

using namespace rtest;

// The tests that run the worker thread (also run under ThreadSanitizer).
class ReplaceWorker : public ReplaceTest {};

std::vector<u8> RGBAFile(u32 w, u32 h, u32 seed, PNGSpec* spec_out = nullptr) {
    PNGSpec s;
    s.width = w, s.height = h;
    s.rows = Pattern(size_t{w} * h * 4, seed);
    if (spec_out)
        *spec_out = s;
    return WritePNG(s);
}

TEST_F(ReplaceWorker, PriorityItemsRunFirstInArrivalOrder) {
    GTR::StartWorkerThread();
    std::mutex m;
    std::vector<std::string> order;
    auto item = [&](std::string name) {
        return [&, name] {
            std::lock_guard g(m);
            order.push_back(name);
        };
    };
    Blocker blocker;
    GTR::QueueWorkerThreadItem(item("n1"), false);
    GTR::QueueWorkerThreadItem(item("n2"), false);
    GTR::QueueWorkerThreadItem(item("p1"), true);
    GTR::QueueWorkerThreadItem(item("p2"), true);
    GTR::QueueWorkerThreadItem(item("p3"), true);
    blocker.Release();
    Drain();
    EXPECT_EQ(order, (std::vector<std::string>{"p1", "p2", "p3", "n1", "n2"}));
}

TEST_F(ReplaceWorker, StoppingTheWorkerRunsNothingQueued) {
    GSConfig.TextureReplacements = true;
    GSConfig.TextureReplacementsAsync = true;
    for (u32 i = 0; i < 10; i++)
        WriteBytes(ReplacementPath(fmt::format("{:x}-00000080.png", i + 1)), RGBAFile(4, 1, i));
    GTR::Initialize();
    ASSERT_EQ(GTR::GetReplacementMapSize(), 10u);

    Blocker blocker;
    for (u32 i = 0; i < 10; i++) {
        bool pending = false;
        std::pair<u8, u8> alpha;
        EXPECT_EQ(GTR::LookupReplacementTexture(Key32(i + 1, 2, 0), false, &pending, &alpha), nullptr);
        EXPECT_TRUE(pending);
    }
    EXPECT_EQ(GTR::GetQueuedWorkerItemCount(), 10u);
    EXPECT_EQ(GTR::GetPendingLoadCount(), 10u);

    std::thread stopper(GTR::StopWorkerThread);
    // Release the running item only once the stop request is in, so the worker must end after it.
    for (;;) {
        {
            std::lock_guard g(GTR::state::s_worker_thread_mutex);
            if (!GTR::state::s_worker_thread_running)
                break;
        }
        std::this_thread::yield();
    }
    blocker.Release();
    stopper.join();

    EXPECT_TRUE(blocker.Done());
    EXPECT_FALSE(GTR::IsWorkerThreadRunning());
    EXPECT_EQ(GTR::GetQueuedWorkerItemCount(), 0u);
    EXPECT_EQ(GTR::GetPendingLoadCount(), 0u);
    EXPECT_EQ(GTR::GetLoadedTextureCount(), 0u);
    GTR::ProcessAsyncLoadedTextures();
    EXPECT_TRUE(cache->GetHashCache().empty());
}

TEST_F(ReplaceWorker, OnDemandLookupOvertakesAQueuedPrecache) {
    GSConfig.TextureReplacements = true;
    GSConfig.TextureReplacementsAsync = true;
    for (u32 i = 1; i <= 3; i++)
        WriteBytes(ReplacementPath(std::to_string(i) + "-00000080.png"), RGBAFile(4, 1, i));
    GTR::Initialize();

    Blocker blocker;
    GTR::PrecacheReplacementTextures();
    EXPECT_EQ(GTR::GetQueuedWorkerItemCount(), 3u);
    bool pending = false;
    std::pair<u8, u8> alpha;
    EXPECT_EQ(GTR::LookupReplacementTexture(Key32(2, 2, 0), false, &pending, &alpha), nullptr);
    EXPECT_TRUE(pending);
    EXPECT_EQ(GTR::GetQueuedWorkerItemCount(), 4u);
    // A second precache request while the on-demand load is pending queues nothing.
    GTR::PrecacheReplacementTextures();
    EXPECT_EQ(GTR::GetQueuedWorkerItemCount(), 4u);
    {
        // The on-demand load runs ahead of the precaches.
        std::lock_guard g(GTR::state::s_worker_thread_mutex);
        EXPECT_TRUE(GTR::state::s_worker_thread_queue.front().high_priority);
    }
    blocker.Release();
    Drain();

    const int creates_before = device->creates;
    GTR::ProcessAsyncLoadedTextures();
    EXPECT_EQ(device->creates - creates_before, 1);
    ASSERT_EQ(cache->GetHashCache().size(), 1u);
    EXPECT_TRUE(cache->GetHashCache().begin()->first == Key32(2, 2, 0));
    EXPECT_EQ(GTR::GetLoadedTextureCount(), 3u);
    EXPECT_EQ(GTR::GetPendingLoadCount(), 0u);
}

// Precaching decodes every file of the folder and keeps the images: it stops at the memory budget,
// and what it left out still loads when the game asks for it.
TEST_F(ReplaceWorker, PrecacheKeepsWithinTheMemoryBudget) {
    GSConfig.TextureReplacements = true;
    GSConfig.TextureReplacementsAsync = true;
    GSConfig.TexturePrecache = true;
    // 2 MiB each once decoded; the budget holds two of the four.
    GTR::SetReplacementMemoryBudgetForTesting(u64{5} << 20);
    for (u32 i = 1; i <= 4; i++)
        WriteBytes(ReplacementPath(fmt::format("{}-00002680.png", i)), RGBAFile(1024, 512, i));
    devkit::LogCapture log;
    GTR::Initialize();
    Drain();
    GTR::ProcessAsyncLoadedTextures();
    EXPECT_EQ(GTR::GetLoadedTextureCount(), 2u);
    EXPECT_EQ(GTR::GetPendingLoadCount(), 0u);
    EXPECT_EQ(log.Count("Replacement texture precaching stopped at its memory budget of 5 MiB; the other "
                        "replacements load when they are first used."),
              1u);
    EXPECT_EQ(log.Count("Failed to load replacement texture"), 0u);

    // A texture the game asks for still loads: it takes the place of a precached image.
    u32 missing = 0;
    for (u32 i = 1; i <= 4 && !missing; i++) {
        std::lock_guard g(GTR::state::s_replacement_texture_cache_mutex);
        if (GTR::state::s_replacement_texture_cache.count(*GTR::ParseReplacementName(fmt::format("{}-00002680.png", i))) == 0)
            missing = i;
    }
    ASSERT_NE(missing, 0u);
    bool pending = false;
    std::pair<u8, u8> alpha;
    EXPECT_EQ(GTR::LookupReplacementTexture(Key32(missing, 10, 9), false, &pending, &alpha), nullptr);
    EXPECT_TRUE(pending);
    Drain();
    GTR::ProcessAsyncLoadedTextures();
    EXPECT_EQ(cache->GetHashCache().size(), 1u);
    EXPECT_EQ(GTR::GetLoadedTextureCount(), 2u);

    // A rebuilt map starts from an empty cache and precaches up to the budget again.
    GTR::ReloadReplacementMap();
    Drain();
    GTR::ProcessAsyncLoadedTextures();
    EXPECT_EQ(GTR::GetLoadedTextureCount(), 2u);
    EXPECT_EQ(log.Count("Replacement texture precaching stopped"), 2u);
}

// Bytes of the decoded images the replacement cache holds, counted from the images themselves.
u64 KeptImageBytes() {
    std::lock_guard g(GTR::state::s_replacement_texture_cache_mutex);
    u64 bytes = 0;
    for (const auto& [name, image] : GTR::state::s_replacement_texture_cache)
        bytes += image.m_data.size();
    return bytes;
}

// Loads the game asks for are held to the budget too, asynchronous or not: eight 2 MiB images
// against 5 MiB keep two at a time, and every one still reaches the texture cache. An image that was
// let go is read from its file again when it is next asked for; one that is kept needs no file.
TEST_F(ReplaceWorker, OnDemandLoadsKeepWithinTheMemoryBudget) {
    constexpr u64 kBudget = u64{5} << 20, kImage = u64{2} << 20;
    for (const bool async : {true, false}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        GSConfig.TextureReplacements = true;
        GSConfig.TextureReplacementsAsync = async;
        GTR::SetReplacementMemoryBudgetForTesting(kBudget);
        for (u32 i = 1; i <= 8; i++)
            WriteBytes(ReplacementPath(fmt::format("{}-00002680.png", i)), RGBAFile(1024, 512, i));
        GTR::Initialize();
        u64 most = 0;
        std::vector<GSTexture*> returned;
        for (u32 i = 1; i <= 8; i++) {
            bool pending = false;
            std::pair<u8, u8> alpha;
            if (GSTexture* t = GTR::LookupReplacementTexture(Key32(i, 10, 9), false, &pending, &alpha))
                returned.push_back(t);
            EXPECT_EQ(pending, async);
            most = std::max(most, KeptImageBytes());
        }
        // Each hand-over lets the next loads push out the images it handed over.
        for (int vsync = 0; vsync < 16 && GTR::GetPendingLoadCount() != 0; vsync++) {
            Drain();
            most = std::max(most, KeptImageBytes());
            GTR::ProcessAsyncLoadedTextures();
        }
        EXPECT_EQ(GTR::GetPendingLoadCount(), 0u);
        EXPECT_LE(most, kBudget);
        EXPECT_EQ(KeptImageBytes(), 2 * kImage);
        EXPECT_EQ(cache->GetHashCache().size() + returned.size(), 8u);

        // The last two are kept; the first was let go and comes from its file.
        std::filesystem::remove(ReplacementPath("8-00002680.png"));
        bool pending = false;
        std::pair<u8, u8> alpha;
        GSTexture* kept = GTR::LookupReplacementTexture(Key32(8, 10, 9), false, &pending, &alpha);
        EXPECT_NE(kept, nullptr);
        EXPECT_FALSE(pending);
        returned.push_back(kept);
        GSTexture* again = GTR::LookupReplacementTexture(Key32(1, 10, 9), false, &pending, &alpha);
        EXPECT_EQ(pending, async);
        EXPECT_EQ(again != nullptr, !async);
        if (again)
            returned.push_back(again);
        Drain();
        GTR::ProcessAsyncLoadedTextures();
        // The first pushed out the least recently used (the seventh), not the one just asked for.
        {
            std::lock_guard g(GTR::state::s_replacement_texture_cache_mutex);
            const auto& kept_images = GTR::state::s_replacement_texture_cache;
            EXPECT_EQ(kept_images.count(*GTR::ParseReplacementName("1-00002680.png")), 1u);
            EXPECT_EQ(kept_images.count(*GTR::ParseReplacementName("8-00002680.png")), 1u);
        }
        EXPECT_LE(KeptImageBytes(), kBudget);

        for (GSTexture* t : returned)
            if (t)
                g_gs_device->Recycle(t);
        GTR::Shutdown();
        cache->RemoveAll(true, true, true);
        std::filesystem::remove_all(ReplacementPath(""));
    }
}

// An image that has been handed over may make room for a load the game asks for, but only when
// letting it go does make room: while the images waiting for their hand-over leave too little, it
// stays, and serves its next lookup from memory.
TEST_F(ReplaceWorker, ImagesWaitingForTheirHandOverLeaveTheOthersKept) {
    GSConfig.TextureReplacements = true;
    GSConfig.TextureReplacementsAsync = true;
    GTR::SetReplacementMemoryBudgetForTesting(u64{5} << 20);
    // 1 MiB, then 3 MiB and 3 MiB once decoded.
    WriteBytes(ReplacementPath("1-00002680.png"), RGBAFile(512, 512, 1));
    WriteBytes(ReplacementPath("2-00002680.png"), RGBAFile(1024, 768, 2));
    WriteBytes(ReplacementPath("3-00002680.png"), RGBAFile(1024, 768, 3));
    GTR::Initialize();
    std::vector<GSTexture*> returned;
    bool pending = false;
    std::pair<u8, u8> alpha;
    GSConfig.TextureReplacementsAsync = false;
    returned.push_back(GTR::LookupReplacementTexture(Key32(1, 10, 9), false, &pending, &alpha));
    ASSERT_NE(returned.back(), nullptr);
    GSConfig.TextureReplacementsAsync = true;
    EXPECT_EQ(GTR::LookupReplacementTexture(Key32(2, 10, 9), false, &pending, &alpha), nullptr);
    EXPECT_EQ(GTR::LookupReplacementTexture(Key32(3, 10, 9), false, &pending, &alpha), nullptr);
    Drain();
    // The second waits for its hand-over; the first leaving would still not make room for the third.
    EXPECT_EQ(GTR::GetLoadedTextureCount(), 2u);
    EXPECT_EQ(KeptImageBytes(), u64{4} << 20);
    std::filesystem::remove(ReplacementPath("1-00002680.png"));
    devkit::LogCapture log;
    GSConfig.TextureReplacementsAsync = false;
    returned.push_back(GTR::LookupReplacementTexture(Key32(1, 10, 9), false, &pending, &alpha));
    EXPECT_NE(returned.back(), nullptr) << "the first comes from memory, its file is gone";
    EXPECT_EQ(log.Count("Failed to load replacement texture"), 0u);
    GSConfig.TextureReplacementsAsync = true;

    // Once the second is handed over, both make room for the third.
    for (int vsync = 0; vsync < 4 && GTR::GetPendingLoadCount() != 0; vsync++) {
        GTR::ProcessAsyncLoadedTextures();
        Drain();
    }
    GTR::ProcessAsyncLoadedTextures();
    EXPECT_EQ(GTR::GetPendingLoadCount(), 0u);
    EXPECT_EQ(cache->GetHashCache().size(), 2u);
    EXPECT_LE(KeptImageBytes(), u64{5} << 20);
    for (GSTexture* t : returned)
        if (t)
            g_gs_device->Recycle(t);
}

TEST_F(ReplaceWorker, CancelWhileALoadRunsDropsItsImage) {
    GSConfig.TextureReplacements = true;
    GSConfig.TextureReplacementsAsync = true;
    WriteBytes(ReplacementPath("9-00000080.png"), RGBAFile(4, 1, 9));
    GTR::Initialize();
    // The load is held once it has read its file, until the test has cancelled.
    std::promise<void> read, release;
    std::shared_future<void> released = release.get_future().share();
    GTR::SetAfterAsyncReadForTesting([&read, released] {
        read.set_value();
        released.wait();
    });

    bool pending = false;
    std::pair<u8, u8> alpha;
    EXPECT_EQ(GTR::LookupReplacementTexture(Key32(9, 2, 0), false, &pending, &alpha), nullptr);
    EXPECT_TRUE(pending);
    read.get_future().wait();
    GTR::CancelPendingLoadsAndDumps();
    release.set_value();
    Drain();
    GTR::SetAfterAsyncReadForTesting(nullptr);

    GTR::ProcessAsyncLoadedTextures();
    EXPECT_TRUE(cache->GetHashCache().empty());
    EXPECT_EQ(GTR::GetLoadedTextureCount(), 0u);
    EXPECT_EQ(GTR::GetPendingLoadCount(), 0u);
}

// A pipe, or a link to a terminal, named like a replacement: opening or reading either would hold the
// worker for good, and every load and dump behind it, a map reload waiting for the queue and the
// stop joining the worker. Only regular files become replacements, and a file that turns into a
// pipe after the scan fails its load at once.
TEST_F(ReplaceWorker, PipesAndTerminalsInTheFolderHoldNothing) {
    GSConfig.TextureReplacements = true;
    GSConfig.TextureReplacementsAsync = true;
    GSConfig.TexturePrecache = true;
    GSConfig.DumpTextures = true;
    WriteBytes(ReplacementPath("1-00000080.png"), RGBAFile(4, 1, 1));
    WriteBytes(ReplacementPath("4-00000080.png"), RGBAFile(4, 1, 4));
    ASSERT_EQ(::mkfifo(ReplacementPath("2-00000080.png").c_str(), 0600), 0);
    int master = -1, terminal = -1;
    char terminal_name[256] = {};
    const bool have_terminal = ::openpty(&master, &terminal, terminal_name, nullptr, nullptr) == 0;
    if (have_terminal) {
        ASSERT_EQ(::symlink(terminal_name, ReplacementPath("3-00000080.dds").c_str()), 0);
    }

    const auto scenario = [&]() -> std::string {
        GTR::Initialize();
        if (GTR::GetReplacementMapSize() != 2)
            return fmt::format("the map holds {} names", GTR::GetReplacementMapSize());
        Drain();
        GTR::ProcessAsyncLoadedTextures();
        if (GTR::GetLoadedTextureCount() != 2)
            return fmt::format("{} images precached", GTR::GetLoadedTextureCount());

        // Swapped for a pipe after the scan: the load fails without waiting for a writer.
        GSConfig.TexturePrecache = false;
        GTR::ReloadReplacementMap();
        std::filesystem::remove(ReplacementPath("4-00000080.png"));
        if (::mkfifo(ReplacementPath("4-00000080.png").c_str(), 0600) != 0)
            return "mkfifo failed";
        bool pending = false;
        std::pair<u8, u8> alpha;
        GTR::LookupReplacementTexture(Key32(4, 2, 0), false, &pending, &alpha);
        Drain();
        GTR::ProcessAsyncLoadedTextures();
        if (!pending || GTR::GetPendingLoadCount() != 0)
            return "the swapped file's load did not end";

        // The worker still writes dumps.
        GIFRegTEX0 tex0;
        tex0.TBW = 1;
        tex0.TW = 2;
        tex0.TH = 2;
        GTR::DumpTexture(Key32(0x77, 2, 2), tex0, GIFRegTEXA(), GSTextureCache::SourceRegion{}, *mem, 0);
        Drain();
        if (!std::filesystem::is_regular_file(DumpPath("77-00000880.png")))
            return "no dump was written";
        GTR::ReloadReplacementMap();
        GTR::Shutdown();
        return {};
    };
    EXPECT_TRUE(EndsInAChild(scenario));
    if (have_terminal) {
        ::close(master);
        ::close(terminal);
    }
}

void ExpectPixels(GSTexture* t, const std::vector<u8>& rgba, u32 w, u32 h) {
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->GetWidth(), static_cast<int>(w));
    ASSERT_EQ(t->GetHeight(), static_cast<int>(h));
    for (u32 y = 0; y < h; y++)
        for (u32 x = 0; x < w; x++) {
            u32 expect;
            std::memcpy(&expect, rgba.data() + (size_t{y} * w + x) * 4, 4);
            ASSERT_EQ(devkit::Kit(t)->Get(static_cast<int>(x), static_cast<int>(y)), expect) << x << "," << y;
        }
}

std::pair<u8, u8> AlphaRange(const std::vector<u8>& rgba) {
    u8 lo = 255, hi = 0;
    for (size_t i = 3; i < rgba.size(); i += 4) {
        lo = std::min(lo, rgba[i]);
        hi = std::max(hi, rgba[i]);
    }
    return {lo, hi};
}

TEST_F(ReplaceWorker, AsynchronousLoadReachesTheCacheAtTheHandOver) {
    GSConfig.TextureReplacements = true;
    GSConfig.TextureReplacementsAsync = true;
    PNGSpec spec;
    WriteBytes(ReplacementPath("42-00000080.png"), RGBAFile(4, 1, 42, &spec));
    GTR::Initialize();

    bool pending = false;
    std::pair<u8, u8> alpha;
    EXPECT_EQ(GTR::LookupReplacementTexture(Key32(0x42, 2, 0), true, &pending, &alpha), nullptr);
    EXPECT_TRUE(pending);
    Drain();
    GTR::ProcessAsyncLoadedTextures();
    ASSERT_EQ(cache->GetHashCache().size(), 1u);
    const auto& [key, injected] = *cache->GetHashCache().begin();
    EXPECT_TRUE(key == Key32(0x42, 2, 0));
    ExpectPixels(injected.texture, spec.rows, 4, 1);
    EXPECT_EQ(injected.alpha_minmax, AlphaRange(spec.rows));
    // Generated levels: a full chain for the size, filled by the device later.
    EXPECT_EQ(injected.texture->GetMipmapLevels(), 3);

    // The image stays decoded: a later lookup gets a texture at once, without the file.
    std::filesystem::remove(ReplacementPath("42-00000080.png"));
    GSTexture* again = GTR::LookupReplacementTexture(Key32(0x42, 2, 0), false, &pending, &alpha);
    EXPECT_FALSE(pending);
    ExpectPixels(again, spec.rows, 4, 1);
    g_gs_device->Recycle(again);
}

TEST_F(ReplaceTest, SynchronousLoadReturnsTheTexture) {
    GSConfig.TextureReplacements = true;
    PNGSpec spec;
    WriteBytes(ReplacementPath("43-00000080.png"), RGBAFile(4, 1, 43, &spec));
    WriteBytes(ReplacementPath("44-00000080.png"), Pattern(40));  // not a PNG
    GTR::Initialize();

    bool pending = true;
    std::pair<u8, u8> alpha;
    GSTexture* t = GTR::LookupReplacementTexture(Key32(0x43, 2, 0), false, &pending, &alpha);
    EXPECT_FALSE(pending);
    ExpectPixels(t, spec.rows, 4, 1);
    EXPECT_EQ(alpha, AlphaRange(spec.rows));
    g_gs_device->Recycle(t);

    devkit::LogCapture log;
    EXPECT_EQ(GTR::LookupReplacementTexture(Key32(0x44, 2, 0), false, &pending, &alpha), nullptr);
    EXPECT_EQ(log.Count("Failed to load replacement texture " + ReplacementPath("44-00000080.png")), 1u);
    EXPECT_EQ(GTR::GetLoadedTextureCount(), 1u);
}

TEST_F(ReplaceTest, ReplacementTextureLevels) {
    auto image = [](u32 w, u32 h, GSTexture::Format f, size_t mips) {
        GTR::ReplacementTexture t;
        t.m_width = w, t.m_height = h, t.m_format = f;
        const bool bc = GSTexture::IsBlockCompressedFormat(f);
        t.m_pitch = bc ? ((w + 3) / 4) * 16 : w * 4;
        t.m_data.assign(size_t{t.m_pitch} * (bc ? (h + 3) / 4 : h), 0x33);
        for (size_t i = 1; i <= mips; i++) {
            GTR::ReplacementTexture::MipLevel m;
            m.m_width = std::max(w >> i, 1u), m.m_height = std::max(h >> i, 1u);
            m.m_pitch = bc ? ((m.m_width + 3) / 4) * 16 : m.m_width * 4;
            m.m_data.assign(size_t{m.m_pitch} * (bc ? (m.m_height + 3) / 4 : m.m_height), static_cast<u8>(i));
            t.m_mips.push_back(std::move(m));
        }
        return t;
    };
    const struct {
        const char* what;
        GTR::ReplacementTexture image;
        int levels;
    } cases[] = {
        {"1024x512 without levels", image(1024, 512, GSTexture::Format::Color, 0), 11},
        {"1000x600 without levels", image(1000, 600, GSTexture::Format::Color, 0), 10},
        {"three stored levels", image(64, 64, GSTexture::Format::Color, 3), 4},
        {"BC7 without levels", image(16, 16, GSTexture::Format::BC7, 0), 1},
        {"BC7 with two levels", image(16, 16, GSTexture::Format::BC7, 2), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GSTexture* t = GTR::CreateReplacementTexture(c.image, true);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetMipmapLevels(), c.levels);
        EXPECT_EQ(t->GetFormat(), c.image.m_format);
        if (GSTexture::IsBlockCompressedFormat(c.image.m_format)) {
            auto* bt = static_cast<BlockTexture*>(t);
            EXPECT_EQ(bt->m_levels[0], c.image.m_data);
            for (size_t i = 0; i < c.image.m_mips.size(); i++)
                EXPECT_EQ(bt->m_levels[i + 1], c.image.m_mips[i].m_data);
        }
        g_gs_device->Recycle(t);
    }
}

TEST_F(ReplaceTest, ImagesBeyondTheDeviceLimitGetNoTexture) {
    GTR::ReplacementTexture t;
    t.m_width = 16385, t.m_height = 1, t.m_format = GSTexture::Format::Color, t.m_pitch = 16385 * 4;
    t.m_data.assign(size_t{t.m_pitch}, 1);
    const int attempts = device->createAttempts;
    EXPECT_EQ(GTR::CreateReplacementTexture(t, false), nullptr);
    EXPECT_EQ(device->createAttempts, attempts);

    // A file that size is refused by the loader already, with the load warning.
    GSConfig.TextureReplacements = true;
    PNGSpec wide;
    wide.width = 16385, wide.height = 1;
    wide.rows.assign(16385 * 4, 0x11);
    WriteBytes(ReplacementPath("45-00000080.png"), WritePNG(wide));
    GTR::Initialize();
    devkit::LogCapture log;
    bool pending = true;
    std::pair<u8, u8> alpha;
    EXPECT_EQ(GTR::LookupReplacementTexture(Key32(0x45, 2, 0), false, &pending, &alpha), nullptr);
    EXPECT_EQ(log.Count("Failed to load replacement texture"), 1u);
    EXPECT_EQ(device->createAttempts, attempts);
}

// The alpha range of block formats comes from decoding every block: BC1 is opaque throughout (the
// decoder gives index 3 of the three-colour mode opaque black); a BC3 block whose first texel uses
// alpha endpoint 0 and whose second uses endpoint 255 spans the whole range.
TEST_F(ReplaceTest, BlockAlphaRangeCountsEveryPixel) {
    const struct {
        const char* what;
        u32 fourcc;
        std::vector<u8> block;
        std::pair<u8, u8> range;
    } cases[] = {
        {"BC1 four-colour", FourCC("DXT1"), {0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0}, {255, 255}},
        {"BC1 three-colour with index 3", FourCC("DXT1"), {0x00, 0x00, 0xFF, 0xFF, 0x03, 0, 0, 0}, {255, 255}},
        {"BC3 both endpoints used", FourCC("DXT5"),
         {0x00, 0xFF, 0x08, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, {0, 255}},
        {"BC3 one endpoint", FourCC("DXT5"), {0x40, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, {0x40, 0x40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DDSSpec s;
        s.width = 4, s.height = 4, s.pf_flags = 0x4, s.fourcc = c.fourcc, s.bit_count = 0;
        std::fill(std::begin(s.masks), std::end(s.masks), 0u);
        s.data = c.block;
        const std::string path = (tmp.path() / "b.dds").string();
        WriteBytes(path, WriteDDS(s));
        const std::optional<GTR::ReplacementTexture> t = GTR::LoadReplacementTexture({path}, false);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->m_alpha_minmax, c.range);
    }
}

// The mipmap switch and the warning's flag are read or set once per process: each case runs in a
// child of its own.
TEST_F(ReplaceTest, MipmapSwitchAndCompressedWarningInAFreshProcess) {
    if (const char* mode = std::getenv("RTEST_MIPMAP_CHILD")) {
        const bool generate = std::string(mode) == "on";
        GTR::ReplacementTexture c;
        c.m_width = 1024, c.m_height = 512, c.m_format = GSTexture::Format::Color, c.m_pitch = 4096;
        c.m_data.assign(size_t{4096} * 512, 0);
        GSTexture* t = GTR::CreateReplacementTexture(c, true);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetMipmapLevels(), generate ? 11 : 1);
        g_gs_device->Recycle(t);

        GTR::ReplacementTexture b;
        b.m_width = 4, b.m_height = 4, b.m_format = GSTexture::Format::BC7, b.m_pitch = 16;
        b.m_data.assign(16, 0);
        devkit::LogCapture log;
        g_gs_device->Recycle(GTR::CreateReplacementTexture(b, false));
        EXPECT_EQ(log.Count("Disabling autogenerated mipmaps"), 0u);
        for (int i = 0; i < 3; i++)
            g_gs_device->Recycle(GTR::CreateReplacementTexture(b, true));
        EXPECT_EQ(log.Count("Disabling autogenerated mipmaps on one or more compressed replacement textures."), 1u);
        return;
    }
    for (const char* mode : {"on", "off"}) {
        std::vector<std::string> env = {std::string("RTEST_MIPMAP_CHILD=") + mode};
        env.push_back(std::string("KIVO_ZORVEX_HD_MIPMAPS=") + (std::string(mode) == "on" ? "1" : "0"));
        const child_process::Result r =
            child_process::runThisTestBinary("ReplaceTest.MipmapSwitchAndCompressedWarningInAFreshProcess", env);
        EXPECT_EQ(r.exitCode, 0) << mode << "\n" << r.output;
        EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
    }
}

}  // namespace

namespace {

using namespace rtest;

class ReplaceConfig : public ReplaceTest {};

// The worker and the map follow the switches step by step, as the options update hands them over.
TEST_F(ReplaceConfig, UpdateConfigFollowsTheSwitches) {
    for (u32 i = 1; i <= 3; i++)
        WriteBytes(ReplacementPath(fmt::format("{:x}-00000080.png", i)), RGBAFile(4, 1, i));
    GTR::Initialize();
    EXPECT_FALSE(GTR::IsWorkerThreadRunning());
    EXPECT_FALSE(GTR::HasAnyReplacementTextures());

    const struct {
        const char* what;
        bool dump, load, precache;
        bool worker, mapped;
        u32 loaded;  // images decoded once the worker has run what was queued
    } steps[] = {
        {"loading on", false, true, false, true, true, 0},
        {"precache on", false, true, true, true, true, 3},
        {"dumping on too", true, true, true, true, true, 3},
        {"loading off, dumping stays", true, false, false, true, false, 0},
        {"dumping off", false, false, false, false, false, 0},
        {"loading and precache on together", false, true, true, true, true, 3},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        GSOptions old = GSConfig;
        GSConfig.DumpTextures = s.dump;
        GSConfig.TextureReplacements = s.load;
        GSConfig.TexturePrecache = s.precache;
        GTR::UpdateConfig(old);
        EXPECT_EQ(GTR::IsWorkerThreadRunning(), s.worker);
        EXPECT_EQ(GTR::HasAnyReplacementTextures(), s.mapped);
        if (s.worker)
            Drain();
        EXPECT_EQ(GTR::GetLoadedTextureCount(), s.loaded);
    }

    // A re-open: Shutdown and Initialize start a new worker and rebuild the map for the serial then.
    GTR::Shutdown();
    EXPECT_FALSE(GTR::IsWorkerThreadRunning());
    EXPECT_FALSE(GTR::HasAnyReplacementTextures());
    WriteBytes((tmp.path() / "SLUS-99999" / "replacements" / "5-00000080.png").string(), RGBAFile(4, 1, 5));
    zorvexgs::SetTextureFolder((tmp.path() / "SLUS-99999").string());
    GSConfig.TexturePrecache = false;
    GTR::Initialize();
    EXPECT_TRUE(GTR::IsWorkerThreadRunning());
    EXPECT_EQ(GTR::GetReplacementMapSize(), 1u);
    EXPECT_TRUE(GTR::HasReplacementTexture(Key32(5, 2, 0)));

    // A changed serial rebuilds the map and forgets what was dumped; the same serial changes nothing.
    {
        std::lock_guard g(GTR::state::s_dumped_textures_mutex);
        GTR::state::s_dumped_textures.insert(GTR::TextureName{});
    }
    GTR::GameChanged();
    EXPECT_EQ(GTR::GetDumpedTextureCount(), 1u);
    zorvexgs::SetTextureFolder((tmp.path() / "SLUS-12345").string());
    GTR::GameChanged();
    EXPECT_EQ(GTR::GetReplacementMapSize(), 3u);
    EXPECT_EQ(GTR::GetDumpedTextureCount(), 0u);
}

}  // namespace
