// kivo_zorvex_scene_gen --seed N [--keep LIST] [--out FILE.gs] [--print] [--count]
//
// Writes the GS capture that tests/zorvexgs_sw/scene_generator.h makes from seed N, for
// kivo_zorvex_replay --check. --keep LIST keeps only the steps it names (indices from 0, "0-4,7,9")
// and those they depend on (a draw's context and texture set-up), as tools/zorvex_scene_shrink.py
// cuts a failing scene down; --print prints the (kept) steps as the
// body of a table row; --count prints the number of steps. Exit status 0, or 2 on a bad argument or
// a file that cannot be written.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/zorvexgs_sw/scene_generator.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: kivo_zorvex_scene_gen --seed N [--keep LIST] [--out FILE.gs] [--print] [--count]\n");
    return 2;
}

bool ParseNumber(const std::string& s, unsigned long& out) {
    if (s.empty())
        return false;
    char* end = nullptr;
    out = std::strtoul(s.c_str(), &end, 10);
    return end && !*end;
}

// "0-4,7" into marks over n steps.
bool ParseKeep(const std::string& list, size_t n, std::vector<bool>& keep) {
    keep.assign(n, false);
    size_t at = 0;
    while (at <= list.size()) {
        const size_t comma = list.find(',', at);
        const std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!item.empty()) {
            const size_t dash = item.find('-');
            unsigned long lo = 0, hi = 0;
            if (dash == std::string::npos) {
                if (!ParseNumber(item, lo))
                    return false;
                hi = lo;
            } else if (!ParseNumber(item.substr(0, dash), lo) || !ParseNumber(item.substr(dash + 1), hi) || hi < lo) {
                return false;
            }
            if (hi >= n)
                return false;
            for (unsigned long i = lo; i <= hi; i++)
                keep[i] = true;
        }
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long seed = 0;
    bool have_seed = false, print = false, count = false;
    std::string out, keep_list;
    bool have_keep = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--seed" && i + 1 < argc) {
            if (!ParseNumber(argv[++i], seed) || seed > 0xFFFFFFFFul)
                return usage();
            have_seed = true;
        } else if (a == "--keep" && i + 1 < argc) {
            keep_list = argv[++i];
            have_keep = true;
        } else if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "--print") {
            print = true;
        } else if (a == "--count") {
            count = true;
        } else {
            return usage();
        }
    }
    if (!have_seed)
        return usage();
    const scenegen::Builder b = scenegen::Generate(static_cast<uint32_t>(seed));
    std::vector<bool> keep;
    if (have_keep && !ParseKeep(keep_list, b.steps.size(), keep)) {
        std::fprintf(stderr, "kivo_zorvex_scene_gen: bad --keep list (the scene has %zu steps)\n", b.steps.size());
        return 2;
    }
    if (have_keep)
        scenegen::KeepDependencies(b, keep);
    const std::vector<bool>* k = have_keep ? &keep : nullptr;
    if (count)
        std::printf("%zu\n", b.steps.size());
    if (print)
        std::fputs(scenegen::Code(b, k).c_str(), stdout);
    if (!out.empty()) {
        const std::vector<uint8_t> bytes = scenegen::Capture(b, k);
        std::FILE* f = std::fopen(out.c_str(), "wb");
        const bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (!f || std::fclose(f) != 0 || !ok) {
            std::fprintf(stderr, "kivo_zorvex_scene_gen: cannot write %s\n", out.c_str());
            return 2;
        }
    }
    return 0;
}
