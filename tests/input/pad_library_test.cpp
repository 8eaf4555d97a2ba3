// The two pad libraries' replacements, called as the game calls them: arguments in a0..a3, the
// result in v0, records in guest memory.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "stubs/ps2_stubs.h"
#include "stubs/ps2_stubs_pad.h"
#include "tests/input/input_window.h"
#include "tests/testkit/guest_kit.h"

namespace {


// Calls the pad library functions with guest arguments and checks their results, the records they
// leave in guest memory and the lines they write. Every call gets a new register context, so
// whatever lasts from one call to the next, such as sockets, open ports, modes and the frame
// counter, is state of the libraries themselves. Tests that depend on this state call the
// library's init function first. Only the test that presses keys needs a window; the others run
// without a display.
class PadCall {
public:
    explicit PadCall(guest_kit::GuestMachine& machine) : machine(machine) {}
    template <typename Fn>
    int32_t operator()(Fn fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        // All registers start at zero, so an argument left out reads as 0. Registers 4 to 7 are a0
        // to a3, and 2 is v0.
        R5900Context ctx{};
        ctx.gpr[4].u32[0] = a0;
        ctx.gpr[5].u32[0] = a1;
        ctx.gpr[6].u32[0] = a2;
        ctx.gpr[7].u32[0] = a3;
        fn(machine.rdram(), &ctx, machine.rt());
        // The signed view turns a result of 0xFFFFFFFF into the -1 the tests compare with.
        return static_cast<int32_t>(ctx.gpr[2].u32[0]);
    }
    // Adds the address as a plain offset without translating it, so it suits small addresses like
    // kRecord but not the 0x7FFFFFF0 used for failures.
    uint8_t* at(uint32_t address) { return machine.rdram() + address; }
    guest_kit::GuestMachine& machine;
};

// The two blocks are 0x100 bytes apart, and the largest area the tests fill at kRecord is 40
// bytes, so they never overlap.
constexpr uint32_t kRecord = 0x200000;
constexpr uint32_t kParams = 0x200100;

// The port goes to byte 4 and the slot to byte 8; the rest of the 16 bytes is cleared so nothing
// from an earlier call remains.
void socketParams(uint8_t* p, uint32_t port, uint32_t slot) {
    std::memset(p, 0, 16);
    std::memcpy(p + 4, &port, 4);
    std::memcpy(p + 8, &slot, 4);
}

TEST(Pad2Library, SocketsAndTheirRecords) {
    guest_kit::GuestMachine machine;
    PadCall call(machine);
    EXPECT_EQ(call(ps2_stubs::scePad2Init), 1);
    socketParams(call.at(kParams), 0, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(ps2_stubs::scePad2CreateSocket, kParams), 0);
    EXPECT_EQ(call(ps2_stubs::scePad2CreateSocket, kParams), 1);
    EXPECT_EQ(call(ps2_stubs::scePad2CreateSocket, kParams), 2);
    // Leaves 0 and 2 in use, so the next socket fills the gap at 1 instead of becoming 3.
    EXPECT_EQ(call(ps2_stubs::scePad2DeleteSocket, 1), 1);
    EXPECT_EQ(call(ps2_stubs::scePad2CreateSocket, kParams), 1) << "the lowest free socket";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[pad2] socket=0 port=0\n[pad2] socket=1 port=0\n[pad2] socket=2 port=0\n[pad2] socket=1 port=0\n");

    struct BadCase {
        uint32_t port, slot;
    };
    // One row has a bad slot and the other a bad port. A refused socket writes no line either.
    for (const BadCase& b : {BadCase{0, 1}, BadCase{8, 0}}) {
        socketParams(call.at(kParams), b.port, b.slot);
        testing::internal::CaptureStderr();
        EXPECT_EQ(call(ps2_stubs::scePad2CreateSocket, kParams), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_EQ(call(ps2_stubs::scePad2CreateSocket, 0x7FFFFFF0u), -1) << "an address that does not translate";
    // 5 is within the table of eight but not in use, while 9 is outside it; both are refused.
    EXPECT_EQ(call(ps2_stubs::scePad2DeleteSocket, 5), -1);
    EXPECT_EQ(call(ps2_stubs::scePad2DeleteSocket, 9), -1);

    // A socket on port 1 exists but never delivers.
    socketParams(call.at(kParams), 1, 0);
    const int32_t port1 = call(ps2_stubs::scePad2CreateSocket, kParams);
    EXPECT_EQ(port1, 3);
    EXPECT_EQ(call(ps2_stubs::scePad2GetState, port1), 0);
    // The fill value shows whether a failed read touched the record.
    std::memset(call.at(kRecord), 0x5A, 18);
    EXPECT_EQ(call(ps2_stubs::scePad2Read, port1, kRecord), -1);
    EXPECT_EQ(call.at(kRecord)[0], 0x5A);
    EXPECT_EQ(call(ps2_stubs::scePad2GetState, 0), 1);

    // The profile is one 32-bit word, and the result 4 is its size in bytes. It is placed behind
    // the 18-byte record.
    EXPECT_EQ(call(ps2_stubs::scePad2GetButtonProfile, 0, kRecord + 32), 4);
    uint32_t profile;
    std::memcpy(&profile, call.at(kRecord + 32), 4);
    EXPECT_EQ(profile, 0xFFFFFFFFu);
    EXPECT_EQ(call(ps2_stubs::scePad2GetButtonProfile, port1, kRecord + 32), -1);

    // Four more fill the table; the ninth in use is refused.
    socketParams(call.at(kParams), 0, 0);
    // Sockets 0 to 3 are in use at this point, so the new ones are 4 to 7.
    for (int i = 4; i < 8; ++i) EXPECT_EQ(call(ps2_stubs::scePad2CreateSocket, kParams), i);
    EXPECT_EQ(call(ps2_stubs::scePad2CreateSocket, kParams), -1);

    // Init clears the table.
    EXPECT_EQ(call(ps2_stubs::scePad2Init), 1);
    // The same query gave 1 before the second init.
    EXPECT_EQ(call(ps2_stubs::scePad2GetState, 0), 0);
}

TEST(Pad2Library, ButtonInfoReadsTheRecord) {
    guest_kit::GuestMachine machine;
    PadCall call(machine);
    // Cross pressed: FF BF, right Y 0x11 at byte 3, cross pressure at byte 12.
    const uint8_t record[18] = {0xFF, 0xBF, 0x80, 0x11, 0x80, 0x80, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0};
    std::memcpy(call.at(kRecord), record, 18);
    // Indexes below 16 are bits of the active-low word in the first two bytes: FF BF is 0xBFFF,
    // bit 14 is clear, so 14 gives 1 and 3 gives 0. From 16 on, the index minus 14 is the byte: 16
    // is byte 2, 17 is byte 3 and 26 is byte 12. 32 would be byte 18, just past the record, and
    // gives -1.
    const std::pair<uint32_t, int32_t> cases[] = {{14, 1}, {26, 0xFF}, {17, 0x11}, {3, 0}, {16, 0x80}, {32, -1}};
    for (const auto& [index, value] : cases) EXPECT_EQ(call(ps2_stubs::scePad2GetButtonInfo, 0, kRecord, index), value) << index;
}

// Takes the window from InputWindow, so keys can be injected and the test is skipped without a
// display.
class PadLibraries : public input_test::InputWindow {};

TEST_F(PadLibraries, CrossFromTheBackendInBothRecords) {
    guest_kit::GuestMachine machine;
    PadCall call(machine);
    call(ps2_stubs::scePad2Init);
    socketParams(call.at(kParams), 0, 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(call(ps2_stubs::scePad2CreateSocket, kParams), 0);
    input_test::keys({input_test::kSpace}, true);
    EXPECT_EQ(call(ps2_stubs::scePad2Read, 0, kRecord), 18);
    // Two button bytes, four stick bytes at their centre 0x80, then twelve pressures. Cross is the
    // seventh of these, byte 12.
    const uint8_t expected[18] = {0xFF, 0xBF, 0x80, 0x80, 0x80, 0x80, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(call.at(kRecord), expected, 18), 0);
    // Lines for the first two reads and for every change only.
    call(ps2_stubs::scePad2Read, 0, kRecord);
    call(ps2_stubs::scePad2Read, 0, kRecord);
    input_test::keys({input_test::kSpace}, false);
    call(ps2_stubs::scePad2Read, 0, kRecord);
    const std::string lines = testing::internal::GetCapturedStderr();
    // Four reads give three lines: the third read saw the same buttons as the second and stayed
    // silent. Searching for the three lines as one string proves that none came between them.
    EXPECT_NE(lines.find("[pad2] read buttons=bfff\n[pad2] read buttons=bfff\n[pad2] read buttons=ffff\n"),
              std::string::npos)
        << lines;

    // The first library: digital mode reads 00 41; analog with pressure 0x79 and the masked pressure.
    EXPECT_EQ(call(ps2_stubs::scePadInit), 1);
    EXPECT_EQ(call(ps2_stubs::scePadRead, 0, 0, kRecord), 0) << "port 0 is closed";
    EXPECT_EQ(call(ps2_stubs::scePadPortOpen, 0, 0, kRecord), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(call(ps2_stubs::scePadRead, 0, 0, kRecord), 32);
    // The array's other 24 bytes are zero, so the comparison also covers the unused rest of the
    // record.
    std::array<uint8_t, 32> neutral{0x00, 0x41, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80};
    EXPECT_EQ(std::memcmp(call.at(kRecord), neutral.data(), 32), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing pressed, no [padread] line";

    EXPECT_EQ(call(ps2_stubs::scePadSetMainMode, 0, 0, 1, 3), 1);
    // A mode change shows as state 5 for one query and as 6 after that, so the order of these two
    // calls matters.
    EXPECT_EQ(call(ps2_stubs::scePadGetState, 0, 0), 5);
    EXPECT_EQ(call(ps2_stubs::scePadGetState, 0, 0), 6);
    EXPECT_EQ(call(ps2_stubs::scePadEnterPressMode, 0, 0), 1);
    input_test::keys({input_test::kSpace}, true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(call(ps2_stubs::scePadRead, 0, 0, kRecord), 32);
    EXPECT_EQ(call.at(kRecord)[1], 0x79);
    EXPECT_EQ(call.at(kRecord)[3], 0xBF);
    // This library's pressures start at byte 8 instead of 6, so Cross, the seventh, is byte 14.
    for (int b = 8; b < 20; ++b) EXPECT_EQ(call.at(kRecord)[b], b == 14 ? 0xFF : 0) << b;
    // data2 and data3 together are 0xFFBF, whose inverse is the 0x0040 in the line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[padread] port=0 slot=0 data2=0xff data3=0xbf guestButtons=0x0040 enter=0 gamepadStart=0\n");
    EXPECT_EQ(call(ps2_stubs::scePadSetButtonInfo, 0, 0, 0), 1);
    call(ps2_stubs::scePadRead, 0, 0, kRecord);
    // Space is still held here, so the zero comes from the empty mask and not from a release.
    EXPECT_EQ(call.at(kRecord)[14], 0) << "masked out";
    input_test::keys({input_test::kSpace}, false);

    // The injected state wins over the backend.
    ps2_stubs::setPadOverrideState(0xFFF7, 1, 2, 3, 4);
    call(ps2_stubs::scePadRead, 0, 0, kRecord);
    // 0xFFF7 is stored low byte first. The four stick values 1, 2, 3, 4 appear as 3, 4, 1, 2: the
    // record holds the second pair first.
    const uint8_t overridden[8] = {0x00, 0x79, 0xF7, 0xFF, 3, 4, 1, 2};
    EXPECT_EQ(std::memcmp(call.at(kRecord), overridden, 8), 0);
    const ps2_stubs::PadDebugSnapshot snapshot = ps2_stubs::getPadDebugSnapshot();
    EXPECT_EQ(snapshot.overrideEnabled, 1);
    EXPECT_EQ(snapshot.ports[0].fromOverride, 1);
    EXPECT_EQ(snapshot.ports[0].lastButtons, 0xFFF7);
    // The override is not tied to this test's machine and would otherwise reach the reads of later
    // tests.
    ps2_stubs::clearPadOverrideState();
    call(ps2_stubs::scePadRead, 0, 0, kRecord);
    // The snapshot describes the last read, so a read has to follow the clearing before the source
    // changes.
    EXPECT_EQ(ps2_stubs::getPadDebugSnapshot().ports[0].fromBackend, 1);
}

TEST(PadLibrary, PortModelAndFixedAnswers) {
    guest_kit::GuestMachine machine;
    PadCall call(machine);
    call(ps2_stubs::scePadInit);
    std::memset(call.at(kRecord), 0x77, 32);
    EXPECT_EQ(call(ps2_stubs::scePadRead, 1, 0, kRecord), 0);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(call.at(kRecord)[i], 0) << "port 1 zeroes the record";
    // Filled again because the read of port 1 has just zeroed it. The two failures differ: a
    // closed port clears the record, a bad slot leaves it alone.
    std::memset(call.at(kRecord), 0x77, 32);
    EXPECT_EQ(call(ps2_stubs::scePadPortOpen, 0, 0, 0), 1) << "no address: nothing written";
    EXPECT_EQ(call.at(kRecord)[0], 0x77);
    EXPECT_EQ(call(ps2_stubs::scePadRead, 0, 1, kRecord), 0);
    EXPECT_EQ(call.at(kRecord)[0], 0x77) << "slot 1 leaves the record";
    EXPECT_EQ(call(ps2_stubs::scePadPortOpen, 2, 0, kRecord), 0);
    // Address 0 means no work area and is accepted above, but an address that does not translate
    // makes the open fail.
    EXPECT_EQ(call(ps2_stubs::scePadPortOpen, 0, 0, 0x7FFFFFF0u), 0);

    struct Case {
        const char* name;
        int32_t result;
        int32_t expected;
    };
    // The calls run while the table is built, row by row from the top, with port 0 open in digital
    // mode and port 1 closed. The loop afterwards only compares, so a failing row does not stop
    // the others.
    const Case cases[] = {
        {"InfoMode term 1 digital", call(ps2_stubs::scePadInfoMode, 0, 0, 1, 0), 4},
        {"InfoMode term 4 index -1", call(ps2_stubs::scePadInfoMode, 0, 0, 4, static_cast<uint32_t>(-1)), 2},
        {"InfoMode term 4 index 1", call(ps2_stubs::scePadInfoMode, 0, 0, 4, 1), 7},
        {"InfoMode term 4 index 5", call(ps2_stubs::scePadInfoMode, 0, 0, 4, 5), 0},
        {"InfoMode closed port", call(ps2_stubs::scePadInfoMode, 1, 0, 1, 0), 0},
        {"InfoAct -1", call(ps2_stubs::scePadInfoAct, 0, 0, static_cast<uint32_t>(-1), 0), 2},
        {"InfoAct 1", call(ps2_stubs::scePadInfoAct, 0, 0, 1, 0), 1},
        {"InfoAct 2", call(ps2_stubs::scePadInfoAct, 0, 0, 2, 0), 0},
        {"GetButtonMask", call(ps2_stubs::scePadGetButtonMask, 0, 0), 0xFFFF},
        {"GetButtonMask bad slot", call(ps2_stubs::scePadGetButtonMask, 0, 1), 0xFFFF},
        {"GetState port 1", call(ps2_stubs::scePadGetState, 1, 0), 0},
        {"GetState stable", call(ps2_stubs::scePadGetState, 0, 0), 6},
        {"ModVersion", call(ps2_stubs::scePadGetModVersion), 0x200},
        {"PortMax", call(ps2_stubs::scePadGetPortMax), 2},
        {"SlotMax", call(ps2_stubs::scePadGetSlotMax), 1},
        {"WarningLevel", call(ps2_stubs::scePadSetWarningLevel), 0},
        {"ActDirect", call(ps2_stubs::scePadSetActDirect, 0, 0, 0), 1},
        {"InfoComb", call(ps2_stubs::scePadInfoComb), 0},
        {"InfoPressMode open", call(ps2_stubs::scePadInfoPressMode, 0, 0), 1},
        {"GetDmaStr bad port keeps a2", call(ps2_stubs::scePadGetDmaStr, 5, 0, 0x1234), 0x1234},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;

    // The starting value is left open; only the step of one per call is checked.
    const int32_t first = call(ps2_stubs::scePadGetFrameCount);
    EXPECT_EQ(call(ps2_stubs::scePadGetFrameCount), first + 1);
    EXPECT_EQ(call(ps2_stubs::scePadGetFrameCount), first + 2);

    // 3 has no name of its own here and stands for the fallback text.
    const std::pair<int32_t, const char*> states[] = {
        {0, "DISCONNECTED"}, {1, "FINDPAD"}, {5, "EXECCMD"}, {6, "STABLE"}, {3, "UNKNOWN"}};
    for (const auto& [state, text] : states) {
        // Filling 40 bytes leaves 8 behind the text's 32-byte field, so a write past its end would
        // show at byte 32.
        std::memset(call.at(kRecord), 0x77, 40);
        EXPECT_EQ(call(ps2_stubs::scePadStateIntToStr, static_cast<uint32_t>(state), kRecord), 0);
        EXPECT_STREQ(reinterpret_cast<const char*>(call.at(kRecord)), text);
        EXPECT_EQ(call.at(kRecord)[31], 0);
        EXPECT_EQ(call.at(kRecord)[32], 0x77) << "exactly 32 bytes";
    }
    EXPECT_EQ(call(ps2_stubs::scePadReqIntToStr, 1, kRecord), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(call.at(kRecord)), "BUSY");
    EXPECT_EQ(call(ps2_stubs::scePadReqIntToStr, 0, 0x7FFFFFF0u), -1);
}

}  // namespace
