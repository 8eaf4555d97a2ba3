// The GSR1 recorder and the raw command dump, read back by the Python tools: tools/gsr1 for the
// recording, a small struct reader for the raw file, and jq for the tags.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gs/gs_raw_dump.h"
#include "gs/gs_recording_backend.h"
#include "tests/gs/gs_rig.h"
#include "tests/testkit/png_file.h"
#include "vu/vu1_stats.h"
#include "vu/vu_globals.h"

namespace {

namespace fs = std::filesystem;
using gs_test::GifPacket;
using gs_test::xyz;

// Every field holds 1 + its offset inside the innermost record, so the reader's field names can be
// checked against the documented offsets.
#define SET(rec, type, field) (rec).field = static_cast<decltype((rec).field)>(offsetof(type, field) + 1)

// The added 1 keeps the field at offset 0 from being zero, since zero is also what a
// value-initialized struct holds in a field that nobody set. Every frame filled here carries the
// same values wherever it is nested, because the offsets count from the frame itself.
void fillFrame(GSFrameReg& f) {
    SET(f, GSFrameReg, FBP);
    SET(f, GSFrameReg, FBW);
    SET(f, GSFrameReg, PSM);
    SET(f, GSFrameReg, FBMSK);
}

void fillTex0(GSTex0Reg& t) {
    SET(t, GSTex0Reg, TBP0); SET(t, GSTex0Reg, TBW); SET(t, GSTex0Reg, PSM); SET(t, GSTex0Reg, TW);
    SET(t, GSTex0Reg, TH); SET(t, GSTex0Reg, TCC); SET(t, GSTex0Reg, TFX); SET(t, GSTex0Reg, CBP);
    SET(t, GSTex0Reg, CPSM); SET(t, GSTex0Reg, CSM); SET(t, GSTex0Reg, CSA); SET(t, GSTex0Reg, CLD);
}

// The nested frame and tex0 restart their offsets at their own beginning, while the remaining
// fields count from the start of GSContext. The reader check has to follow the same split.
void fillContext(GSContext& c) {
    fillFrame(c.frame);
    fillTex0(c.tex0);
    SET(c, GSContext, SCAX0); SET(c, GSContext, SCAX1); SET(c, GSContext, SCAY0); SET(c, GSContext, SCAY1);
    SET(c, GSContext, OFX); SET(c, GSContext, OFY); SET(c, GSContext, ZBP); SET(c, GSContext, ZPSM);
    SET(c, GSContext, ZMSK); SET(c, GSContext, TEX1); SET(c, GSContext, MIPTBP1); SET(c, GSContext, MIPTBP2);
    SET(c, GSContext, CLAMP); SET(c, GSContext, ALPHA); SET(c, GSContext, TEST); SET(c, GSContext, FBA);
}

GSPrimitiveBatch filledBatch() {
    GSPrimitiveBatch b{};
    // Offsets restart with each vertex, so all vertices hold equal values. A reader that steps by
    // a wrong vertex size would see shifted numbers from the second vertex on.
    for (GSBatchVertex& v : b.vertices) {
        SET(v, GSBatchVertex, x); SET(v, GSBatchVertex, y); SET(v, GSBatchVertex, z); SET(v, GSBatchVertex, r);
        SET(v, GSBatchVertex, g); SET(v, GSBatchVertex, b); SET(v, GSBatchVertex, a); SET(v, GSBatchVertex, q);
        SET(v, GSBatchVertex, s); SET(v, GSBatchVertex, t); SET(v, GSBatchVertex, u); SET(v, GSBatchVertex, v);
        SET(v, GSBatchVertex, fog); SET(v, GSBatchVertex, nativeIndex); SET(v, GSBatchVertex, nativeTag);
        SET(v, GSBatchVertex, exactX); SET(v, GSBatchVertex, exactY); SET(v, GSBatchVertex, exactZ);
    }
    SET(b, GSPrimitiveBatch, vertexCount);
    GSDrawState& s = b.state;
    fillContext(s.ctx);
    uint8_t* prim = &s.prim.PRIM;
    // The nine prim bytes are written through a pointer, so they must lie back to back from PRIM.
    // Unlike the other nested records they count from the start of GSDrawState: if prim sat at
    // offset 100, the bytes would be 101 to 109.
    for (int i = 0; i < 9; ++i) prim[i] = static_cast<uint8_t>(offsetof(GSDrawState, prim) + i + 1);
    SET(s, GSDrawState, TA0); SET(s, GSDrawState, AEM); SET(s, GSDrawState, TA1);
    // Plain 1, 2, 3 instead of offsets, the same triple that the field test passes to LoadClut.
    s.texclut.CBW = 1;
    s.texclut.COU = 2;
    s.texclut.COV = 3;
    SET(s, GSDrawState, PABE); SET(s, GSDrawState, SCANMSK); SET(s, GSDrawState, DIMX); SET(s, GSDrawState, DTHE);
    SET(s, GSDrawState, COLCLAMP); SET(s, GSDrawState, FCR); SET(s, GSDrawState, FCG); SET(s, GSDrawState, FCB);
    SET(s, GSDrawState, textureWidth); SET(s, GSDrawState, textureHeight); SET(s, GSDrawState, linearFilter);
    return b;
}

// The values are position markers and do not describe a meaningful transfer, so the command suits
// a recorder that only stores it, not code that would carry it out.
GSTransferCommand filledTransfer() {
    GSTransferCommand t{};
    SET(t, GSTransferCommand, SBP); SET(t, GSTransferCommand, SBW); SET(t, GSTransferCommand, SPSM);
    SET(t, GSTransferCommand, DBP); SET(t, GSTransferCommand, DBW); SET(t, GSTransferCommand, DPSM);
    SET(t, GSTransferCommand, SSAX); SET(t, GSTransferCommand, SSAY); SET(t, GSTransferCommand, DSAX);
    SET(t, GSTransferCommand, DSAY); SET(t, GSTransferCommand, DIR); SET(t, GSTransferCommand, RRW);
    SET(t, GSTransferCommand, RRH); SET(t, GSTransferCommand, XDIR);
    return t;
}

// The three frames are filled alike, so the reader check can tell a misplaced field inside a frame
// but not two frames that changed places.
GSPresentationRequest filledRequest() {
    GSPresentationRequest r{};
    SET(r, GSPresentationRequest, PMODE); SET(r, GSPresentationRequest, SMODE2);
    SET(r, GSPresentationRequest, DISPFB1); SET(r, GSPresentationRequest, DISPLAY1);
    SET(r, GSPresentationRequest, DISPFB2); SET(r, GSPresentationRequest, DISPLAY2);
    SET(r, GSPresentationRequest, BGCOLOR); SET(r, GSPresentationRequest, vsyncCount);
    SET(r, GSPresentationRequest, FIELD); SET(r, GSPresentationRequest, preferredDisplayFbp);
    SET(r, GSPresentationRequest, preferredValid);
    fillFrame(r.frame1);
    fillFrame(r.frame2);
    fillFrame(r.preferredSource);
    return r;
}
#undef SET

// A presenting backend with a 2x1 frame.
struct FrameBackend : gs_test::LoggingBackend {
    // Four bytes per pixel give 2 x 1 x 4 = 8 bytes. All eight differ, so a swapped channel or
    // pixel shows up in the PNG that is read back.
    FrameBackend() {
        nextFrame.width = 2;
        nextFrame.height = 1;
        nextFrame.pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    }
};

using gs_test::runCommand;

std::string tool(const std::string& name) { return std::string(KIVO_SOURCE_DIR) + "/" + name; }

// The process id in the directory name keeps test processes that run at the same time apart.
// TearDown runs even after a failed ASSERT, so the files do not pile up.
class GsRecord : public ::testing::Test {
protected:
    fs::path dir = fs::path(::testing::TempDir()) / ("gs_record_" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    std::string file(const char* name) const { return (dir / name).string(); }
    // A file that cannot be opened yields an empty vector, which the size assertions in the tests
    // then catch. The empty braces are the end-of-stream iterator.
    static std::vector<uint8_t> read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
};

// Sends each kind of call through the recorder once, with recognizable arguments, and leaves the
// field-by-field comparison to the Python script. A new recorded call or field needs a change both
// here and in that script.
TEST_F(GsRecord, PythonReaderSeesEveryFieldAtItsOffset) {
    std::vector<uint8_t> vram(64, 0x3C);
    GSRecordingBackend recorder(std::make_unique<FrameBackend>());
    // Initialize has to come before startRecording, because the recording opens with a copy of
    // local memory whose length is the size given here.
    recorder.Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
    const std::string path = file("fields.gsr");
    recorder.startRecording(path);
    recorder.Submit(filledBatch());
    GSTex0Reg tex0{};
    fillTex0(tex0);
    recorder.LoadClut(tex0, GSTexClutReg{1, 2, 3});
    recorder.BeginTransfer(filledTransfer());
    // Five bytes is deliberately not a multiple of 4 or 16: a reader that assumed padding after
    // the image would lose its place at the next record.
    const uint8_t image[5] = {9, 8, 7, 6, 5};
    recorder.UploadImage(image, 5);
    recorder.Flush();
    recorder.TextureFlush();
    recorder.Sync(GSSyncReason::Present);
    recorder.Present(filledRequest());
    GSContext context{};
    fillContext(context);
    // Four different bytes, so a reader with the wrong byte order gets another number.
    recorder.ClearFramebuffer(context, 0xAABBCCDD);
    uint8_t sink[8];
    recorder.ConsumeLocalToHostBytes(sink, 8);
    recorder.WriteVram(1, 2, 3, 4, 5, 6);
    recorder.Reset();
    recorder.stopRecording();
    // runCommand captures standard output only. The redirection brings a Python traceback into the
    // string, where the failed comparison prints it.
    const std::string out = runCommand("/usr/bin/python3 " + tool("tests/gs/gsr1_reader_check.py") + " " +
                                       tool("tools/gsr1") + " " + path + " 2>&1");
    EXPECT_EQ(out, "ok\n");

    // "frames" writes the one presented frame (2 x 1, packed rows) as a PNG.
    const std::string frames = file("frames");
    EXPECT_EQ(runCommand(tool("tools/gsr1") + " frames " + path + " " + frames),
              "1 frames written to " + frames + "\n");
    const auto png = png_file::read(frames + "/frame_0000.png");
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, 2);
    EXPECT_EQ(png->height, 1);
    EXPECT_EQ(png->at(1, 0), (png_file::Rgba{5, 6, 7, 8}));
}

// Pins the file layout byte by byte without the Python tools, for a recording with no calls and
// for one with a single Present that returns no picture.
TEST_F(GsRecord, EmptyRecordingTwiceStartedAndEmptyPresent) {
    std::vector<uint8_t> vram(32, 0x11);
    auto backend = std::make_unique<gs_test::LoggingBackend>();  // presents no frame
    // The recorder takes ownership on the next line, so the plain pointer is saved first. It is
    // valid only while the recorder lives.
    gs_test::LoggingBackend* inner = backend.get();
    GSRecordingBackend recorder(std::move(backend));
    recorder.Initialize(vram.data(), 32);
    recorder.startRecording(file("a.gsr"));
    recorder.startRecording(file("b.gsr"));  // ignored: one is open
    EXPECT_FALSE(fs::exists(file("b.gsr")));
    recorder.stopRecording();
    const std::vector<uint8_t> a = read(file("a.gsr"));
    // 36 + 32 + 1 = 69 bytes. Local memory therefore starts at index 36 and the first record, here
    // already the end tag, at index 68.
    ASSERT_EQ(a.size(), 36u + 32u + 1u) << "header, local memory, end tag";
    EXPECT_EQ(a.back(), 0xFF);
    EXPECT_EQ(a[36], 0x11);
    // The snapshot for the header is not recorded; calls after the stop are not either.
    EXPECT_EQ(inner->calls.back(), "Sync3");
    recorder.startRecording(file("c.gsr"));
    recorder.Present(GSPresentationRequest{});
    recorder.stopRecording();
    recorder.Flush();
    const std::vector<uint8_t> c = read(file("c.gsr"));
    // After the 68 bytes of header and memory come a one-byte tag, the 128-byte request, 12 bytes
    // describing the returned frame and the end tag, 210 in all. The Flush after the stop must not
    // add to that.
    ASSERT_EQ(c.size(), 36u + 32u + 1u + 128u + 12u + 1u);
    EXPECT_EQ(c[68], 8);
    // The 12 bytes just before the end tag are width, height and byte count, all zero because the
    // backend's nextFrame was never set.
    EXPECT_EQ(std::vector<uint8_t>(c.end() - 13, c.end() - 1), std::vector<uint8_t>(12, 0)) << "0 x 0, 0 bytes";
}

// Replacing the backend while a recording is open must still leave a file with a proper end,
// although nobody calls stopRecording.
TEST_F(GsRecord, BackendSwitchMidRecordingEndsTheFile) {
    std::vector<uint8_t> vram(0x400000);
    GSRegisters regs;
    regs.reset();
    GS gs;
    gs.init(vram.data(), 0x400000, &regs);
    auto recorder = std::make_unique<GSRecordingBackend>(std::make_unique<gs_test::LoggingBackend>());
    GSRecordingBackend* raw = recorder.get();
    gs.setRasterBackend(std::move(recorder));
    EXPECT_EQ(kivoGsRecorder(), raw);
    raw->startRecording(file("switch.gsr"));
    // These three writes draw one sprite: its second vertex completes it, which gives the single
    // Submit in the expected list.
    gs.writeRegister(0x00, 6);
    gs.writeRegister(0x05, xyz(0, 0));
    gs.writeRegister(0x05, xyz(16, 16));
    // The GS flushes and syncs the old backend before letting it go, and both calls still reach
    // the recording ahead of End. The GS owned the recorder, so raw must not be used after this
    // line.
    gs.setRasterBackend(nullptr);
    EXPECT_EQ(kivoGsRecorder(), nullptr);
    // jq -s gathers the dumped lines into one array, and .[1:] drops the first entry, which is not
    // one of the calls compared here.
    const std::string out =
        runCommand(tool("tools/gsr1") + " dump " + file("switch.gsr") + " | jq -c -s '[.[1:][].call]'");
    EXPECT_EQ(out, "[\"Submit\",\"Flush\",\"Sync\",\"End\"]\n");
}

// Opening /dev/full succeeds but writing to it fails for lack of space, so the error appears in
// the middle of a recording and not at its start.
TEST_F(GsRecord, FailedWritesEndTheRecordingWithAMessage) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    GSRecordingBackend recorder(std::make_unique<gs_test::LoggingBackend>());
    std::vector<uint8_t> vram(0x10000);
    recorder.Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
    ::testing::internal::CaptureStderr();
    recorder.startRecording("/dev/full");
    // Buffering can delay the error past the first write, so up to 64 x 4096 bytes = 256 KiB are
    // pushed. The loop ends as soon as the recorder gives up.
    for (int i = 0; i < 64 && recorder.recording(); ++i) recorder.UploadImage(vram.data(), 0x1000);
    // Stopping after the failure must stay silent: the last check rejects a "stopped" message that
    // would suggest a complete file.
    recorder.stopRecording();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(recorder.recording());
    EXPECT_NE(err.find("[gs:record] write failed, recording ended: /dev/full"), std::string::npos) << err;
    EXPECT_EQ(err.find("[gs:record] stopped"), std::string::npos) << err;
}

