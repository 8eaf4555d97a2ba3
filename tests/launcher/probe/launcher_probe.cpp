// Runs the launcher step alone, as the program's entry point would, and writes what it decided to the
// file named by LAUNCHER_PROBE_OUT: its result, the boot path, the working directory and the variables
// it hands to the runtime.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "launcher/ps2_launcher.h"

int main(int argc, char** argv) {
    const char* outPath = std::getenv("LAUNCHER_PROBE_OUT");
    std::FILE* out = outPath ? std::fopen(outPath, "w") : nullptr;
    if (!out) return 99;
    std::string boot;
    const int result = kivoLauncherPrepare(argc, argv, boot);
    char cwd[4096] = {};
    if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    const char* cd = std::getenv("KIVO_CD_IMAGE");
    const char* patch = std::getenv("KIVO_PATCH_AVAILABLE");
    std::fprintf(out, "result=%d\nboot=%s\ncwd=%s\ncd=%s\npatch=%s\n", result, boot.c_str(), cwd, cd ? cd : "(unset)",
                 patch ? patch : "(unset)");
    // LAUNCHER_PROBE_VARS: a comma-separated list of further variables to report, "(unset)" when unset.
    if (const char* names = std::getenv("LAUNCHER_PROBE_VARS")) {
        std::string list = names;
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t comma = std::min(list.find(',', start), list.size());
            const std::string name = list.substr(start, comma - start);
            const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
            if (!name.empty()) std::fprintf(out, "env:%s=%s\n", name.c_str(), value ? value : "(unset)");
            start = comma + 1;
        }
    }
    std::fclose(out);
    return 0;
}
