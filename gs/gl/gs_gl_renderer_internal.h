// The state of GSGLRenderer, shared by the files that implement it.
#pragma once

#include "gs/gl/gs_gl_renderer.h"

#include <chrono>
#include <cstdint>
#include <array>
#include <map>
#include <memory>
#include <tuple>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gs/gl/gl_functions.h"
#include "gs/gl/gs_gl_pages.h"
#include "gs/gs_types.h"

// Sets the renderer's phase label for a scope and restores the caller's on every way out.
class PhaseScope {
public:
    PhaseScope(const char*& phase, const char* now) : phase_(phase), saved_(phase) { phase_ = now; }
    ~PhaseScope() { phase_ = saved_; }
    PhaseScope(const PhaseScope&) = delete;
    PhaseScope& operator=(const PhaseScope&) = delete;

private:
    const char*& phase_;
    const char* saved_;
};

struct GSGLRenderer::Impl {
    Impl(uint8_t* memory, GSCpuBackend& cpuBackend) : vram(memory), cpu(cpuBackend) {}

    // Adds the elapsed steady-clock time in milliseconds to an accumulator when it goes out of scope.
    struct Timer {
        explicit Timer(double* total) : accumulator(total), start(std::chrono::steady_clock::now()) {}
        ~Timer() {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            *accumulator += std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1e6;
        }
        Timer(const Timer&) = delete;
        Timer& operator=(const Timer&) = delete;
        double* accumulator;
        std::chrono::steady_clock::time_point start;
    };

    struct ReadbackCause {
        uint64_t count = 0;
        double ms = 0.0;
    };

    // One render target: a GL texture standing for a GS buffer, fbw * 64 pixels by 1024 rows.
    struct Target {
        uint32_t fbp = 0, fbw = 0, psm = 0;
        GLuint texture = 0;
        PageSet validPages;  // the texture holds these pages' current content
        PageSet ownedPages;  // ... and only the texture does: the CPU image may be stale there
        uint64_t version = 0;
        uint64_t hostVersion = ~uint64_t{0};
        int32_t hostRowFirst = 0, hostRowLast = -1;
        GLuint readFramebuffer = 0;
        std::vector<uint32_t> hostColour;
        std::vector<float> hostDepth;
        // PSMZ32 only, one stencil byte a pixel beside the host depth: 0 where the texel still holds the
        // float the page was loaded as, so GS memory's 32 bits stand for it (a float keeps 24).
        std::vector<uint8_t> hostMarks;
    };
    // Depth targets whose texture marks in its stencil which pixels draws wrote.
    static bool marksDepth(uint32_t psm) { return psm == 0x30; }
    using TargetKey = std::tuple<uint32_t, uint32_t, uint32_t>;  // fbp, fbw, psm
    struct RecentTarget {
        TargetKey key{};
        Target* target = nullptr;
    };
    struct TouchEntry {
        Target* target = nullptr;
        PageSet pages;
        uint64_t generation = 0;
    };

    GLuint compile(GLenum type, const std::string& source);
    // Finds or creates the target of a buffer; fbw 0 counts as 1. The reference lives as long as the renderer.
    Target& target(uint32_t fbp, uint32_t fbw, uint32_t psm);
    // Records that the content of `pages` changes: drawn into `drawn`, or written by the CPU when null.
    void touch(const PageSet& pages, Target* drawn);
    GLint loc(const char* name);

    uint8_t* vram;
    GSCpuBackend& cpu;
    GLuint drawProgram = 0;
    GLuint vertexArray = 0, vertexBuffer = 0;
    PFNGLTEXTUREBARRIERPROC textureBarrier = nullptr;
    GLuint vramTexture = 0;
    GLuint writeBackProgram = 0;
    GLuint reloadProgram = 0;
    GLuint reloadVertexArray = 0;
    bool gpuDecode = true;
    std::unordered_map<std::string, GLint> uniformLocations;
    bool batchOpen = false;
    std::vector<float> vertices;
    // A point's or line's pixels as the CPU rasterizer gives them, before they join the batch.
    struct LinePixel {
        int32_t x, y;
        uint32_t rgba;  // r in the low byte
        float z;
        uint32_t fog;
        float s, t, q;
    };
    std::vector<LinePixel> linePixels;
    std::vector<float> pixelVertices;  // the pixels as GL points, where primitives are drawn box by box
    std::vector<float> quadVertices;   // the pixels as quads reading pixel records
    std::vector<uint32_t> lineRecords; // ... and those records, numbered from 0
    // The open batch's pixel records, kRecordWords (kRecordWordsTextured with TME) words each: packed
    // colour, depth (float bits), fog, the pixel's coordinate across its quad's axis, then S, T, Q (float
    // bits) and a spare word. A texture buffer of RGBA32UI texels hands them to the fragment shader.
    std::vector<uint32_t> records;
    static constexpr uint32_t kRecordWords = 4, kRecordWordsTextured = 8;
    GLuint recordBuffer = 0, recordTexture = 0;
    size_t recordLimit = 0;  // texels a batch's records may take
    const char* phase = "sync";
    uint64_t generation = 1;
    PageSet mirrorValid;
    PageSet composedStale;
    std::map<TargetKey, std::unique_ptr<Target>> targets;
    std::array<RecentTarget, 2> recentTargets{};
    std::array<TouchEntry, 2> touchCache{};
    std::array<uint32_t, 512> pageVersions{};