TEST_F(GsRecord, RawDumpRecordsAndTags) {
    gs_test::GsRig rig;  // its GS is the main instance
    const std::string rawPath = file("cap.gs"), tagsPath = file("cap.tags");
    std::FILE* raw = std::fopen(rawPath.c_str(), "wb");
    std::FILE* tags = std::fopen(tagsPath.c_str(), "w");
    ASSERT_TRUE(raw && tags);
    kivoGsSetRawFile(raw);
    kivoGsSetTagsFile(tags);
    rig.gs.writeRegister(0x4C, 0x12);
    rig.gs.writeRegister(0x00, 6);
    kivoGsRawWriteState();
    // In the tags this origin reads as dma "gif" for the 2, chain "0x1000" for the second value,
    // and "0x40" for the last caller.
    KivoGifOrigin origin{2, 0x1000, 0x2000, 0x3000, {0x10, 0x20, 0x30, 0x40}};
    kivoGsSetOrigin(origin);
    GifPacket twenty;
    twenty.ad({});
    // A length of 20 is not a whole number of 16-byte quadwords, so the dump has to keep the true
    // byte count.
    twenty.bytes.resize(20, 0xEE);  // an empty A+D tag and 4 more bytes
    rig.send(twenty, 3);
    const uint32_t batch[4] = {1, 2, 3, 0xABC};
    // The batch data belongs to path 1. It shows up in the tag line of the next packet, while the
    // path-3 line before it has no data key.
    kivoGsSetBatchData(batch);
    rig.send(twenty, 1);
    kivoGsRawVsync();
    // A shadow GS never writes.
    GS shadow;
    shadow.shadow = true;
    std::vector<uint8_t> vram(0x400000);
    shadow.init(vram.data(), 0x400000, nullptr);
    shadow.writeRegister(0x4C, 1);
    // Both files are still attached here, so a packet that leaked from the shadow would add a
    // third line to the tags compared below.
    shadow.processGIFPacket(twenty.data(), twenty.size(), 3);
    // Detach the raw file and finish the tags before closing the streams, or the front end could
    // still write to a closed FILE.
    kivoGsSetRawFile(nullptr);
    kivoGsFinishTagsFile();
    std::fclose(raw);
    std::fclose(tags);
    // The origin is not part of the rig and would otherwise carry over into later tests of this
    // process.
    kivoGsSetOrigin(KivoGifOrigin{});

    const std::string out =
        runCommand("/usr/bin/python3 " + tool("tests/gs/gs_raw_check.py") + " " + rawPath + " 2>&1");
    EXPECT_EQ(out, "ok\n");
    // keys_unsorted keeps the order of the file, so this checks the order of the keys as well as
    // their names.
    const std::string keys = runCommand("jq -c 'keys_unsorted' " + tagsPath);
    EXPECT_EQ(keys,
              "[\"transfer\",\"path\",\"dma\",\"chain\",\"ee_pc\",\"ee_ra\",\"callers\"]\n"
              "[\"transfer\",\"path\",\"dma\",\"chain\",\"ee_pc\",\"ee_ra\",\"callers\",\"vu1\",\"kick_pc\","
              "\"kick_qw\",\"data\"]\n");
    const std::string values = runCommand("jq -c '[.transfer,.path,.dma,.chain,.callers[3],.data]' " + tagsPath);
    EXPECT_EQ(values,
              "[3,3,\"gif\",\"0x1000\",\"0x40\",null]\n"
              "[4,1,\"gif\",\"0x1000\",\"0x40\",[\"0x1\",\"0x2\",\"0x3\",\"0xabc\"]]\n");
    // The line is read directly because jq -c prints its own compact form and would hide any
    // spaces in the file.
    std::ifstream in(tagsPath);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line.find(' '), std::string::npos) << "no spaces: " << line;
}

