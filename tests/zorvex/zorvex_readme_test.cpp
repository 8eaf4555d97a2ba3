// A user with a texture pack or a slow GPU finds the graphics library's switches in the README: every
// key the options text takes and every variable the bridge and the library read are named there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string rather than an error, so the checks on what
// was found are what catch a wrong path.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Keeps the first capture group only, so the quotes and code around a name drop out, and a name
// that appears several times counts once.
std::set<std::string> matches(const std::string& text, const std::regex& pattern) {
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        found.insert((*it)[1].str());
    return found;
}

TEST(ZorvexReadme, NamesEveryOptionKeyAndEveryVariable) {
    const fs::path source = KIVO_SOURCE_DIR;
    const std::string readme = readText(source / "README.md");
    ASSERT_FALSE(readme.empty());

    const std::set<std::string> keys =
        matches(readText(source / "zorvex-gs" / "bridge" / "Options.cpp"), std::regex(R"(key == "([a-z_]+)\")"));
    // Without this floor an empty set would let the loop below pass with nothing checked.
    EXPECT_GE(keys.size(), 25u) << "the options parser's keys were not found";
    for (const std::string& key : keys) EXPECT_NE(readme.find("`" + key + "`"), std::string::npos) << key;

    std::set<std::string> variables;
    // The pattern itself contains a parenthesis followed by a quote, which would end a plain raw
    // string; the re delimiter prevents that.
    const std::regex variable(R"re("(KIVO_[A-Z0-9_]+)")re");
    for (const auto& entry : fs::recursive_directory_iterator(source / "zorvex-gs"))
        if (entry.path().extension() == ".cpp") variables.merge(matches(readText(entry.path()), variable));
    for (const auto& entry : fs::directory_iterator(source / "gs"))
        if (entry.path().filename().string().rfind("gs_zorvex_", 0) == 0)
            variables.merge(matches(readText(entry.path()), variable));
    EXPECT_TRUE(variables.count("KIVO_ZORVEX_OPTIONS")) << "the variables were not found";
    // Only the opening backtick is required, unlike for the keys, so the README may write a
    // variable together with its value, as in `NAME=1`.
    for (const std::string& name : variables) EXPECT_NE(readme.find("`" + name), std::string::npos) << name;
}

}  // namespace
