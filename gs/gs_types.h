// The plain records that cross the seam between the GS front end and its drawing backends. Their byte
// layouts are fixed: the GSR1 capture stores several of them exactly as they lie in memory, so every
// offset below is checked at compile time and producers zero-fill a record before they fill it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

enum class GifPathId : uint8_t {
    Path1 = 1,  // VU1 XGKICK
    Path2 = 2,  // VIF1 DIRECT/DIRECTHL
    Path3 = 3,  // GIF DMA, and packets whose path is not known
};

// Why the front end asks a backend to finish its queued work. Value 1 is never issued.
enum class GSSyncReason : uint8_t {
    Finish = 0,
    Present = 2,
    Readback = 3,
    Reset = 4,
};

struct GSFrameReg {
    uint32_t FBP;
    uint32_t FBW;
    uint8_t PSM;
    uint8_t pad0[3];
    uint32_t FBMSK;
};

struct GSTex0Reg {
    uint32_t TBP0;
    uint8_t TBW;
    uint8_t PSM;
    uint8_t TW;
    uint8_t TH;
    uint8_t TCC;
    uint8_t TFX;
    uint8_t pad0[2];
    uint32_t CBP;
    uint8_t CPSM;
    uint8_t CSM;
    uint8_t CSA;
    uint8_t CLD;
};

struct GSTexClutReg {
    uint8_t CBW;
    uint8_t COU;
    uint16_t COV;
};

struct GSContext {
    GSFrameReg frame;
    uint16_t SCAX0, SCAX1, SCAY0, SCAY1;
    GSTex0Reg tex0;
    uint16_t OFX, OFY;
    uint32_t ZBP;
    uint8_t ZPSM;  // the 4-bit field ORed with 0x30
    uint8_t ZMSK;
    uint8_t pad0[2];
    uint64_t TEX1;
    uint64_t MIPTBP1;
    uint64_t MIPTBP2;
    uint64_t CLAMP;
    uint64_t ALPHA;
    uint64_t TEST;
    uint64_t FBA;
};

struct GSPrimAttributes {
    uint8_t PRIM;  // primitive type 0..7
    uint8_t IIP, TME, FGE, ABE, AA1, FST, CTXT, FIX;
};

struct GSBatchVertex {
    float x, y;  // pixels, offset not yet removed
    double z;
    uint8_t r, g, b, a;
    float q;
    float s, t;
    uint16_t u, v;
    uint8_t fog;
    uint8_t nativeIndex;
    uint8_t pad0[2];
    uint32_t nativeTag;
    float exactX, exactY, exactZ;
};

struct GSDrawState {
    GSContext ctx;
    GSPrimAttributes prim;
    uint8_t TA0, AEM, TA1;
    GSTexClutReg texclut;
    uint8_t PABE;
    uint8_t pad0[7];
    uint64_t SCANMSK;
    uint64_t DIMX;
    uint64_t DTHE;
    uint64_t COLCLAMP;
    uint8_t FCR, FCG, FCB;
    uint8_t pad1;
    uint16_t textureWidth;
    uint16_t textureHeight;
    uint8_t linearFilter;
    uint8_t pad2[7];
};

struct GSPrimitiveBatch {
    GSBatchVertex vertices[3];
    uint8_t vertexCount;
    uint8_t pad0[7];
    GSDrawState state;
};

struct GSTransferCommand {
    uint32_t SBP;
    uint8_t SBW, SPSM;
    uint8_t pad0[2];
    uint32_t DBP;
    uint8_t DBW, DPSM;
    uint8_t pad1[2];
    uint16_t SSAX, SSAY, DSAX, DSAY;
    uint8_t DIR;
    uint8_t pad2;
    uint16_t RRW, RRH;
    uint8_t pad3[2];
    uint32_t XDIR;  // 0 host to local, 1 local to host, 2 local to local, 3 none
};

struct GSTransferSnapshot {
    uint32_t x, y;
    uint32_t totalPixels;
    uint32_t donePixels;
    uint32_t direction;  // coded like XDIR; 3 when no transfer is active
    uint8_t pad0[4];
    uint64_t pendingBytes;
};

struct GSPresentationRequest {
    uint64_t PMODE;
    uint64_t SMODE2;
    uint64_t DISPFB1;
    uint64_t DISPLAY1;
    uint64_t DISPFB2;
    uint64_t DISPLAY2;
    uint64_t BGCOLOR;
    uint64_t vsyncCount;
    uint32_t FIELD;
    GSFrameReg frame1;
    GSFrameReg frame2;
    GSFrameReg preferredSource;  // FBP holds a texture base pointer in 64-word blocks
    uint32_t preferredDisplayFbp;
    uint8_t preferredValid;
    uint8_t pad0[7];
};

