// Runs the launcher step alone, as the program's entry point would, and writes what it decided to the
// file named by LAUNCHER_PROBE_OUT: its result, the boot path, the working directory and the variables
// it hands to the runtime.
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
    std::fclose(out);
    return 0;
}
