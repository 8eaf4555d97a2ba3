// The GIF parser: which handler each quadword reaches, what a tag leaves in its path, and that a
// stream cut anywhere on a quadword boundary is parsed as the whole stream is.
#include "tests/zorvexgs_state/state_rig.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <memory>
#include <random>

namespace {

using staterig::Packet;
using staterig::TraceState;

// Trace text of a write by register address. PACKED A+D and REGLIST data both arrive this way, so
// both are expected through this helper.
std::string A(int addr, u64 v) { return TraceState::ADText(addr, v); }
// Trace text of a PACKED quadword that goes to the handler of descriptor d, with both of its
// 64-bit halves.
std::string P(int d, u64 lo, u64 hi) {
    GIFPackedReg r;
    r.U64[0] = lo;
    r.U64[1] = hi;
    return TraceState::PackedText(d, &r);
}

// The end of every case: one TEXFLUSH write, so a case shows where parsing resumed.
Packet Marker(u64 v = 0x77) { return Packet().ad({{0x3F, v}}); }

// What a path carries from one call to the next: the low half of the tag, the loops still to run,
// the position inside the loop and the unpacked descriptors. As the cases below show, kind is 0
// for the general loop, 1 for the A+D loop, and 2 and 3 for the fused vertex forms ending in
// descriptor 4 and descriptor 5.
struct PathSnapshot {
    u64 tag;
    u32 nloop, nreg, reg, kind;
    std::vector<u8> regs;
    bool operator==(const PathSnapshot&) const = default;
};
PathSnapshot Snap(const GIFPathState& p) {
    return {p.tag.U64[0], p.nloop, p.nreg, p.reg, p.kind, std::vector<u8>(p.regs, p.regs + 16)};
}

// Each case runs on a fresh state: setup first, then the packet in one call, then the exact trace
// and check. The cut tests reuse packet and setup but compare runs with each other, not with
// trace.
struct ParserCase {
    // More than a label: OneQuadwordCallsMatchOneCall leaves cases out by words in this name, so
    // renaming a case can change what that test chains together.
    const char* name;
    int path;
    Packet packet;
    std::function<void(TraceState&)> setup;
    std::vector<std::string> trace;
    std::function<void(TraceState&)> check;
};

// The path is a template argument of Transfer, so a path known only at run time has to be mapped
// here. Any value other than 0, 1 or 2 goes to path 3.
void Send(TraceState& gs, int path, const u8* data, u32 qwords) {
    switch (path) {
        case 0: gs.Transfer<0>(data, qwords); break;
        case 1: gs.Transfer<1>(data, qwords); break;
        case 2: gs.Transfer<2>(data, qwords); break;
        default: gs.Transfer<3>(data, qwords); break;
    }
}

std::vector<ParserCase> Cases() {
    std::vector<ParserCase> cases;
    const auto noSetup = [](TraceState&) {};
    const auto noCheck = [](TraceState&) {};

    // A tag without loops leaves even Q alone, while the PRE and REGLIST cases further down show
    // that a tag with loops sets it to 1.0.
    cases.push_back({"NLOOP 0 with PRE changes nothing", 3, Packet().tag(0, 0, 3, 0x412, false, true, 0x1E),
                     [](TraceState& gs) { gs.m_packed_q = 2.5f; }, {},
                     [](TraceState& gs) {
                         EXPECT_EQ(gs.m_packed_q, 2.5f);
                         EXPECT_EQ(gs.m_environment.PRIM.U64, 0u);
                         EXPECT_EQ(gs.m_gif_paths[3].nloop, 0u);
                         // The descriptors of the tag before stay.
                         EXPECT_EQ(gs.m_gif_paths[3].nreg, 0u);
                     }});
    // REGLIST packs two 64-bit values into a quadword, low half first. Three values take one and a
    // half quadwords, so 0xDEAD is padding that must reach no handler, and the marker proves that
    // the next tag is read from the following quadword.
    cases.push_back({"REGLIST NREG 3 skips the upper half", 3,
                     Packet().tag(1, 1, 3, 0xA21).qword(0x11, 0x22).qword(0x33, 0xDEAD).append(Marker()), noSetup,
                     {A(0x01, 0x11), A(0x02, 0x22), A(0x0A, 0x33), A(0x3F, 0x77)}, noCheck});
    // Two loops of two values fill both quadwords completely, so here no half is skipped between
    // the loops or at the end.
    cases.push_back({"REGLIST NREG 2 twice", 3,
                     Packet().tag(2, 1, 2, 0xF0).qword(1, 2).qword(3, 4).append(Marker()), noSetup,
                     {A(0x00, 1), A(0x0F, 2), A(0x00, 3), A(0x0F, 4), A(0x3F, 0x77)}, noCheck});
    {
        // Descriptors are read from the lowest nibble up, so 0x412 repeated means 2, 1, 4 three
        // times. One loop of nine registers becomes three loops of three, with the same handler
        // calls in the same order.
        Packet p = Packet().tag(1, 0, 9, 0x412412412);
        std::vector<std::string> t;
        for (int g = 0; g < 3; g++) {
            p.qword(10 + g, 0).qword(20 + g, 1).qword(30 + g, 2);
            t.push_back(P(2, 10 + g, 0));
            t.push_back(P(1, 20 + g, 1));
            t.push_back(P(4, 30 + g, 2));
        }
        cases.push_back({"NREG 9 folds into the fused form", 3, p, noSetup, t, [](TraceState& gs) {
                             EXPECT_EQ(gs.m_gif_paths[3].kind, 2u);
                             EXPECT_EQ(gs.m_gif_paths[3].nreg, 3u);
                             EXPECT_EQ(gs.m_gif_paths[3].nloop, 0u);
                         }});
    }
    {
        // Two loops of twelve registers are 24 quadwords, which fold into eight loops of three.
        Packet p = Packet().tag(2, 0, 12, 0x412412412412);
        std::vector<std::string> t;
        for (int g = 0; g < 8; g++) {
            p.qword(g, 0).qword(g, 1).qword(g, 2);
            t.push_back(P(2, g, 0));
            t.push_back(P(1, g, 1));
            t.push_back(P(4, g, 2));
        }
        cases.push_back({"NREG 12 folds with four times the loops", 3, p, noSetup, t, [](TraceState& gs) {
                             EXPECT_EQ(gs.m_gif_paths[3].kind, 2u);
                             EXPECT_EQ(gs.m_gif_paths[3].nreg, 3u);
                             // The tag's fourth descriptor is 2, so a zero here shows that the
                             // folded path keeps only the three descriptors of its loop.
                             EXPECT_EQ(gs.m_gif_paths[3].regs[3], 0u);
                         }});
    }
    {
        // Six registers are also whole groups of 2, 1, 4, but this count is not folded: the
        // general loop runs and must call the same handlers.
        Packet p = Packet().tag(1, 0, 6, 0x412412);
        std::vector<std::string> t;
        for (int g = 0; g < 2; g++) {
            p.qword(g, 5).qword(g, 6).qword(g, 7);
            t.push_back(P(2, g, 5));
            t.push_back(P(1, g, 6));
            t.push_back(P(4, g, 7));
        }
        cases.push_back({"NREG 6 stays general", 3, p, noSetup, t, [](TraceState& gs) {
                             EXPECT_EQ(gs.m_gif_paths[3].kind, 0u);
                             EXPECT_EQ(gs.m_gif_paths[3].nreg, 6u);
                         }});
    }
    cases.push_back({"STQ RGBA XYZ2 is the second fused form", 3,
                     Packet().tag(1, 0, 3, 0x512).qword(1, 0).qword(2, 0).qword(3, 0), noSetup,
                     {P(2, 1, 0), P(1, 2, 0), P(5, 3, 0)},
                     [](TraceState& gs) { EXPECT_EQ(gs.m_gif_paths[3].kind, 3u); }});
    {
        // Only the form ending in descriptor 4 folds from nine registers. The one ending in 5 is
        // fused at NREG 3 alone and runs through the general loop here.
        Packet p = Packet().tag(1, 0, 9, 0x512512512);
        std::vector<std::string> t;
        for (int g = 0; g < 3; g++) {
            p.qword(g, 0).qword(g, 1).qword(g, 2);
            t.push_back(P(2, g, 0));
            t.push_back(P(1, g, 1));
            t.push_back(P(5, g, 2));
        }
        cases.push_back({"NREG 9 of XYZ2 is not folded", 3, p, noSetup, t, [](TraceState& gs) {
                             EXPECT_EQ(gs.m_gif_paths[3].kind, 0u);
                             EXPECT_EQ(gs.m_gif_paths[3].nreg, 9u);
                         }});
    }
    {
        // An NREG field of 0 stands for 16 registers, so one loop consumes sixteen quadwords. Each
        // holds its data in the low half and the register address in the high half.
        Packet p = Packet().tag(1, 0, 0, 0xEEEEEEEEEEEEEEEEull);
        std::vector<std::string> t;
        for (int i = 0; i < 16; i++) {
            p.qword(i, 0x40 + i);
            t.push_back(A(0x40 + i, i));
        }
        cases.push_back({"NREG 16 of A+D takes the A+D loop", 3, p, noSetup, t,
                         [](TraceState& gs) { EXPECT_EQ(gs.m_gif_paths[3].kind, 1u); }});
    }
    // Only the low seven bits of the address count: 0x80 | 0x3F reaches 0x3F, and 0xFFC2 reaches
    // 0x42.
    cases.push_back({"A+D address with bit 7 set", 3,
                     Packet().tag(2, 0, 1, 0xE).qword(5, 0x80 | 0x3F).qword(6, 0xFF00 | 0xC2).append(Marker()),
                     noSetup, {A(0x3F, 5), A(0x42, 6), A(0x3F, 0x77)}, noCheck});
    // The descriptors are 0xE, 1 and 0xF in that order. With the mix the A+D quadword goes through
    // the general loop, yet must still be recorded as a plain register write.
    cases.push_back({"PACKED A+D among other descriptors", 3,
                     Packet().tag(1, 0, 3, 0xF1E).qword(9, 0x45).qword(0x01020304, 0).qword(1, 2), noSetup,
                     {A(0x45, 9), P(1, 0x01020304, 0), P(0xF, 1, 2)}, noCheck});
    // An IMAGE tag counts quadwords, so the two after it are data whatever the direction is, and
    // the marker must be found behind them. Only direction 2, the local move, leaves an entry, and
    // just one for both quadwords.
    for (u32 xdir = 0; xdir < 4; xdir++) {
        std::vector<std::string> t;
        if (xdir == 2)
            t.push_back("Move");
        t.push_back(A(0x3F, 0x77));
        cases.push_back({"IMAGE data goes by TRXDIR", 3,
                         Packet().tag(2, 2, 0, 0).qword(0x52, 0x53).qword(0x54, 0x55).append(Marker()),
                         [xdir](TraceState& gs) { gs.m_environment.TRXDIR.XDIR = xdir; }, t, noCheck});
    }
    cases.push_back({"FLG 3 is IMAGE", 3, Packet().tag(1, 3, 0, 0).qword(0x50, 0xE).append(Marker()),
                     [](TraceState& gs) { gs.m_environment.TRXDIR.XDIR = 2; }, {"Move", A(0x3F, 0x77)}, noCheck});
    // The same packet on both paths: path 0 stops after the tag with EOP and never reads the
    // second marker, while path 3 goes on to the next tag.
    for (int path : {0, 3}) {
        std::vector<std::string> t = {A(0x3F, 1)};
        if (path == 3)
            t.push_back(A(0x3F, 2));
        cases.push_back({"EOP ends a path-0 packet only", path,
                         Packet().ad({{0x3F, 1}}, true).append(Marker(2)), noSetup, t, noCheck});
    }
    cases.push_back({"an empty tag with EOP ends path 0", 0, Packet().tag(0, 0, 1, 0xE, true).append(Marker()),
                     noSetup, {}, noCheck});
    // Two of the four loops have data. Path 0 carries nothing over, so the remaining two are
    // cleared at the end of the call.
    cases.push_back({"a path-0 tag longer than the data is dropped", 0,
                     Packet().tag(4, 0, 1, 0xE).qword(1, 0x3F).qword(2, 0x3F), noSetup, {A(0x3F, 1), A(0x3F, 2)},
                     [](TraceState& gs) { EXPECT_EQ(gs.m_gif_paths[0].nloop, 0u); }});
    // The same packet on path 3 keeps 4 - 2 = 2 loops, and the next call on this path would
    // continue them before it reads a new tag.
    cases.push_back({"a path-3 tag longer than the data waits", 3,
                     Packet().tag(4, 0, 1, 0xE).qword(1, 0x3F).qword(2, 0x3F), noSetup, {A(0x3F, 1), A(0x3F, 2)},
                     [](TraceState& gs) { EXPECT_EQ(gs.m_gif_paths[3].nloop, 2u); }});
    // 0x7FE holds type 6 and has the context bit set, so besides PRIM the current context has to
    // move to CTXT[1].
    cases.push_back({"PRE applies the whole PRIM field with AC 1", 3,
                     Packet().tag(1, 0, 1, 0xF, false, true, 0x7FE).qword(0, 0), noSetup, {P(0xF, 0, 0)},
                     [](TraceState& gs) {
                         EXPECT_EQ(gs.m_environment.PRIM.U64, 0x7FEu);
                         EXPECT_EQ(gs.m_current_context, &gs.m_environment.CTXT[1]);
                         EXPECT_EQ(gs.m_packed_q, 1.0f);
                     }});
    // PRIM starts at 0x10. The type of 0x7FE is its low three bits, 6, and the other bits stay as
    // they were: 0x10 | 6 = 0x16.
    cases.push_back({"PRE under AC 0 replaces the type only", 3,
                     Packet().tag(1, 0, 1, 0xF, false, true, 0x7FE).qword(0, 0),
                     [](TraceState& gs) {
                         gs.m_environment.PRMODECONT.AC = 0;
                         gs.m_environment.PRIM.U64 = 0x10;
                     },
                     {P(0xF, 0, 0)}, [](TraceState& gs) { EXPECT_EQ(gs.m_environment.PRIM.U64, 0x16u); }});
    cases.push_back({"REGLIST and IMAGE tags ignore PRE and reset Q", 3,
                     Packet().tag(1, 1, 1, 0xF, false, true, 3).qword(0, 0),
                     [](TraceState& gs) { gs.m_packed_q = 4.0f; }, {A(0x0F, 0)}, [](TraceState& gs) {
                         EXPECT_EQ(gs.m_environment.PRIM.U64, 0u);
                         EXPECT_EQ(gs.m_packed_q, 1.0f);
                     }});
    return cases;
}

TEST(StateGif, EveryQuadwordReachesItsHandler) {
    for (const ParserCase& c : Cases()) {
        SCOPED_TRACE(std::string(c.name) + " on path " + std::to_string(c.path));
        auto gs = std::make_unique<TraceState>();
        c.setup(*gs);
        Send(*gs, c.path, c.packet.data(), c.packet.qwords());
        EXPECT_EQ(gs->trace, c.trace);
        c.check(*gs);
    }
}

// One state fed a packet in the given pieces; the trace and the path it leaves.
struct Outcome {
    // Runs of consecutive "Move" entries are already reduced to one by Feed, so equality does not
    // depend on how many calls carried the IMAGE data.
    std::vector<std::string> trace;
    PathSnapshot path;
    float packed_q;
    u64 prim;
    bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this function by argument type and uses it when a comparison fails. The
// descriptors in regs are compared but not printed, so two outcomes that differ only there look
// alike in the message.
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "{";
    for (const std::string& t : o.trace)
        *os << t << "; ";
    *os << "tag " << std::hex << o.path.tag << std::dec << " nloop " << o.path.nloop << " nreg " << o.path.nreg
        << " reg " << o.path.reg << " kind " << o.path.kind << " q " << o.packed_q << " prim " << o.prim << "}";
}

// The cuts are quadword offsets in ascending order, none beyond the packet's length. For a packet
// of five quadwords, {2} sends 0 to 2 and then 2 to 5. The same offset twice makes an empty piece,
// which has to be harmless.
Outcome Feed(const std::function<void(TraceState&)>& setup, int path, const Packet& p, const std::vector<u32>& cuts) {
    auto gs = std::make_unique<TraceState>();
    setup(*gs);
    u32 at = 0;
    std::vector<u32> ends = cuts;
    ends.push_back(p.qwords());
    for (u32 end : ends) {
        // Each piece in a buffer of its own, so a read past the piece's end meets the sanitizer.
        std::vector<u64> piece(p.words.begin() + at * 2, p.words.begin() + end * 2);
        Send(*gs, path, reinterpret_cast<const u8*>(piece.data()), end - at);
        at = end;
    }
    // A local move runs once per call that carries IMAGE data: a cut adds calls, not data.
    std::vector<std::string> trace;
    // Two IMAGE quadwords give one "Move" in one call and two when cut between them. The uncut run
    // is reduced in the same way, so both sides stay comparable.
    for (const std::string& t : gs->trace)
        if (t != "Move" || trace.empty() || trace.back() != "Move")
            trace.push_back(t);
    // The path is read after the last piece, so a tag still waiting for data is compared too, with
    // its remaining loops and its position in the loop.
    return {trace, Snap(gs->m_gif_paths[path]), gs->m_packed_q, gs->m_environment.PRIM.U64};
}

TEST(StateGif, AStreamCutAnywhereIsParsedAsTheWholeStream) {
    // The fixed seed gives the same cuts in every run, so a failure can be repeated.
    std::mt19937 rng(45);
    for (const ParserCase& c : Cases()) {
        if (c.path == 0)
            continue;  // path 0 drops an unfinished tag at the end of every call
        SCOPED_TRACE(c.name);
        const Outcome whole = Feed(c.setup, c.path, c.packet, {});
        const u32 n = c.packet.qwords();
        for (u32 k = 1; k < n; k++)
            EXPECT_EQ(Feed(c.setup, c.path, c.packet, {k}), whole) << "cut at " << k;
        // A packet of one quadword has no inner cut, and the check on n also keeps the remainder
        // by n - 1 below from dividing by zero.
        for (int r = 0; r < 20 && n > 2; r++) {
            // Both offsets lie between 1 and n - 1. They may be equal, which adds an empty call in
            // the middle of the packet.
            u32 a = 1 + rng() % (n - 1), b = 1 + rng() % (n - 1);
            if (a > b)
                std::swap(a, b);
            EXPECT_EQ(Feed(c.setup, c.path, c.packet, {a, b}), whole) << "cut at " << a << " and " << b;
        }
    }
}

// All cases in one stream, then cut into single quadwords: the carried state crosses every tag kind.
TEST(StateGif, OneQuadwordCallsMatchOneCall) {
    Packet all;
    std::vector<std::string> trace;
    for (const ParserCase& c : Cases()) {
        // Only the cases that end their tags and need no set-up chain cleanly.
        if (c.path != 3 || std::string(c.name).find("waits") != std::string::npos ||
            std::string(c.name).find("TRXDIR") != std::string::npos || std::string(c.name).find("FLG 3") != std::string::npos)
            continue;
        // An unfinished tag must not get in here: its missing loops would swallow the next case's
        // tag as data.
        all.append(c.packet);
    }
    // No setup runs, so cases that rely on one may act differently here than in their own test.
    // That does not matter, since the two runs are compared only with each other.
    const auto none = [](TraceState&) {};
    std::vector<u32> cuts;
    for (u32 k = 1; k < all.qwords(); k++)
        cuts.push_back(k);
    EXPECT_EQ(Feed(none, 3, all, cuts), Feed(none, 3, all, {}));
}

TEST(StateGif, AnEmptyCallTouchesNothing) {
    auto gs = std::make_unique<TraceState>();
    // The tag asks for two loops and the packet holds one, so the empty call below meets a path in
    // the middle of a tag.
    const Packet p = Packet().tag(2, 0, 1, 0xE).qword(1, 0x3F);
    gs->Transfer<3>(p.data(), p.qwords());
    const PathSnapshot before = Snap(gs->m_gif_paths[3]);
    // With a count of zero the pointer must not be read, not even to look for a tag.
    gs->Transfer<3>(nullptr, 0);
    EXPECT_EQ(Snap(gs->m_gif_paths[3]), before);
    EXPECT_EQ(gs->trace.size(), 1u);
}


// A running dump is handed what each call consumed, once per call: on path 0 up to the end of the
// packet, not the quadwords after it.
TEST(StateGif, TheDumpWriterGetsWhatEachCallConsumed) {
    struct Seen {
        int index;
        const u8* data;
        size_t bytes;
    };
    // Records the calls instead of writing a file. The vector belongs to the test, because the
    // state takes ownership of the dump object.
    struct Dump final : GSDumpBase {
        std::vector<Seen>* seen;
        void Transfer(int index, const u8* mem, size_t size) override { seen->push_back({index, mem, size}); }
        bool VSync(int, bool, const GSPrivRegSet*) override { return false; }
    };
    // Four quadwords: a tag with EOP and its write, then the marker's tag and write. Path 3
    // consumes all 64 bytes, path 0 only the first 32.
    const Packet p = Packet().ad({{0x3F, 1}}, true).append(Marker(2));
    struct Case {
        int path;
        u32 qwords;
        size_t bytes;
    } cases[] = {{3, p.qwords(), p.qwords() * 16u}, {0, p.qwords(), 32}, {3, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto gs = std::make_unique<TraceState>();
        std::vector<Seen> seen;
        auto dump = std::make_unique<Dump>();
        dump->seen = &seen;
        gs->m_gs_dump = std::move(dump);
        Send(*gs, c.path, p.data(), c.qwords);
        // A call without data must not reach the dump at all, not even with a size of zero.
        if (c.bytes == 0) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        // This has to be an ASSERT, as the lines after it index the first entry.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].index, c.path);
        // The dump gets the caller's own buffer from its start, not a copy of the data.
        EXPECT_EQ(seen[0].data, p.data());
        EXPECT_EQ(seen[0].bytes, c.bytes);
    }
}

}  // namespace
