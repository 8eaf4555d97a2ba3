// The scanline drawer: it supplies each draw's set-up, scanline and edge functions, found by the
// draw's selector in two function maps that generate machine code for a key on first use, and
// holds the reference pixel path that defines what every such function computes. A key whose code
// cannot be generated keeps the reference function, so a draw is never drawn differently.
#pragma once

#include "GS/Renderers/SW/GSScanlineEnvironment.h"
#include "GS/Renderers/SW/GSVertexSW.h"

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>

namespace isa_native {

template <typename VALUE>
class GSFunctionMap {
public:
    struct ActivePtr {
        u64 frame = ~u64{0};
        u64 frames = 0, prims = 0, ticks = 0, actual = 0, total = 0;
        VALUE function = nullptr;
    };

    explicit GSFunctionMap(const char* name) : m_name(name) {}
    virtual ~GSFunctionMap() = default;
    GSFunctionMap(const GSFunctionMap&) = delete;
    GSFunctionMap& operator=(const GSFunctionMap&) = delete;

    virtual VALUE GetDefaultFunction(u64 key) = 0;

    // The key's function, generated on the key's first lookup and kept from then on.
    VALUE operator[](u64 key) {
        m_active = nullptr;
        auto it = m_entries.find(key);
        if (it == m_entries.end()) {
            auto rec = std::make_unique<ActivePtr>();
            rec->function = GetDefaultFunction(key);
            it = m_entries.emplace(key, std::move(rec)).first;
        }
        m_active = it->second.get();
        return m_active->function;
    }

    virtual void Clear() {
        m_entries.clear();
        m_active = nullptr;
    }

    ActivePtr* Active() const { return m_active; }
    const std::unordered_map<u64, std::unique_ptr<ActivePtr>>& Entries() const { return m_entries; }
    const std::string& Name() const { return m_name; }

protected:
    std::unordered_map<u64, std::unique_ptr<ActivePtr>> m_entries;
    ActivePtr* m_active = nullptr;
    std::string m_name;
};

// Generates into 8192-byte slots of the code reserve and commits only what was emitted. A key whose
// code does not fit keeps the reference function `fallback`; the failure is logged once per key.
template <typename VALUE>
class GSCodeGeneratorFunctionMap : public GSFunctionMap<VALUE> {
public:
    using Generator = VALUE (*)(u64 key, void* code, size_t maxSize, size_t* emitted);
    using Fallback = VALUE (*)(u64 key);

    GSCodeGeneratorFunctionMap(const char* name, Generator generate, Fallback fallback)
        : GSFunctionMap<VALUE>(name), m_generate(generate), m_fallback(fallback) {}

    VALUE GetDefaultFunction(u64 key) override;
    void Clear() override {
        GSFunctionMap<VALUE>::Clear();
        m_generated.clear();
    }
    // Bytes emitted per generated key, for the size log of the tests.
    const std::unordered_map<u64, size_t>& Sizes() const { return m_sizes; }

private:
    std::unordered_map<u64, VALUE> m_generated;
    std::unordered_map<u64, size_t> m_sizes;
    Generator m_generate;
    Fallback m_fallback;
};

// One queued draw's counts for the statistics table: its key's record (the draw-scanline map's
// latest lookup right after its set-up), and the counters each worker that draws a part of it adds
// to. The producer alone reads them, once every worker is done, and reports them into the record.
struct GSDrawStats {
    GSFunctionMap<GSDrawScanlinePtr>::ActivePtr* record = nullptr;
    u64 frame = 0;
    int prims = 0;
    std::atomic<u64> ticks{0};
    std::atomic<u32> actual{0};
    std::atomic<u32> total{0};
    // Workers that still have to add their part.
    std::atomic<int> remaining{0};
};

class GSDrawScanline {
public:
    using StatsRecord = GSFunctionMap<GSDrawScanlinePtr>::ActivePtr;

    static constexpr size_t kCodeSlotSize = 8192;

    GSDrawScanline();
    virtual ~GSDrawScanline();
    GSDrawScanline(const GSDrawScanline&) = delete;
    GSDrawScanline& operator=(const GSDrawScanline&) = delete;

    // Producer thread, before the draw is queued: stores the draw's three functions; false when the
    // code reserve has no room for a needed key (then ResetCodeCache and set up again).
    bool SetupDraw(GSRasterizerData& data);
    // Test seam: the next `count` SetupDraw calls fail as a full or unusable reserve does.
    static void FailSetupDrawForTesting(int count);
    // Rasterizer thread, at the start of each draw: points the thread's local data at the draw.
    static void BeginDraw(const GSRasterizerData& data, GSScanlineLocalData& local);

    void ResetCodeCache();
    // Adds a finished draw's counts to the latest lookup's record.
    void UpdateDrawStats(u64 frame, u64 ticks, int actual, int total, int prims);
    // The same for a record taken when the draw was set up: draws finish on workers long after
    // later draws have moved the latest lookup on, and a code-cache reset destroys every record,
    // so counts pending at a reset must be reported before it.
    static void UpdateDrawStats(StatsRecord* r, u64 frame, u64 ticks, int actual, int total, int prims);
    // The record the statistics of the draw just set up go to (its edge key's for antialiased draws).
    StatsRecord* ActiveStats() const { return m_draw_scanline_map.Active(); }
    void PrintStats();

    // Whether the key's scanline function shall be the reference one, from the file named by
    // USE_C_DRAW_SCANLINE; every key asked about is added to that file as "N".
    static bool ShouldUseCDrawScanline(u64 key);

    GSCodeGeneratorFunctionMap<GSSetupPrimPtr>& SetupPrimMap() { return m_setup_prim_map; }
    GSCodeGeneratorFunctionMap<GSDrawScanlinePtr>& DrawScanlineMap() { return m_draw_scanline_map; }

    // Test seam: the slot every later generation gets (kCodeSlotSize when 0).
    static void SetCodeSlotSizeForTesting(size_t bytes);
    // Test seam: the reference computes the per-pixel level of detail with one rounding per step,
    // as generated code does on processors with fused multiply-add.
    static void SetFusedLevelOfDetailForTesting(bool fused);

    static void CSetupPrim(const GSVertexSW* vertices, const u16* index, const GSVertexSW& dscan,
                           GSScanlineLocalData& local);
    static void CDrawScanline(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local);
    static void CDrawScanline(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local,
                              GSScanlineSelector sel, bool depthAfterFrame = false);
    // The reference pipeline with each group's depth written after its frame, as the GS writes a
    // pixel's two words: for draws whose frame and depth share pages, drawn one pixel per call, where
    // a pixel's depth word can be its own frame word.
    static void CDrawScanlineDepthAfterFrame(int pixels, int left, int top, const GSVertexSW& scan,
                                             GSScanlineLocalData& local);
    static void CDrawEdge(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local);
    static void DrawRect(const GSVector4i& r, const GSVertexSW& v, GSScanlineLocalData& local);

private:
    GSCodeGeneratorFunctionMap<GSSetupPrimPtr> m_setup_prim_map;
    GSCodeGeneratorFunctionMap<GSDrawScanlinePtr> m_draw_scanline_map;
};

}  // namespace isa_native