    // Texture and palette cache, target reload and the GS memory mirror.
    struct TexKey {
        std::array<uint64_t, 4> words{};
        bool operator==(const TexKey&) const = default;
    };
    struct TexKeyHash {
        size_t operator()(const TexKey& key) const;
    };
    // The decoded RGBA8 texture of a draw state's TEX0/TEXA as the GS would read it now.
    GLuint texture(const GSDrawState& state);
    // The 256x1 palette of a draw state's CLUT settings, for textures read from GS memory on the GPU.
    GLuint palette(const GSDrawState& state);
    // The pages a texture reads: its width within the buffer, one page row beyond its height.
    static PageSet texturePages(const GSDrawState& state);
    // Makes every page of `pages` valid in the target's texture.
    void resync(Target& target, const PageSet& pages);
    // Makes every page of `pages` current in vramTexture.
    void updateMirror(const PageSet& pages);
    std::unordered_map<TexKey, GLuint, TexKeyHash> texturesByVersion, texturesByContent, palettes;
    std::vector<GLuint> textureNames, paletteNames;
    std::array<uint8_t, 1024> lastClut{};
    std::array<uint64_t, 2> lastPaletteKey{~uint64_t{0}, ~uint64_t{0}};
    GLuint lastPalette = 0;
    std::map<GLuint, GLuint> depthFramebuffers;
    std::vector<uint32_t> decodedTexels;

    // Statistics, all restarted by TakeStats.
    uint64_t primitives = 0, drawCalls = 0, destinationReads = 0, glBlends = 0, decodes = 0, versionHits = 0,
             pageReloads = 0, fromTargets = 0, readbacks = 0, alphaFailApprox = 0, contentHits = 0,
             pagesUploaded = 0, palettesBuilt = 0, gpuPageCopies = 0;
    double readbackMs = 0, decodeMs = 0, flushMs = 0, reloadMs = 0;
    std::map<std::string, ReadbackCause> readbackCauses;

    // Natively tagged triangles: batch counts per tag for this frame and the previous one.
    std::unordered_map<uint32_t, uint32_t> nativeBatches, nativeBatchesPrev;
    uint32_t lastNativeTag = 0, lastNativeIndex = 0;
    uint64_t nativeTriangles = 0, nativeBatchTotal = 0, nativeBatchesRepeated = 0, nativeFrames = 0;

    // Drawing and coherence with GS memory: the pending batch, framebuffers, host copies of targets.
    // Every piece of GL state and every uniform one batch needs, compared byte for byte.
    struct BatchState {
        uint32_t framebuffer, colourTexture, width, depthEnabled, depthFunc, depthWrite, colourMask, mode,
            verticesPerPrimitive, decodedTexture, scissorX, scissorY, scissorWidth, scissorHeight, tme, fst, sprite,
            tfx, tcc, iip, fge, linear, texWidth, texHeight, wrapS, wrapT, minU, maxU, minV, maxV, fogR, fogG, fogB,
            ate, atst, aref, afail, abe, csel, fix, fba, accurate, ct24, pabe, date, datm, blendA, blendB, blendD,
            glBlend, fbmsk, colclamp;
        float zScale;
        uint32_t texMode, tbp, tbw, tpsm, ta0, ta1, aem, paletteTexture;
        // How pixels failing the alpha test are drawn (kAlpha*), and for two passes what the failing ones
        // write: the colour mask's bits and kFailDepth.
        uint32_t alphaSplit, failMask;
        uint32_t depthMarks;  // the depth target marks drawn pixels in its stencil (marksDepth)
        // Points and lines drawn as quads whose fragments take their values from pixel records: the
        // record stride in texels (1, or 2 with TME), 0 for every other batch.
        uint32_t recordStride;
    };
    static constexpr uint32_t kAlphaDiscardFailing = 0, kAlphaKeepFailing = 1, kAlphaTwoPasses = 2;
    static constexpr uint32_t kFailDepth = 16;
    struct AsyncReadback {
        Target* target = nullptr;
        PageSet pages;
        int32_t rowFirst = 0, rowLast = -1;
        GLuint buffer = 0;
        GLsync fence = nullptr;
        bool pending = false;
    };
    void draw(const GSPrimitiveBatch& batch);
    void flush();
    // Whether GL's blending unit can compute the GS equation of row min(A,2)*9 + min(B,2)*3 + min(D,2).
    static bool glCanBlend(uint32_t row);
    // The framebuffer of a colour texture and a depth texture (0: none), made on first use.
    GLuint framebufferFor(GLuint colour, GLuint depth, bool depthStencil = false);
    void writePages(Target& t, uint8_t* image, const PageSet& pages);
    void readback(Target& t, int32_t rowFirst, int32_t rowLast);
    // GS memory with the pages among `pages` that targets other than `except` own written in.
    uint8_t* composed(const PageSet& pages, const Target* except);
    bool syncAsync(const PageSet& pages);
    void writeColourPages(const Target& t, uint8_t* image, const PageSet& pages, const uint32_t* pixels,
                          int32_t rowFirst, int32_t rowLast);
    // The PSMCT32/24 page-table walk and the per-pixel swizzle that writeColourPages chooses between.
    void writeColourPagesFast(const Target& t, uint8_t* image, const PageSet& pages, const uint32_t* pixels,
                              int32_t rowFirst, int32_t rowLast);
    void writeColourPagesSlow(const Target& t, uint8_t* image, const PageSet& pages, const uint32_t* pixels,
                              int32_t rowFirst, int32_t rowLast);
    BatchState batch{};
    // The open batch draws into a 16-bit target (follows from its colour texture).
    bool batchQuantize = false;
    uint64_t flushes = 0;
    std::map<std::pair<GLuint, GLuint>, GLuint> framebuffers;
    std::vector<uint8_t> composedImage;
    PageSet composedFromTargets;
    std::array<AsyncReadback, 2> asyncReadbacks{};
    int asyncSlot = 0;
};
