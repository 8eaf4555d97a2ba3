/*
 * Checks the device's texture pools against a model kept beside them: which surface a fetch
 * returns, when pooled ones are destroyed, and whether the byte count follows. The table cases
 * work through the Pool wrapper and have to give back what they fetch, because the table test ends
 * with a purge and expects nothing to be left alive. Plain textures and targets sit in separate
 * pools with different age limits, and time is the device's frame counter, advanced by AgePool.
 * Further tests cover the FastList container, resizing a render target, and a depth buffer read
 * through a temporary render target.
 */
#include "device_kit.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <set>
#include <vector>

namespace {

using devkit::RecordingDevice;
using F = GSTexture::Format;
using U = TextureUsage;

// Drives the pool and checks after every step that its byte count is the sum of what it holds.
struct Pool {
    explicit Pool(int max_size = 4096) : dev(max_size) {}
    RecordingDevice dev;
    // Textures given back and not fetched since. The device may already have destroyed some of
    // them, so Check filters the set before it dereferences a pointer.
    std::set<GSTexture*> pooled;

    // The argument order differs from FetchSurface: here reuse_recent comes before clear, and
    // levels is last. The result is null when the creation and its retry both fail.
    GSTexture* Fetch(U usage, int w, int h, F format = F::Color, bool reuse_recent = false, bool clear = true,
                     int levels = 1) {
        GSTexture* t = dev.FetchSurface(usage, w, h, levels, format, clear, reuse_recent);
        // This has to come before Check. A fetch can purge the pool and then create a texture at
        // the address of a destroyed one, and the stale entry would then pass for a pooled
        // texture. Erasing null does nothing.
        pooled.erase(t);
        Check();
        return t;
    }
    // The device can trim or evict older textures inside this call; Check sees that through
    // dev.live.
    void Recycle(GSTexture* t) {
        dev.Recycle(t);
        pooled.insert(t);
        Check();
    }
    void Age(int frames = 1) {
        // Goes one frame at a time so that the totals are compared at each age, not just at the
        // last one.
        for (int i = 0; i < frames; i++) {
            dev.AgePool();
            Check();
        }
    }
    void Check() {
        // Looks up the pointer value in dev.live without touching the texture, because it may be
        // gone. What remains can be asked for its memory use below.
        for (auto it = pooled.begin(); it != pooled.end();)
            it = dev.live.count(*it) ? std::next(it) : pooled.erase(it);
        u64 bytes = 0;
        for (GSTexture* t : pooled)
            bytes += t->GetMemUsage();
        EXPECT_EQ(dev.GetPoolMemoryUsage(), bytes);
        // The byte count covers both pools together, while their sizes are reported apart.
        EXPECT_EQ(dev.GetTexturePoolSize() + dev.GetTargetPoolSize(), pooled.size());
    }
};

// One row of the table: the steps, and the totals expected before the final purge. Failed attempts
// are not part of creates; cases that care about them check createAttempts themselves.
struct PoolCase {
    const char* name;
    std::function<void(Pool&)> run;
    int creates;     // CreateSurface successes over the case
    u32 textures;    // texture pool size at the end
    u32 targets;     // target pool size at the end
};

const PoolCase kPoolCases[] = {
    {"0x0 is fetched as 1x1 and keyed on it",
     [](Pool& p) {
         GSTexture* t = p.Fetch(U::Texture, 0, 0);
         EXPECT_EQ(t->GetWidth(), 1);
         EXPECT_EQ(t->GetHeight(), 1);
         p.Recycle(t);
         p.Age();
         // Asking for 1x1 finds the texture made for 0x0, so the key holds the adjusted size. With
         // the raw size as key a second texture would be created.
         EXPECT_EQ(p.Fetch(U::Texture, 1, 1), t);
         p.Recycle(t);
     },
     1, 1, 0},
    {"sizes above the maximum are clamped to it",
     [](Pool& p) {
         // The table test builds its Pool with a maximum of 1024, so 5000 is cut to 1024 while the
         // height of 10 stays.
         GSTexture* t = p.Fetch(U::RenderTarget, 5000, 10);
         EXPECT_EQ(t->GetWidth(), 1024);
         EXPECT_EQ(t->GetHeight(), 10);
         p.Recycle(t);
         p.Age();
         EXPECT_EQ(p.Fetch(U::RenderTarget, 1024, 10), t);
         p.Recycle(t);
     },
     1, 0, 1},
    {"UNorm8 counts one byte a texel, other formats four",
     [](Pool& p) {
         p.Recycle(p.Fetch(U::Texture, 16, 8, F::UNorm8));
         EXPECT_EQ(p.dev.GetPoolMemoryUsage(), 128u);
         // UInt16 is counted at four bytes as well: 16 x 8 x 4 = 512, on top of the 128 from
         // before.
         p.Recycle(p.Fetch(U::Texture, 16, 8, F::UInt16));
         EXPECT_EQ(p.dev.GetPoolMemoryUsage(), 128u + 512u);
     },
     2, 2, 0},
    {"without reuse_recent a texture given back this frame is not handed out again",
     [](Pool& p) {
         GSTexture* a = p.Fetch(U::Texture, 32, 32);
         p.Recycle(a);
         GSTexture* b = p.Fetch(U::Texture, 32, 32);
         EXPECT_NE(a, b);
         p.Recycle(b);
     },
     2, 2, 0},
    {"reuse_recent takes the texture given back this frame",
     [](Pool& p) {
         GSTexture* a = p.Fetch(U::Texture, 32, 32);
         p.Recycle(a);
         EXPECT_EQ(p.Fetch(U::Texture, 32, 32, F::Color, true), a);
         p.Recycle(a);
     },
     1, 1, 0},
    {"a texture from an earlier frame is taken without reuse_recent",
     [](Pool& p) {
         GSTexture* a = p.Fetch(U::Texture, 32, 32);
         p.Recycle(a);
         p.Age();
         EXPECT_EQ(p.Fetch(U::Texture, 32, 32), a);
         p.Recycle(a);
     },
     1, 1, 0},
    {"with 300 pooled a texture of this frame is taken rather than a new one made",
     [](Pool& p) {
         std::vector<GSTexture*> ts;
         for (int i = 0; i < 300; i++)
             ts.push_back(p.Fetch(U::Texture, 8, 8, F::Color, false));
         for (GSTexture* t : ts)
             p.Recycle(t);
         // reuse_recent is off, yet with 300 textures in the pool a match from the current frame
         // is accepted.
         GSTexture* got = p.Fetch(U::Texture, 8, 8);
         EXPECT_EQ(got, ts.back());  // the front: recycled last
         p.Recycle(got);
     },
     300, 300, 0},
    {"format, usage and levels are part of the key",
     [](Pool& p) {
         p.Recycle(p.Fetch(U::Texture, 8, 8, F::Color));
         // Makes the first texture old enough to be handed out. Without this step the later misses
         // could come from the same-frame rule and not from the key.
         p.Age();
         p.Recycle(p.Fetch(U::Texture, 8, 8, F::UInt32));
         p.Recycle(p.Fetch(U::Texture, 8, 8, F::Color, false, false, 2));
         p.Recycle(p.Fetch(U::RenderTarget, 8, 8, F::Color));
     },
     4, 3, 1},
    {"texture pool ages out at 10 frames, target pool at 20",
     [](Pool& p) {
         p.Recycle(p.Fetch(U::Texture, 8, 8));
         p.Recycle(p.Fetch(U::RenderTarget, 8, 8));
         // Both went back in the same frame, so the steps add up: the texture survives 9 frames
         // and goes at 10, the target survives 19 and goes at 20.
         p.Age(9);
         EXPECT_EQ(p.dev.GetTexturePoolSize(), 1u);
         p.Age(1);
         EXPECT_EQ(p.dev.GetTexturePoolSize(), 0u);
         p.Age(9);
         EXPECT_EQ(p.dev.GetTargetPoolSize(), 1u);
         p.Age(1);
     },
     2, 0, 0},
    {"ageing counts with unsigned wrap of the frame counter",
     [](Pool& p) {
         // Nine steps from 0xFFFFFFFB pass zero and end at 4. In unsigned arithmetic 4 -
         // 0xFFFFFFFB is 9, still below the limit of 10.
         p.dev.SetFrameCounter(0xFFFFFFFBu);
         p.Recycle(p.Fetch(U::Texture, 8, 8));
         p.Age(9);  // counter wrapped to 4: 9 frames old
         EXPECT_EQ(p.dev.GetFrameCounter(), 4u);
         EXPECT_EQ(p.dev.GetTexturePoolSize(), 1u);
         p.Age(1);
     },
     1, 0, 0},
    {"a 301st texture is kept while the oldest was used 9 frames ago",
     [](Pool& p) {
         std::vector<GSTexture*> ts;
         for (int i = 0; i < 301; i++)
             ts.push_back(p.Fetch(U::Texture, 4, 4, F::Color, false));
         for (int i = 0; i < 300; i++)
             p.Recycle(ts[static_cast<size_t>(i)]);
         // Moves the counter without calling AgePool, so nothing ages out on the way and the
         // trimming done by Recycle is seen on its own.
         p.dev.SetFrameCounter(p.dev.GetFrameCounter() + 9);
         p.Recycle(ts[300]);
         EXPECT_EQ(p.dev.GetTexturePoolSize(), 301u);
     },
     301, 301, 0},
    {"a 301st texture trims the back while it is 10 frames old",
     [](Pool& p) {
         std::vector<GSTexture*> ts;
         for (int i = 0; i < 302; i++)
             ts.push_back(p.Fetch(U::Texture, 4, 4, F::Color, false));
         // Two of the 302 are held back. Each later Recycle brings the pool to 301 and so removes
         // one texture from the back.
         for (int i = 0; i < 300; i++)
             p.Recycle(ts[static_cast<size_t>(i)]);
         p.dev.SetFrameCounter(p.dev.GetFrameCounter() + 10);
         p.Recycle(ts[300]);
         EXPECT_EQ(p.dev.GetTexturePoolSize(), 300u);
         p.Recycle(ts[301]);  // the next oldest is as old: trimmed too
     },
     302, 300, 0},
    {"a failed creation purges the pool and retries once",
     [](Pool& p) {
         p.Recycle(p.Fetch(U::Texture, 8, 8));
         p.Recycle(p.Fetch(U::RenderTarget, 8, 8));
         // The first attempt fails, the pool is purged and the second attempt succeeds. That makes
         // 2 + 1 + 1 = 4 attempts but 3 successes.
         p.dev.failCreates = 1;
         GSTexture* t = p.Fetch(U::Texture, 16, 16);
         ASSERT_NE(t, nullptr);
         EXPECT_EQ(p.dev.purges, 1);
         EXPECT_EQ(p.dev.createAttempts, 4);
         EXPECT_EQ(p.dev.GetPoolMemoryUsage(), 0u);
         p.Recycle(t);
     },
     3, 1, 0},
    {"two failed creations give null after one purge",
     [](Pool& p) {
         p.Recycle(p.Fetch(U::Texture, 8, 8));
         // Uses up both the attempt and its retry, so attempts reach 1 + 2 = 3. The purge has
         // happened by then, which leaves the pool empty even though the fetch returned null.
         p.dev.failCreates = 2;
         EXPECT_EQ(p.Fetch(U::Texture, 16, 16), nullptr);
         EXPECT_EQ(p.dev.purges, 1);
         EXPECT_EQ(p.dev.createAttempts, 3);
     },
     1, 0, 0},
};

TEST(GSDevicePool, Table) {
    for (const PoolCase& c : kPoolCases) {
        SCOPED_TRACE(c.name);
        // A new device per case starts the creation counters at zero.
        Pool p(1024);
        c.run(p);
        EXPECT_EQ(p.dev.creates, c.creates);
        EXPECT_EQ(p.dev.GetTexturePoolSize(), c.textures);
        EXPECT_EQ(p.dev.GetTargetPoolSize(), c.targets);
        p.dev.PurgePool();
        EXPECT_EQ(p.dev.GetPoolMemoryUsage(), 0u);
        // A texture that a case fetched but did not recycle would still be listed here.
        EXPECT_TRUE(p.dev.live.empty());
    }
}

// Sends a surface through the pool with a Dirty state and a leftover clear colour, then fetches it
// again. For targets the clear flag of the second fetch decides the state; a plain texture comes
// back as it went in.
TEST(GSDevicePool, FetchedTargetsCarryTheRequestedClear) {
    struct Case {
        U usage;
        F format;
        bool clear;
        GSTexture::State state;
    };
    const Case cases[] = {
        {U::RenderTarget, F::Color, true, GSTexture::State::Cleared},
        {U::RenderTarget, F::Color, false, GSTexture::State::Invalidated},
        {U::DepthStencil, F::DepthStencil, true, GSTexture::State::Cleared},
        {U::DepthStencil, F::DepthStencil, false, GSTexture::State::Invalidated},
        {U::Texture, F::Color, true, GSTexture::State::Dirty},  // plain textures keep their state
    };
    for (const Case& c : cases) {
        RecordingDevice dev;
        GSTexture* t = dev.FetchSurface(c.usage, 4, 4, 1, c.format, c.clear, false);
        t->SetClearColor(0x12345678);
        t->SetState(GSTexture::State::Dirty);
        dev.Recycle(t);
        // Needed because a texture returned in the current frame is not handed out again without
        // reuse_recent, and the test needs the same one back.
        dev.AgePool();
        GSTexture* again = dev.FetchSurface(c.usage, 4, 4, 1, c.format, c.clear, false);
        ASSERT_EQ(again, t);
        EXPECT_EQ(again->GetState(), c.state) << static_cast<int>(c.usage) << " clear " << c.clear;
        if (c.state == GSTexture::State::Cleared) {
            EXPECT_EQ(again->GetClearColor(), 0u);
        }
        dev.Recycle(again);
    }
}

// A pool list cannot grow past its 16-bit links. Filling one must not end the process: the oldest
// texture goes and the eviction is counted.
TEST(GSDevicePool, ListLimitEvictsTheOldestInsteadOfAborting) {
    devkit::LogCapture log;
    RecordingDevice dev;
    // One less than the capacity, because the list needs a slot beyond its elements; the order
    // test below likewise expects 13 slots for 12 elements.
    const u32 limit = FastList<GSTexture*>::MAX_CAPACITY - 1;
    std::vector<GSTexture*> ts;
    ts.reserve(limit + 2);
    // The fetches finish before the first Recycle, so limit + 2 distinct textures exist even
    // though reuse_recent is on.
    for (u32 i = 0; i < limit + 2; i++)
        ts.push_back(dev.FetchSurface(U::Texture, 1, 1, 1, F::Color, false, true));
    // All recycled in one frame: nothing is old enough to be trimmed.
    for (u32 i = 0; i < limit; i++)
        dev.Recycle(ts[i]);
    EXPECT_EQ(dev.GetTexturePoolSize(), limit);
    EXPECT_EQ(dev.GetPoolLimitEvictions(), 0u);

    // The list is full, so each of these two calls first drops the texture at the back. ts[0] and
    // ts[1] were recycled first and go; ts[2] is then the oldest one left.
    dev.Recycle(ts[limit]);
    dev.Recycle(ts[limit + 1]);
    EXPECT_EQ(dev.GetTexturePoolSize(), limit);
    EXPECT_EQ(dev.GetPoolLimitEvictions(), 2u);
    EXPECT_EQ(dev.live.count(ts[0]), 0u);
    EXPECT_EQ(dev.live.count(ts[1]), 0u);
    EXPECT_EQ(dev.live.count(ts[2]), 1u);
    // A 1x1 Color texture counts four bytes, so the total shows that the evicted ones were
    // subtracted.
    EXPECT_EQ(dev.GetPoolMemoryUsage(), u64{limit} * 4);
    EXPECT_EQ(log.Count("texture pool is at its limit"), 2u);  // first and second eviction (powers of two)
}

// The list itself keeps its hard limit: only the pool steps around it.
TEST(GSFastList, GrowingPastTheIndexLimitIsFatal) {
    // The block runs in a child process, so its abort does not end the test run. The message is
    // matched as a regular expression, hence the escaped brackets.
    EXPECT_DEATH(
        {
            FastList<u32> list;
            for (u32 i = 0; i < FastList<u32>::MAX_CAPACITY; i++)
                list.InsertFront(i);
        },
        "FastList size maxed out at USHRT_MAX \\(65535\\) elements");
}

TEST(GSFastList, OrderAndReuseOfEntries) {
    FastList<u32> list;
    // The returned index names the entry's slot and stays valid while other entries are added or
    // moved; MoveFront and EraseIndex take it.
    const u16 a = list.InsertFront(1);
    list.InsertFront(2);
    const u16 c = list.InsertFront(3);
    EXPECT_EQ(list.back(), 1u);
    EXPECT_EQ(list.front(), 3u);
    // From front to back the list goes from 3, 2, 1 to 1, 3, 2. Erasing c, the entry holding 3,
    // then leaves 1, 2.
    list.MoveFront(a);
    EXPECT_EQ(list.front(), 1u);
    EXPECT_EQ(list.back(), 2u);
    list.EraseIndex(c);
    std::vector<u32> order;
    for (u32 v : list)
        order.push_back(v);
    EXPECT_EQ(order, (std::vector<u32>{1, 2}));
    for (u32 i = 0; i < 10; i++)
        list.InsertFront(10 + i);  // grows past the first capacities
    EXPECT_EQ(list.size(), 12u);
    EXPECT_EQ(list.back(), 2u);
    EXPECT_GE(list.capacity(), 13u);
    list.clear();
    EXPECT_TRUE(list.empty());
    // clear also gives back the grown storage, not just the elements.
    EXPECT_EQ(list.capacity(), FastList<u32>::INITIAL_CAPACITY);
}

TEST(GSDevicePool, ResizeRenderTargetKeepsATextureOfTheRightSize) {
    RecordingDevice dev;
    GSTexture* t = dev.CreateRenderTarget(64, 32, F::Color, false);
    GSTexture* before = t;
    t->SetState(GSTexture::State::Dirty);
    // The size already fits, so nothing is created or drawn. The contents are not to be preserved,
    // which turns the Dirty state into Invalidated.
    ASSERT_TRUE(dev.ResizeRenderTarget(&t, 64, 32, false, true));
    EXPECT_EQ(t, before);
    EXPECT_EQ(t->GetState(), GSTexture::State::Invalidated);
    EXPECT_EQ(dev.creates, 1);

    // Another size with preserved contents: one COPY of the whole old picture into its old area.
    ASSERT_TRUE(dev.ResizeRenderTarget(&t, 128, 64, true, true));
    EXPECT_NE(t, before);
    ASSERT_EQ(dev.Count("DoStretchRect"), 1u);
    const devkit::Call& c = dev.calls.back();
    EXPECT_EQ(c.src, before);
    EXPECT_EQ(c.dst, t);
    EXPECT_EQ(c.sRect, GSVector4(0, 0, 1, 1));
    // The old picture keeps its 64x32 pixels in the corner of the 128x64 texture and is not scaled
    // up. The source rectangle is normalised, the destination is in pixels.
    EXPECT_EQ(c.dRect, GSVector4(0, 0, 64, 32));
    EXPECT_EQ(c.sel, ShaderConvertSelector(ShaderConvert::COPY, 0xF));
    EXPECT_EQ(c.filter, Filter::Linear);
    EXPECT_EQ(dev.GetTargetPoolSize(), 1u);  // the old one recycled

    // Creation and retry both fail. The caller's pointer has to stay unchanged then, since the
    // caller still owns that texture and recycles it below.
    dev.failCreates = 2;
    GSTexture* kept = t;
    EXPECT_FALSE(dev.ResizeRenderTarget(&t, 8, 8, false, false));
    EXPECT_EQ(t, kept);
    dev.Recycle(t);
}

TEST(GSDevicePool, DepthAsRenderTargetCopiesTheRectWithTheDepthCopy) {
    RecordingDevice dev;
    // Has to be set before the depth texture is created, because the Feedback usage is decided at
    // creation.
    dev.MutableFeatures().depth_feedback = true;
    GSTexture* ds = dev.CreateDepthStencil(100, 50);
    EXPECT_EQ(ds->GetUsage(), U::DepthStencil | U::Feedback);
    dev.BeginDSAsRT(ds, GSVector4i(10, 5, 60, 25));
    GSTexture* rt = dev.GetDSAsRTTarget();
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->GetFormat(), F::DepthColor);
    EXPECT_EQ(rt->GetUsage(), U::RenderTarget | U::Feedback);
    ASSERT_EQ(dev.Count("DoStretchRect"), 1u);
    const devkit::Call& c = dev.calls.back();
    // Depth output is off because DepthColor is a colour target that holds depth values.
    EXPECT_EQ(c.sel, ShaderConvertSelector(ShaderConvert::DEPTH_COPY, 0xF, false));
    // The pixel rectangle divided by the 100x50 size: 10 / 100, 5 / 50, 60 / 100 and 25 / 50.
    EXPECT_EQ(c.sRect, GSVector4(0.1f, 0.1f, 0.6f, 0.5f));
    EXPECT_EQ(c.dRect, GSVector4(10, 5, 60, 25));
    dev.EndDSAsRT();
    EXPECT_EQ(dev.GetDSAsRTTarget(), nullptr);
    // The temporary target went back to the pool, while ds still belongs to the test.
    EXPECT_EQ(dev.GetTargetPoolSize(), 1u);
    dev.Recycle(ds);
}

}  // namespace