// A path-1 packet's line names the VU1 program of the submitting thread ("cont:" when it was entered by
// a continue) and the last kick's pc and source quadword.
TEST_F(GsRecord, TagsNameTheVu1ProgramAndTheLastKick) {
    gs_test::GsRig rig;
    const std::string rawPath = file("vu1.gs"), tagsPath = file("vu1.tags");
    std::FILE* raw = std::fopen(rawPath.c_str(), "wb");
    std::FILE* tags = std::fopen(tagsPath.c_str(), "w");
    ASSERT_TRUE(raw && tags);
    kivoGsSetRawFile(raw);
    kivoGsSetTagsFile(tags);
    GifPacket packet;
    packet.ad({});
    const struct {
        bool continued;
        uint32_t program, kickPc, kickQw;
    } kicks[] = {{false, 0x40, 0x1238, 0x3F0}, {true, 0x88, 0x98, 0x3FF}, {false, 0x7FF8, 0, 0}};
    // No VU1 code runs: the program start or continue and the last kick are set by hand before
    // each packet, since the tag line takes them when the packet is processed. The second entry,
    // continued at 0x88, must read "cont:0x88".
    for (const auto& k : kicks) {
        if (k.continued) {
            ps2Vu1RecordContinue(k.program);
        } else {
            ps2Vu1RecordProgramStart(k.program);
        }
        g_vu1LastKickPc.store(k.kickPc);
        g_vu1LastKickSource.store(k.kickQw);
        rig.send(packet, 1);
    }
    kivoGsSetRawFile(nullptr);
    kivoGsFinishTagsFile();
    std::fclose(raw);
    std::fclose(tags);
    // This state outlives the rig, so it is put back to zero for the tests that follow.
    ps2Vu1RecordProgramStart(0);
    g_vu1LastKickPc.store(0);
    g_vu1LastKickSource.store(0);
    EXPECT_EQ(runCommand("jq -c '[.vu1,.kick_pc,.kick_qw]' " + tagsPath),
              "[\"0x40\",\"0x1238\",\"0x3f0\"]\n"
              "[\"cont:0x88\",\"0x98\",\"0x3ff\"]\n"
              "[\"0x7ff8\",\"0x0\",\"0x0\"]\n");
}

}  // namespace
