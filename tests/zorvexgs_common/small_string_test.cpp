// Small strings: growth from inline storage to the heap, offsets, comparisons, and strings that give
// their heap buffer up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/SmallString.h"

namespace {

TEST(ZvSmallString, GrowthFigures) {
    // The size in the template argument counts characters. buffer_size() adds one byte for the
    // terminator, hence 65.
    SmallStackString<64> s;
    EXPECT_EQ(s.buffer_size(), 65u);
    EXPECT_FALSE(s.on_heap());
    // 60 characters and the terminator need 61 of the 65 bytes, so the text stays inline.
    s.append(std::string(60, 'a'));
    EXPECT_FALSE(s.on_heap());
    s.append(std::string(10, 'b'));  // 71 bytes needed: twice the inline 65
    EXPECT_TRUE(s.on_heap());
    EXPECT_EQ(s.buffer_size(), 130u);
    EXPECT_EQ(s.view(), std::string(60, 'a') + std::string(10, 'b'));

    SmallStackString<64> full;
    // The exact limit: 64 characters and the terminator fill the 65 bytes without going to the
    // heap. The next character needs 66 and doubles the buffer to 130.
    full.append(std::string(64, 'c'));
    EXPECT_FALSE(full.on_heap());
    full.append('d');
    EXPECT_EQ(full.buffer_size(), 130u);
    EXPECT_EQ(full.length(), 65u);
    EXPECT_EQ(full.c_str()[65], '\0');

    // One character at a time still doubles.
    SmallStackString<4> tiny;
    // Starts with 5 bytes; doubling would pass through 10, 20, 40 and 80 to 160. The check below
    // only asks for room for 100 characters and the terminator, and the view shows that the text
    // survived each move.
    for (int i = 0; i < 100; i++) tiny.push_back(static_cast<char>('0' + i % 10));
    EXPECT_EQ(tiny.length(), 100u);
    EXPECT_GE(tiny.buffer_size(), 101u);
    EXPECT_EQ(tiny.view().substr(0, 12), "012345678901");
}

TEST(ZvSmallString, OffsetsTable) {
    enum Op { Insert, Erase, Substr };
    struct Case {
        const char* text;
        Op op;
        int offset;
        int count;  // erase and substr
        const char* expected;
    };
    // A negative offset counts from the end, so -2 in "abcde" is index 3. Insert clamps what is
    // out of range: -10 becomes 0 and 99 becomes 5. A negative count stands for the length plus
    // that count, whatever the offset: substr(1, -2) takes 5 - 2 = 3 characters, "bcd", and
    // erase(1, -1) removes 6 - 1 = 5 and leaves "a". Larger counts stop at the end, and an offset
    // past the end erases nothing or yields an empty text.
    const Case cases[] = {
        {"abcde", Insert, -2, 0, "abcXYde"},
        {"abcde", Insert, -10, 0, "XYabcde"},
        {"abcde", Insert, 99, 0, "abcdeXY"},
        {"abcde", Insert, 0, 0, "XYabcde"},
        {"abcdef", Erase, -3, 2, "abcf"},
        {"abcdef", Erase, 1, -1, "a"},
        {"abcdef", Erase, 4, 100, "abcd"},
        {"abcdef", Erase, 9, 1, "abcdef"},
        {"abcde", Substr, 2, 100, "cde"},
        {"abcde", Substr, 7, 1, ""},
        {"abcde", Substr, -2, 1, "d"},
        {"abcde", Substr, 1, -2, "bcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " op " + std::to_string(c.op) + " at " + std::to_string(c.offset));
        SmallStackString<16> s(c.text);
        switch (c.op) {
            case Insert:
                s.insert(c.offset, "XY");
                EXPECT_EQ(s.view(), c.expected);
                break;
            case Erase:
                s.erase(c.offset, c.count);
                EXPECT_EQ(s.view(), c.expected);
                // view() relies on the stored length and would not show a terminator left in the
                // wrong place.
                EXPECT_EQ(s.c_str()[s.length()], '\0');
                break;
            case Substr:
                // substr() returns a new text and leaves s as it was.
                EXPECT_EQ(s.substr(c.offset, c.count), c.expected);
                break;
        }
    }
}

TEST(ZvSmallString, AddingAndReplacing) {
    SmallStackString<8> s("mid");
    s.prepend("<<");
    s.append('>');
    // Only the first of the four characters belongs to the view, so the length must be respected
    // and not the terminator.
    s.append(std::string_view(">>>>", 1));
    EXPECT_EQ(s.view(), "<<mid>>");
    // The forms that begin with append_ or prepend_ add to the text, while plain sprintf() and
    // format() below replace it. This line takes the text from 7 to 11 characters, past the inline
    // room for 8.
    s.append_sprintf("%d-%s", 12, "x");
    s.prepend_sprintf("%c", '#');
    s.append_format("{:03}", 7);
    EXPECT_EQ(s.view(), "#<<mid>>12-x007");
    s.sprintf("%s", "replaced");
    EXPECT_EQ(s.view(), "replaced");
    s.format("{}+{}", 1, 2);
    EXPECT_EQ(s.view(), "1+2");
    const std::string big(3000, 'q');  // past the 1024-byte formatting buffer
    s.sprintf("%s!", big.c_str());
    EXPECT_EQ(s.view(), big + "!");
    s.clear();
    // Works through push_back() like any container, so the string has to grow while fmt is still
    // writing into it.
    fmt::format_to(std::back_inserter(s), "{}|{}", big, 1);  // fmt's own buffered output
    EXPECT_EQ(s.view(), big + "|1");
    SmallStackString<8> grows;
    grows.append_format("{}", "exactly8");  // fills the inline room
    EXPECT_FALSE(grows.on_heap());
    grows.append_format("{}", "+more");  // formatted again after growing
    EXPECT_EQ(grows.view(), "exactly8+more");

    SmallStackString<32> hex;
    const unsigned char bytes[] = {0x01, 0xAB, 0xFF};
    // Two upper-case digits per byte, with ", " between bytes and not after the last. A count of 0
    // adds nothing, not even a separator.
    hex.append_hex(bytes, 3);
    EXPECT_EQ(hex.view(), "01, AB, FF");
    hex.append_hex(bytes, 0);
    EXPECT_EQ(hex.view(), "01, AB, FF");

    SmallStackString<8> r("ab");
    // Only the added places get the fill character: the step to 20 keeps "ab***" and appends 15
    // dashes.
    r.resize(5, '*');
    EXPECT_EQ(r.view(), "ab***");
    r.resize(20, '-');  // beyond the capacity
    EXPECT_EQ(r.view(), "ab***---------------");
    EXPECT_EQ(r.c_str()[20], '\0');
    r.resize(1);
    EXPECT_EQ(r.view(), "a");

    SmallStackString<8> self("same");
    // Source and destination share one buffer, so an assign that cleared or released it first
    // would lose the text.
    self.assign(self);
    EXPECT_EQ(self.view(), "same");
    EXPECT_EQ(SmallStackString<8>("a,b,,c").count(','), 3u);
    // 40 commas, one other character and 3 more commas: the count has to carry on past the
    // mismatch.
    EXPECT_EQ(SmallStackString<64>(std::string(40, ',') + "x" + std::string(3, ',')).count(','), 43u);
}

TEST(ZvSmallString, Comparisons) {
    SmallStackString<16> empty;
    SmallStackString<16> text("Hello");
    EXPECT_EQ(empty.compare(""), 0);
    // When one text is empty or a prefix of the other, the result is exactly -1 or 1, with the
    // shorter text first. For texts that differ in a character, as with "Help", only the sign is
    // checked.
    EXPECT_EQ(empty.compare("a"), -1);
    EXPECT_EQ(text.compare(""), 1);
    EXPECT_EQ(text.compare("Hello"), 0);
    EXPECT_EQ(text.compare("Hell"), 1);
    EXPECT_EQ(text.compare("Hello!"), -1);
    EXPECT_LT(text.compare("Help"), 0);
    EXPECT_EQ(text.icompare("hELLO"), 0);
    EXPECT_TRUE(empty.equals(""));
    EXPECT_FALSE(empty.equals("x"));
    EXPECT_TRUE(text.equals(std::string_view("Hello")));
    // The view is 7 long with a null at index 5. A comparison that stopped at the null would see
    // "Hello" on both sides and call them equal.
    EXPECT_FALSE(text.equals(std::string_view("Hello\0x", 7)));

    const SmallStackString<16> upper("HELLO");
    EXPECT_TRUE(text.iequals("hello"));
    EXPECT_TRUE(text.iequals(std::string_view("hELLo")));
    EXPECT_TRUE(text.iequals(std::string("HELLO")));
    EXPECT_TRUE(text.iequals(upper));
    EXPECT_FALSE(text.iequals("hell"));

    EXPECT_TRUE(text.starts_with("He"));
    EXPECT_FALSE(text.starts_with("he"));
    // The second argument turns case sensitivity on or off; the call before it shows that it is on
    // by default.
    EXPECT_TRUE(text.starts_with("he", false));
    // A prefix longer than the text is simply no match.
    EXPECT_FALSE(text.starts_with("Hello, world"));
    EXPECT_TRUE(text.ends_with("LLO", false));
    EXPECT_FALSE(text.ends_with("LLO", true));

    // Positions count from 0, find() from the left and rfind() from the right; -1 means not found,
    // which is also the answer for an empty string.
    EXPECT_EQ(text.find('l'), 2);
    EXPECT_EQ(text.rfind('l'), 3);
    EXPECT_EQ(text.find('z'), -1);
    EXPECT_EQ(text.find("lo"), 3);
    EXPECT_EQ(empty.find('a'), -1);
}

// Each operation that gives a heap buffer up leaves a string that can still be cleared, assigned and
// formatted into: it returns to its inline storage, or (without any) to an empty text that grows on
// the next write. Under AddressSanitizer a write through a released or null buffer fails here.
TEST(ZvSmallString, StringsThatGaveTheirBufferUp) {
    struct Case {
        const char* name;
        // other is the destination for the move case; the remaining cases ignore it.
        void (*release)(SmallStringBase& s, SmallStringBase& other);
    };
    const Case cases[] = {
        {"shrink_to_fit of an emptied heap string",
         [](SmallStringBase& s, SmallStringBase&) {
             // The string has to be emptied first: shrink_to_fit() can give the whole buffer up
             // only when no text is left to keep.
             s.clear();
             s.shrink_to_fit();
         }},
        {"shrinking resize to 0", [](SmallStringBase& s, SmallStringBase&) { s.resize(0, ' ', true); }},
        {"moved into another string", [](SmallStringBase& s, SmallStringBase& other) { other.assign(std::move(s)); }},
    };
    const std::string big(100, 'h');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs on a plain string, which has no inline storage to fall back on, and on
        // one with room for 8 characters.
        for (int withInline = 0; withInline < 2; withInline++) {
            SmallStackString<8> stack;
            SmallStringBase plain;
            SmallStringBase& s = withInline ? static_cast<SmallStringBase&>(stack) : plain;
            s.assign(big);
            // A precondition: without a heap buffer there would be nothing to give up, and the
            // rest would prove nothing.
            ASSERT_TRUE(s.on_heap());
            SmallStackString<8> other;
            c.release(s, other);
            EXPECT_FALSE(s.on_heap());
            EXPECT_EQ(s.length(), 0u);
            EXPECT_STREQ(s.c_str(), "");
            s.clear();
            // The first write after the release. The plain string must allocate a new buffer here,
            // the other one must use its inline bytes.
            s.sprintf("%d", 5);
            EXPECT_EQ(s.view(), "5");
            s.clear();
            s.format("{}", "after");
            EXPECT_EQ(s.view(), "after");
            s.assign("again");
            EXPECT_EQ(s.view(), "again");
            // Without a count, erase() removes everything from the offset on. The length that
            // update_size() then finds must still be 0.
            s.erase(0);
            s.update_size();
            EXPECT_EQ(s.length(), 0u);
        }
    }
    // The move constructor of a plain string takes the heap buffer and leaves the source usable.
    SmallStringBase source(big);
    SmallStringBase taken(std::move(source));
    EXPECT_EQ(taken.view(), big);
    EXPECT_STREQ(source.c_str(), "");
    source.clear();
    source.append("ok");
    EXPECT_EQ(source.view(), "ok");
    // A plain empty string has no storage but reads as "" and grows on its first write.
    SmallStringBase fresh;
    EXPECT_EQ(fresh.buffer_size(), 0u);
    // With no storage at all, c_str() must still return a terminated empty text and not a null
    // pointer.
    EXPECT_STREQ(fresh.c_str(), "");
    fresh.clear();
    fresh.vformat("{}", fmt::make_format_args(3));
    EXPECT_EQ(fresh.view(), "3");
}

}  // namespace