struct GSPresentedFrame {
    std::vector<uint8_t> pixels;  // RGBA rows, packed or at a 2560-byte stride
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t displayFbp = 0;
    uint32_t sourceFbp = 0;
    bool preferredSource = false;
};

// A native VU1 handler's announcement of the vertices of its next kick (exact screen positions).
struct GSNativeKickRecord {
    uint32_t tag;
    uint32_t count;  // at most 64
    uint32_t next;
    uint16_t expectedX[64];
    uint16_t expectedY[64];
    float exactX[64];
    float exactY[64];
    float exactZ[64];
    uint16_t qwOffset[64];
};

// Set by a native VU1 handler while its kick is processed on that thread. Constant-initialised, so that
// other units reach it directly instead of through a thread-local wrapper call.
extern constinit thread_local GSNativeKickRecord* g_gsNativeKick;

#define KIVO_GS_LAYOUT(type, size) \
    static_assert(sizeof(type) == (size) && std::is_trivially_copyable_v<type>, #type " layout")
KIVO_GS_LAYOUT(GSFrameReg, 16);
KIVO_GS_LAYOUT(GSTex0Reg, 20);
KIVO_GS_LAYOUT(GSTexClutReg, 4);
KIVO_GS_LAYOUT(GSContext, 112);
KIVO_GS_LAYOUT(GSPrimAttributes, 9);
KIVO_GS_LAYOUT(GSBatchVertex, 56);
KIVO_GS_LAYOUT(GSDrawState, 184);
KIVO_GS_LAYOUT(GSPrimitiveBatch, 360);
KIVO_GS_LAYOUT(GSTransferCommand, 36);
KIVO_GS_LAYOUT(GSTransferSnapshot, 32);
KIVO_GS_LAYOUT(GSPresentationRequest, 128);
#undef KIVO_GS_LAYOUT

static_assert(offsetof(GSFrameReg, FBMSK) == 12);
static_assert(offsetof(GSTex0Reg, CBP) == 12 && offsetof(GSTex0Reg, CLD) == 19);
static_assert(offsetof(GSTexClutReg, COV) == 2);
static_assert(offsetof(GSContext, SCAX0) == 16 && offsetof(GSContext, tex0) == 24 && offsetof(GSContext, OFX) == 44);
static_assert(offsetof(GSContext, ZBP) == 48 && offsetof(GSContext, ZPSM) == 52 && offsetof(GSContext, ZMSK) == 53);
static_assert(offsetof(GSContext, TEX1) == 56 && offsetof(GSContext, FBA) == 104);
static_assert(offsetof(GSBatchVertex, z) == 8 && offsetof(GSBatchVertex, r) == 16 && offsetof(GSBatchVertex, q) == 20);
static_assert(offsetof(GSBatchVertex, u) == 32 && offsetof(GSBatchVertex, fog) == 36);
static_assert(offsetof(GSBatchVertex, nativeTag) == 40 && offsetof(GSBatchVertex, exactX) == 44);
static_assert(offsetof(GSDrawState, prim) == 112 && offsetof(GSDrawState, TA0) == 121);
static_assert(offsetof(GSDrawState, texclut) == 124 && offsetof(GSDrawState, PABE) == 128);
static_assert(offsetof(GSDrawState, SCANMSK) == 136 && offsetof(GSDrawState, COLCLAMP) == 160);
static_assert(offsetof(GSDrawState, FCR) == 168 && offsetof(GSDrawState, textureWidth) == 172);
static_assert(offsetof(GSDrawState, linearFilter) == 176);
static_assert(offsetof(GSPrimitiveBatch, vertexCount) == 168 && offsetof(GSPrimitiveBatch, state) == 176);
static_assert(offsetof(GSTransferCommand, DBP) == 8 && offsetof(GSTransferCommand, SSAX) == 16);
static_assert(offsetof(GSTransferCommand, DIR) == 24 && offsetof(GSTransferCommand, RRW) == 26);
static_assert(offsetof(GSTransferCommand, XDIR) == 32);
static_assert(offsetof(GSTransferSnapshot, direction) == 16 && offsetof(GSTransferSnapshot, pendingBytes) == 24);
static_assert(offsetof(GSPresentationRequest, vsyncCount) == 56 && offsetof(GSPresentationRequest, FIELD) == 64);
static_assert(offsetof(GSPresentationRequest, frame1) == 68 && offsetof(GSPresentationRequest, frame2) == 84);
static_assert(offsetof(GSPresentationRequest, preferredSource) == 100);
static_assert(offsetof(GSPresentationRequest, preferredDisplayFbp) == 116);
static_assert(offsetof(GSPresentationRequest, preferredValid) == 120);
