// GIF intake and the register model: decode of every field, PACKED/REGLIST/IMAGE parsing, SIGNAL,
// FINISH and LABEL, and the two native fast paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/gs/gs_rig.h"

namespace {

using gs_test::GifPacket;
using gs_test::GsRig;
using gs_test::floatBits;
using gs_test::xyz;

TEST(GsRegisterDecode, FieldsAreMaskedToTheirWidths) {
    using Snap = GSDebugSnapshot;
    struct Case {
        const char* name;
        uint8_t reg;
        uint64_t value;
        uint64_t (*read)(const Snap&);
        uint64_t expected;
    };
    const Case cases[] = {
        {"FRAME_1 FBP", 0x4C, ~0ull, [](const Snap& s) -> uint64_t { return s.contexts[0].frame.FBP; }, 0x1FF},
        {"FRAME_2 FBW", 0x4D, ~0ull, [](const Snap& s) -> uint64_t { return s.contexts[1].frame.FBW; }, 0x3F},
        {"FRAME_1 PSM", 0x4C, 0x3F000000ull | 0xC0000000ull,
         [](const Snap& s) -> uint64_t { return s.contexts[0].frame.PSM; }, 0x3F},
        {"FRAME_1 FBMSK", 0x4C, 0xDEADBEEF00000000ull,
         [](const Snap& s) -> uint64_t { return s.contexts[0].frame.FBMSK; }, 0xDEADBEEF},
        {"ZBUF_1 PSM 2", 0x4E, 0x02000000ull, [](const Snap& s) -> uint64_t { return s.contexts[0].ZPSM; }, 0x32},
        {"ZBUF_2 ZMSK", 0x4F, ~0ull, [](const Snap& s) -> uint64_t { return s.contexts[1].ZMSK; }, 1},
        {"ZBUF_2 ZBP", 0x4F, ~0ull, [](const Snap& s) -> uint64_t { return s.contexts[1].ZBP; }, 0x1FF},
        {"SCISSOR_1 SCAY1", 0x40, ~0ull, [](const Snap& s) -> uint64_t { return s.contexts[0].SCAY1; }, 0x7FF},
        {"SCISSOR_2 SCAX1", 0x41, 0x0000000001230000ull,
         [](const Snap& s) -> uint64_t { return s.contexts[1].SCAX1; }, 0x123},
        {"XYOFFSET_1 OFY", 0x18, 0x12345678ABCDull << 16,
         [](const Snap& s) -> uint64_t { return s.contexts[0].OFY; }, 0x5678},
        {"TEX0_1 TBP0", 0x06, ~0ull, [](const Snap& s) -> uint64_t { return s.contexts[0].tex0.TBP0; }, 0x3FFF},
        {"TEX0_1 TW", 0x06, ~0ull, [](const Snap& s) -> uint64_t { return s.contexts[0].tex0.TW; }, 15},
        {"TEX0_1 CLD", 0x06, ~0ull, [](const Snap& s) -> uint64_t { return s.contexts[0].tex0.CLD; }, 7},
        {"TEX0_2 CSA", 0x07, ~0ull, [](const Snap& s) -> uint64_t { return s.contexts[1].tex0.CSA; }, 0x1F},
        {"TEXCLUT COV", 0x1C, ~0ull, [](const Snap& s) -> uint64_t { return s.texclut.COV; }, 0x3FF},
        {"TEXA AEM", 0x3B, 0x8000ull, [](const Snap& s) -> uint64_t { return s.AEM; }, 1},
        {"TEXA TA1", 0x3B, 0x000000AB00000000ull, [](const Snap& s) -> uint64_t { return s.TA1; }, 0xAB},
        {"BITBLTBUF DBP", 0x50, ~0ull, [](const Snap& s) -> uint64_t { return s.transfer.DBP; }, 0x3FFF},
        {"BITBLTBUF DPSM", 0x50, ~0ull, [](const Snap& s) -> uint64_t { return s.transfer.DPSM; }, 0x3F},
        {"TRXPOS DIR", 0x51, ~0ull, [](const Snap& s) -> uint64_t { return s.transfer.DIR; }, 3},
        {"TRXPOS DSAY", 0x51, ~0ull, [](const Snap& s) -> uint64_t { return s.transfer.DSAY; }, 0x7FF},
        {"TRXREG RRH", 0x52, ~0ull, [](const Snap& s) -> uint64_t { return s.transfer.RRH; }, 0xFFF},
        {"TRXDIR XDIR", 0x53, ~0ull, [](const Snap& s) -> uint64_t { return s.transfer.XDIR; }, 3},
        {"CLAMP_2 raw", 0x09, 0x123456789ull, [](const Snap& s) -> uint64_t { return s.contexts[1].CLAMP; },
         0x123456789ull},
        {"COLCLAMP raw", 0x46, 0xFFull, [](const Snap& s) -> uint64_t { return s.COLCLAMP; }, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GsRig rig;
        rig.gs.writeRegister(c.reg, c.value);
        EXPECT_EQ(c.read(rig.gs.getDebugSnapshot()), c.expected);
    }
}

TEST(GsRegisterDecode, ResetValuesAndPrivilegedWrites) {
    GsRig rig;
    const GSDebugSnapshot s = rig.gs.getDebugSnapshot();
    EXPECT_EQ(s.contexts[0].frame.FBW, 10u);
    EXPECT_EQ(s.contexts[1].SCAX1, 639u);
    EXPECT_EQ(s.contexts[1].SCAY1, 447u);
    EXPECT_EQ(s.transfer.XDIR, 3u);
    rig.gs.writeRegister(0x59, 0x1111);
    rig.gs.writeRegister(0x5C, 0x2222);
    rig.gs.writeRegister(0x5F, 0x3333);
    EXPECT_EQ(rig.regs.DISPFB1, 0x1111u);
    EXPECT_EQ(rig.regs.DISPLAY2, 0x2222u);
    EXPECT_EQ(rig.regs.BGCOLOR, 0x3333u);
    // TEX0 and TEX2 always reach LoadClut; TEX2 changes only the palette fields and PSM.
    rig.gs.writeRegister(0x06, 0x0000000400000005ull | (uint64_t{0xA} << 26));
    rig.gs.writeRegister(0x16, uint64_t{0x13} << 20);
    ASSERT_EQ(rig.backend->cluts.size(), 2u);
    EXPECT_EQ(rig.backend->cluts[1].TBP0, 5u);
    EXPECT_EQ(rig.backend->cluts[1].TW, 0xAu);
    EXPECT_EQ(rig.backend->cluts[1].PSM, 0x13u);
}

// The batch submitted by one RGBAQ/STQ set-up and a point.
GSPrimitiveBatch pointAfter(GsRig& rig, const GifPacket& setup) {
    rig.gs.writeRegister(0x00, 0);  // points
    rig.send(setup);
    rig.gs.writeRegister(0x05, xyz(16, 16));
    EXPECT_FALSE(rig.backend->batches.empty());
    return rig.backend->batches.empty() ? GSPrimitiveBatch{} : rig.backend->batches.back();
}

TEST(GsPacked, QRulesAndFloatSanitising) {
    struct Case {
        const char* name;
        uint32_t q;
        uint32_t expected;
    };
    const Case cases[] = {
        {"zero", 0, floatBits(1.0f)},
        {"plus infinity", 0x7F800000u, 0x7F7FFFFFu},
        {"negative NaN", 0xFFC00001u, 0xFF7FFFFFu},
        {"ordinary", floatBits(0.5f), floatBits(0.5f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GsRig rig;
        // A+D RGBAQ: the register form.
        GifPacket rgbaq;
        rgbaq.ad({{0x01, uint64_t{c.q} << 32 | 0x44332211u}});
        const GSPrimitiveBatch viaRegister = pointAfter(rig, rgbaq);
        EXPECT_EQ(floatBits(viaRegister.vertices[0].q), c.expected);
        EXPECT_EQ(viaRegister.vertices[0].r, 0x11);
        EXPECT_EQ(viaRegister.vertices[0].a, 0x44);
        // PACKED STQ followed by a PACKED RGBA in the same tag: RGBA leaves Q alone.
        GifPacket stq;
        stq.tag(1, 0, 3, 0x512);  // STQ, RGBA, XYZ2
        stq.qword(uint64_t{floatBits(2.0f)} | uint64_t{0x7F800000u} << 32, c.q);
        stq.qword(0x000000AA000000BBull, 0x000000DD000000CCull);
        stq.qword(0x0000001000000010ull, 0);
        rig.send(stq);
        const GSPrimitiveBatch& packed = rig.backend->batches.back();
        EXPECT_EQ(floatBits(packed.vertices[0].q), c.expected);
        EXPECT_EQ(floatBits(packed.vertices[0].s), floatBits(2.0f));
        EXPECT_EQ(floatBits(packed.vertices[0].t), 0x7F7FFFFFu);
        EXPECT_EQ(packed.vertices[0].r, 0xBB);
        EXPECT_EQ(packed.vertices[0].g, 0xAA);
        EXPECT_EQ(packed.vertices[0].b, 0xCC);
        EXPECT_EQ(packed.vertices[0].a, 0xDD);
    }
}

// Q of PACKED STQ waits in a latch that only the next PACKED RGBA item carries into RGBAQ; a GIF tag
// resets the latch to 1.0 and leaves RGBAQ's Q alone. Each packet draws one point through both PACKED
// intakes. Items: Q A+D RGBAQ (Q 2.0, or 3.0 when it follows an STQ), S A+D ST, r PACKED RGBA, s PACKED
// STQ (Q 0.25, or 0.5 in the first tag), x PACKED XYZ2, | a new tag.
TEST(GsPacked, QReachesRgbaqOnlyThroughPackedRgba) {
    struct Case {
        const char* items;
        float q;
    };
    const Case cases[] = {
        {"srx", 0.5f},      // the common order: STQ, RGBA, XYZ2
        {"Q|Sx", 2.0f},     // A+D Q stays for ST and XYZ2 of the next tag
        {"Q|sx", 2.0f},     // STQ without RGBA keeps the old Q
        {"Q|rsx", 1.0f},    // RGBA before STQ carries the tag's 1.0
        {"s|rx", 1.0f},     // a new tag drops the latched Q
        {"s|x", 1.0f},      // STQ in its own tag never reaches RGBAQ
        {"sQx", 3.0f},      // A+D RGBAQ after STQ sets Q directly
        {"Qsx|rx", 1.0f},   // the second point: the second tag's latch
    };
    for (const Case& c : cases) {
        for (const bool native : {false, true}) {
            SCOPED_TRACE(std::string(c.items) + (native ? " (native)" : ""));
            GsRig rig;
            rig.gs.writeRegister(0x00, 0);  // points
            GifPacket p;
            const std::string items = c.items;
            bool firstTag = true, afterStq = false;
            for (std::size_t i = 0; i < items.size();) {
                const std::size_t end = std::min(items.find('|', i), items.size());
                uint64_t regs = 0;
                for (std::size_t k = i; k < end; ++k) {
                    const char it = items[k];
                    const uint64_t d = it == 'r' ? 0x1 : it == 's' ? 0x2 : it == 'x' ? 0x5 : 0xE;
                    regs |= d << (4 * (k - i));
                }
                p.tag(1, 0, static_cast<uint32_t>(end - i), regs);
                for (std::size_t k = i; k < end; ++k) {
                    switch (items[k]) {
                        case 'Q': p.qword(uint64_t{floatBits(afterStq ? 3.0f : 2.0f)} << 32 | 0x80808080u, 0x01); break;
                        case 'S': p.qword(uint64_t{floatBits(0.5f)} << 32 | floatBits(0.5f), 0x02); break;
                        case 'r': p.qword(0x0000004000000040ull, 0x0000008000000040ull); break;
                        case 's':
                            p.qword(uint64_t{floatBits(1.0f)} << 32 | floatBits(1.0f),
                                    floatBits(firstTag ? 0.5f : 0.25f));
                            afterStq = true;
                            break;
                        default: p.qword(0x0000001000000010ull, 0); break;
                    }
                }
                firstTag = false;
                i = end + 1;
            }
            if (native) {
                ASSERT_TRUE(rig.gs.processNativePackedGIFPacket(p.data(), p.size()));
            } else {
                rig.send(p);
            }
            ASSERT_FALSE(rig.backend->batches.empty());
            EXPECT_EQ(rig.backend->batches.back().vertices[0].q, c.q);
        }
    }
}

TEST(GsPacked, XyzFormsAndAdc) {
    GsRig rig;
    rig.gs.writeRegister(0x00, 0);
    GifPacket p;
    p.tag(4, 0, 1, 0x4);
    // XYZF2: X, Y, Z in hi bits 4-27, F in hi bits 36-43.
    p.qword(0x0000002000000010ull, (uint64_t{0xAB} << 36) | (uint64_t{0x123456} << 4));
    p.qword(0x0000002000000010ull, (1ull << 47));  // ADC: no drawing
    p.qword(0x0000002000000010ull, 0);
    p.qword(0x0000002000000010ull, 0);
    rig.send(p);
    ASSERT_EQ(rig.backend->batches.size(), 3u);
    const GSBatchVertex& v = rig.backend->batches[0].vertices[0];
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(v.z, 0x123456);
    EXPECT_EQ(v.fog, 0xAB);
    // PACKED XYZ2 carries Z through single precision.
    GifPacket q;
    q.tag(1, 0, 1, 0x5).qword(0x0000002000000010ull, 0xFFFFFFFFull);
    rig.send(q);
    EXPECT_EQ(rig.backend->batches.back().vertices[0].z, 4294967296.0);
    // A+D XYZ2 keeps all 32 bits.
    rig.gs.writeRegister(0x05, xyz(16, 32, 0xFFFFFFFFu));
    EXPECT_EQ(rig.backend->batches.back().vertices[0].z, 4294967295.0);
}

TEST(GsReglist, PaddingAndNregZero) {
    {
        GsRig rig;
        rig.gs.writeRegister(0x00, 0);
        GifPacket p;
        p.tag(1, 1, 3, 0x501);  // RGBAQ, NOP-ish (0), XYZ2 -> three 8-byte values, then 8 padding bytes
        p.u64(0x00000000000000EEull).u64(0).u64(xyz(16, 16));
        p.u64(0xFFFFFFFFFFFFFFFFull);  // padding: must not be read as a tag
        p.ad({{0x05, xyz(32, 32)}});
        rig.send(p);
        ASSERT_EQ(rig.backend->batches.size(), 2u);
        EXPECT_EQ(rig.backend->batches[0].vertices[0].r, 0xEE);
        EXPECT_EQ(rig.backend->batches[1].vertices[0].x, 2.0f);
    }
    {
        GsRig rig;
        rig.gs.writeRegister(0x00, 0);
        GifPacket p;
        p.tag(1, 1, 2, 0x51);  // even count: no padding
        p.u64(0x22).u64(xyz(16, 16));
        p.ad({{0x05, xyz(48, 48)}});
        rig.send(p);
        ASSERT_EQ(rig.backend->batches.size(), 2u);
        EXPECT_EQ(rig.backend->batches[1].vertices[0].x, 3.0f);
    }
    {
        // NREG 0 means 16 descriptors: sixteen XYZ2 values draw sixteen points.
        GsRig rig;
        rig.gs.writeRegister(0x00, 0);
        GifPacket p;
        p.tag(1, 1, 0, 0x5555555555555555ull);
        for (int i = 0; i < 16; ++i) p.u64(xyz(16 * i, 0));
        rig.send(p);
        EXPECT_EQ(rig.backend->batches.size(), 16u);
    }
}

TEST(GsPacked, TruncatedItemsEndThePacket) {
    GsRig rig;
    rig.gs.writeRegister(0x00, 0);
    GifPacket p;
    p.tag(3, 0, 1, 0x5);
    p.qword(0x0000001000000010ull, 0);
    p.qword(0x0000002000000020ull, 0);  // the third item is missing
    rig.send(p);
    EXPECT_EQ(rig.backend->batches.size(), 2u);
}

std::vector<uint8_t> imagePacketBytes(uint32_t qwords, uint8_t seed) {
    GifPacket p;
    p.tag(qwords, 2, 0, 0);
    for (uint32_t i = 0; i < qwords * 16; ++i) p.bytes.push_back(static_cast<uint8_t>(seed + i * 7));
    return p.bytes;
}

TEST(GsImage, DataCutAtEveryQuadwordArrivesWhole) {
    const std::vector<uint8_t> whole = imagePacketBytes(6, 3);
    GsRig reference;
    reference.gs.processGIFPacket(whole.data(), static_cast<uint32_t>(whole.size()), 3);
    ASSERT_EQ(reference.backend->uploaded.size(), 96u);
    for (uint32_t cut = 16; cut < whole.size(); cut += 16) {
        SCOPED_TRACE(cut);
        GsRig rig;
        rig.gs.processGIFPacket(whole.data(), cut, 3);
        // A path-1 packet in between is parsed as its own: it draws a point, it is not pixels.
        GifPacket other;
        other.ad({{0x00, 0}, {0x05, xyz(16, 16)}});
        rig.send(other, 1);
        rig.gs.processGIFPacket(whole.data() + cut, static_cast<uint32_t>(whole.size() - cut), 3);
        EXPECT_EQ(rig.backend->uploaded, reference.backend->uploaded);
        EXPECT_EQ(rig.backend->batches.size(), 1u);
    }
}

TEST(GsImage, RemainderIsDeliveredBeforeTheNextTags) {
    GsRig rig;
    std::vector<uint8_t> first = imagePacketBytes(2, 0);
    first.resize(32);  // tag + one quadword of two
    rig.gs.processGIFPacket(first.data(), 32, 3);
    GifPacket next;
    next.qword(0x1111111111111111ull, 0x2222222222222222ull);  // the owed quadword
    next.ad({{0x00, 0}, {0x05, xyz(16, 16)}});
    rig.send(next, 3);
    EXPECT_EQ(rig.backend->uploaded.size(), 32u);
    EXPECT_EQ(rig.backend->uploaded[16], 0x11);
    EXPECT_EQ(rig.backend->batches.size(), 1u);
}

TEST(GsCsr, SignalFinishLabel) {
    GsRig rig;
    rig.regs.SIGLBLID = 0xAAAAAAAA55555555ull;
    const uint32_t before = g_gsCsrEventCount.load();
    rig.gs.writeRegister(0x60, 0x12345678);  // IDMSK 0: SIGID unchanged
    EXPECT_EQ(rig.regs.SIGLBLID, 0xAAAAAAAA55555555ull);
    EXPECT_EQ(rig.regs.CSR.load() & 1u, 1u);
    EXPECT_EQ(g_gsCsrEventCount.load(), before + 1);
    rig.gs.writeRegister(0x60, 0x0000FFFF00001234ull);
    EXPECT_EQ(rig.regs.SIGLBLID, 0xAAAAAAAA55551234ull);
    rig.gs.writeRegister(0x62, 0xFFFF0000ABCD0000ull);  // LABEL: high word only, no event
    EXPECT_EQ(rig.regs.SIGLBLID, 0xABCDAAAA55551234ull);
    EXPECT_EQ(g_gsCsrEventCount.load(), before + 2);
    rig.backend->calls.clear();
    rig.gs.writeRegister(0x61, 0);
    EXPECT_EQ(rig.regs.CSR.load() & 2u, 2u);
    EXPECT_EQ(g_gsCsrEventCount.load(), before + 3);
    EXPECT_EQ(rig.backend->calls, (std::vector<std::string>{"Flush", "Sync0"}));
}

TEST(GsNative, PackedPathValidatesTheWholeBuffer) {
    GsRig rig;
    rig.gs.writeRegister(0x00, 0);
    GifPacket good;
    good.tag(2, 0, 1, 0x5).qword(0x0000001000000010ull, 0).qword(0x0000002000000020ull, 0);
    EXPECT_TRUE(rig.gs.processNativePackedGIFPacket(good.data(), good.size()));
    EXPECT_EQ(rig.backend->batches.size(), 2u);
    GifPacket shortBy1 = good;
    shortBy1.bytes.resize(shortBy1.bytes.size() - 16);
    EXPECT_FALSE(rig.gs.processNativePackedGIFPacket(shortBy1.data(), shortBy1.size()));
    GifPacket image;
    image.tag(1, 2, 0, 0).qword(0, 0);
    EXPECT_FALSE(rig.gs.processNativePackedGIFPacket(image.data(), image.size()));
    EXPECT_EQ(rig.backend->batches.size(), 2u) << "nothing written by a refused buffer";
}

GifPacket imageUpload(uint32_t qwords) {
    GifPacket p;
    p.ad({{0x50, 0x000A000000000000ull}, {0x51, 0}, {0x52, (uint64_t{4} << 32) | 4}, {0x53, 0}});
    p.tag(qwords, 2, 0, 0);
    for (uint32_t i = 0; i < qwords; ++i) p.qword(i, i);
    return p;
}

TEST(GsNative, ImageUploadShapeAndTrailingData) {
    GsRig rig;
    const GifPacket exact = imageUpload(4);
    EXPECT_TRUE(rig.gs.tryProcessNativeImageUploadPacket(exact.data(), exact.size()));
    ASSERT_EQ(rig.backend->transfers.size(), 1u);
    EXPECT_EQ(rig.backend->transfers[0].DBW, 10u);
    EXPECT_EQ(rig.backend->uploaded.size(), 64u);
    GifPacket trailing = imageUpload(4);
    trailing.qword(0, 0);
    EXPECT_FALSE(rig.gs.tryProcessNativeImageUploadPacket(trailing.data(), trailing.size()));
    // Normal parsing takes it: the same transfer, the same pixels, and an empty tag after them.
    rig.send(trailing);
    EXPECT_EQ(rig.backend->transfers.size(), 2u);
    EXPECT_EQ(rig.backend->uploaded.size(), 128u);
}

TEST(GsIntake, RawBackendTakesPacketsUndecoded) {
    struct RawBackend : gs_test::LoggingBackend {
        bool UsesRawCommands() const override { return true; }
        void ProcessGIF(uint32_t path, const uint8_t*, uint32_t bytes) override {
            calls.push_back("ProcessGIF" + std::to_string(path) + ":" + std::to_string(bytes));
        }
        void WriteRegisterRaw(uint8_t reg, uint64_t) override { calls.push_back("Raw" + std::to_string(reg)); }
    };
    GsRig rig;
    auto owned = std::make_unique<RawBackend>();
    RawBackend* raw = owned.get();
    rig.gs.setRasterBackend(std::move(owned));
    raw->calls.clear();
    GifPacket p;
    p.ad({{0x00, 0}, {0x05, xyz(16, 16)}});
    p.bytes.resize(p.bytes.size() + 4);  // not a multiple of 16
    rig.gs.processGIFPacket(p.data(), p.size(), 9);
    rig.gs.writeRegister(0x4C, 1);
    EXPECT_EQ(raw->calls, (std::vector<std::string>{"ProcessGIF3:48", "Raw76"}));
    EXPECT_TRUE(raw->batches.empty());
    EXPECT_FALSE(rig.gs.clearFramebufferContext(0, 0));
}

}  // namespace
