// Error objects and dynamic libraries.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/DynamicLibrary.h"
#include "common/Error.h"

namespace {

TEST(ZvError, Setters) {
    // Taken from the running C library, so the expected text follows its wording. Only the number
    // 2 in the table is fixed.
    const std::string enoent = std::strerror(ENOENT);
    struct Case {
        const char* name;
        std::function<void(Error&)> act;
        Error::Type type;
        std::string message;
    };
    // Each case gets a fresh Error, so both the type and the text come from its own calls. The
    // "viewed" case passes six characters of a longer literal with no terminator after them: a
    // setter that read up to the null would store "viewed text".
    const std::vector<Case> cases = {
        {"errno", [](Error& e) { e.SetErrno(ENOENT); }, Error::Type::Errno, "errno 2: " + enoent},
        {"errno with prefix, no separator added", [](Error& e) { e.SetErrno("open: ", ENOENT); }, Error::Type::Errno,
         "open: errno 2: " + enoent},
        {"socket is errno text with its own type", [](Error& e) { e.SetSocket(ENOENT); }, Error::Type::Socket,
         "errno 2: " + enoent},
        {"socket with prefix", [](Error& e) { e.SetSocket("x", ENOENT); }, Error::Type::Socket, "xerrno 2: " + enoent},
        {"string", [](Error& e) { e.SetString("text"); }, Error::Type::String, "text"},
        {"string view", [](Error& e) { e.SetStringView(std::string_view("viewed text").substr(0, 6)); },
         Error::Type::String, "viewed"},
        {"prefix and suffix keep the type",
         [](Error& e) {
             // Prefix and suffix edit the text alone. The brackets go around the whole message,
             // "errno 2: " included, and the type stays Errno.
             e.SetErrno(ENOENT);
             e.AddPrefix("[");
             e.AddSuffix("]");
         },
         Error::Type::Errno, "[errno 2: " + enoent + "]"},
        {"prefix on an empty message", [](Error& e) { e.AddPrefix("only"); }, Error::Type::None, "only"},
        {"clear keeps the type",
         [](Error& e) {
             // Clear() empties the text but leaves String behind, so the type alone does not tell
             // whether a message is present.
             e.SetString("gone");
             e.Clear();
         },
         Error::Type::String, ""},
        {"static setters act like the members",
         [](Error& e) {
             // Traced: "a", then "ab", then "cab".
             Error::SetString(&e, "a");
             Error::AddSuffix(&e, "b");
             Error::AddPrefix(&e, "c");
         },
         Error::Type::String, "cab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Error e;
        c.act(e);
        EXPECT_EQ(e.GetType(), c.type);
        EXPECT_EQ(e.GetDescription(), c.message);
    }
    // An unknown number still gets a message.
    EXPECT_NE(Error::CreateErrno(99999).GetDescription().find("errno 99999: "), std::string::npos);
}

// There is nothing to compare: the test passes if each static form returns without touching the
// null pointer. Code that takes an optional Error pointer can therefore hand it on without a check
// of its own.
TEST(ZvError, NullPointerEverywhere) {
    Error::Clear(nullptr);
    Error::SetErrno(nullptr, EINVAL);
    Error::SetErrno(nullptr, "p", EINVAL);
    Error::SetSocket(nullptr, EINVAL);
    Error::SetSocket(nullptr, "p", EINVAL);
    Error::SetString(nullptr, "s");
    Error::SetStringView(nullptr, "s");
    Error::AddPrefix(nullptr, "p");
    Error::AddSuffix(nullptr, "s");
}

TEST(ZvError, CopiesMovesAndEquality) {
    Error a = Error::CreateString("message");
    // Made before the move below, so it still holds the original type and text for the later
    // comparisons.
    Error copy = a;
    EXPECT_EQ(copy, a);
    Error moved = std::move(a);
    EXPECT_EQ(moved.GetDescription(), "message");
    EXPECT_EQ(a.GetType(), Error::Type::String);  // the source keeps its type
    EXPECT_EQ(a.GetDescription(), "");
    Error target = Error::CreateErrno(EINVAL);
    // Move assignment replaces both parts: the target was an Errno error and must end up as the
    // String error "message".
    target = std::move(moved);
    EXPECT_EQ(target, copy);
    EXPECT_EQ(moved.GetDescription(), "");
    // Through the reference the object becomes its own source. An assignment that cleared the
    // target before copying would lose the text.
    Error& self = target;
    target = self;
    EXPECT_EQ(target.GetDescription(), "message");

    EXPECT_EQ(Error(), Error::CreateNone());
    // A String error built from the errno text. Equality weighs type and text together, so
    // matching descriptions are not enough.
    Error string = Error::CreateString(Error::CreateErrno(ENOENT).GetDescription());
    EXPECT_NE(string, Error::CreateErrno(ENOENT));  // same text, other type
    EXPECT_NE(Error::CreateSocket(ENOENT), Error::CreateErrno(ENOENT));
}

TEST(ZvDynamicLibrary, VersionedFilenames) {
    struct Case {
        const char* name;
        int major;
        int minor;
        const char* expected;
    };
    // "lib" is put in front unless the name already begins with it in lower case, so "Libfoo"
    // becomes "libLibfoo". A negative number means no version, while 0 is a real one. The minor
    // number counts only together with a major one: major -1 with minor 7 gives plain "libfoo.so".
    const Case cases[] = {
        {"vulkan", 1, -1, "libvulkan.so.1"},
        {"vulkan", -1, -1, "libvulkan.so"},
        {"shaderc_shared", 1, -1, "libshaderc_shared.so.1"},
        {"shaderc", 1, -1, "libshaderc.so.1"},
        {"libfoo", -1, -1, "libfoo.so"},
        {"Libfoo", 2, 3, "libLibfoo.so.2.3"},
        {"foo", -1, 7, "libfoo.so"},
        {"foo", 0, 0, "libfoo.so.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DynamicLibrary::GetVersionedFilename(c.name, c.major, c.minor), c.expected);
    }
    // This form adds the suffix and nothing else, neither prefix nor version.
    EXPECT_EQ(DynamicLibrary::GetUnprefixedFilename("x"), "x.so");
}

TEST(ZvDynamicLibrary, OpenMissingFile) {
    DynamicLibrary library;
    Error error;
    EXPECT_FALSE(library.Open("/nonexistent/libnothing.so", &error));
    EXPECT_FALSE(library.IsOpen());
    EXPECT_EQ(error.GetType(), Error::Type::String);
    // rfind() with position 0 can match only at the very start, so this is a starts-with test.
    // What follows the prefix is the loader's own message, which differs between systems.
    EXPECT_EQ(error.GetDescription().rfind("Loading /nonexistent/libnothing.so failed: ", 0), 0u)
        << error.GetDescription();
    // The Error pointer is optional: the failure is still reported through the return value.
    EXPECT_FALSE(library.Open("/nonexistent/libnothing.so", nullptr));
    library.Close();  // closing a closed object does nothing
    EXPECT_FALSE(library.IsOpen());
}

// The names the Vulkan device asks for, on this machine's packages: the loader by its major version.
TEST(ZvDynamicLibrary, OpensVulkanLoaderAndMoves) {
    DynamicLibrary library;
    Error error;
    // The lookups and moves below all need an open library, so a failure has to end the test here.
    ASSERT_TRUE(library.Open(DynamicLibrary::GetVersionedFilename("vulkan", 1).c_str(), &error))
        << error.GetDescription();
    EXPECT_NE(library.GetSymbolAddress("vkGetInstanceProcAddr"), nullptr);
    // An unknown symbol gives null and no fatal check, so callers can probe for optional
    // functions.
    EXPECT_EQ(library.GetSymbolAddress("noSuchSymbolAnywhere"), nullptr);

    DynamicLibrary moved(std::move(library));
    // The source must report itself closed: if both objects kept the handle, both would close it
    // on destruction.
    EXPECT_FALSE(library.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    DynamicLibrary other;
    // Gives the target a handle of its own, so that the move assignment has something to release
    // first.
    ASSERT_TRUE(other.Open("libc.so.6", nullptr));
    other = std::move(moved);  // closes libc's handle, takes the loader's
    EXPECT_TRUE(other.IsOpen());
    EXPECT_FALSE(moved.IsOpen());
    // libc has no such symbol, so finding it shows that the handle now held is the loader's.
    EXPECT_NE(other.GetSymbolAddress("vkGetInstanceProcAddr"), nullptr);
    other.Close();
    EXPECT_FALSE(other.IsOpen());
}

}  // namespace
