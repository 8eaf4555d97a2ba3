// Program entry: settles the boot executable, names the window, builds the runtime, loads and runs.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "audio/host_audio.h"
#include "launcher/games_database.h"
#include "launcher/ps2_launcher.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_startup.h"
#include "stubs/ps2_cd_files.h"

// What the build's translated code is, for the message about an executable it holds no code for; the
// build names it (the sample title, or the folder the code was built from).
#ifndef KIVO_GENERATED_CODE_OF
#define KIVO_GENERATED_CODE_OF "the folder it was built from"
#endif

namespace {

[[noreturn]] void flushAndExit(int status) {
    std::cout.flush();
    std::cerr.flush();
    // Every host stream, the guest's open stdio files included: _Exit flushes nothing.
    std::fflush(nullptr);
    std::_Exit(status);
}

void terminateHandler() {
    std::cerr << "[terminate] unhandled exception" << std::endl;
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::system_error& e) {
            std::cerr << "[terminate] std::system_error code=" << e.code().value()
                      << " category=" << e.code().category().name() << " message=" << e.what() << std::endl;
        } catch (const std::exception& e) {
            std::cerr << "[terminate] std::exception: " << e.what() << std::endl;
        } catch (...) {
            std::cerr << "[terminate] non-std exception" << std::endl;
        }
    }
    std::abort();
}

// An image that cannot serve the disc is left out, so that every reader of the disc (the IOP's drive
// and the EE's disc library alike) takes its files from the folder beside the executable, and the user
// is told so; a truncated one stays, and its reads past the end fail.
void reportUnusableCdImage(const std::string& image, const std::string& bootPath) {
    const ps2_stubs::cd::CdImageCheck check = ps2_stubs::cd::checkCdImage(image);
    if (!check.problem.empty()) {
        std::error_code error;
        std::filesystem::path folder = std::filesystem::absolute(bootPath, error).lexically_normal().parent_path();
        if (error) folder = std::filesystem::path(bootPath).parent_path();
        std::cerr << "[cd] cannot use the disc image " << image << ": " << check.problem
                  << "; the disc's files are read from the folder beside the ELF (" << folder.string()
                  << ") instead" << std::endl;
        PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
        paths.cdImage.clear();
        PS2Runtime::setIoPaths(paths);
        return;
    }
    if (check.volumeSectors > check.sectors) {
        std::cerr << "[cd] the disc image " << image << " is truncated: it holds " << check.sectors << " of the "
                  << check.volumeSectors << " sectors its volume gives; reads from sector " << check.sectors
                  << " on fail" << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::set_terminate(terminateHandler);
    try {
        std::string bootPath;
        const int launcher = kivoLauncherPrepare(argc, argv, bootPath);
        if (launcher == 2) std::_Exit(1);
        if (launcher != 1) {
            if (argc < 2 || argv[1] == nullptr || argv[1][0] == '\0') {
                throw std::runtime_error(
                    "Unable to determine executable path. Pass the guest ELF as argv[1] or define "
                    "KIVO_DEFAULT_BOOT_ELF.");
            }
            std::cout << "Using argv boot path" << std::endl;
            bootPath = argv[1];
        }

        const std::string serial = kivo::startup::serialFromFileName(kivo::startup::bootFileName(bootPath));
        const std::string title = kivo::startup::windowTitle(serial, getGameName(serial));

        PS2Runtime runtime;
        if (!runtime.initialize(title)) {
            std::cerr << "Failed to initialize PS2 runtime" << std::endl;
            return 1;
        }

        if (const auto image = kivo::env::get("KIVO_CD_IMAGE"); image && !image->empty()) {
            PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
            paths.cdImage = *image;
            PS2Runtime::setIoPaths(paths);
            std::cout << "Using CD image " << *image << std::endl;
            reportUnusableCdImage(*image, bootPath);
        }

        if (!runtime.loadELF(bootPath)) {
            std::cerr << "Failed to load ELF file: " << bootPath << std::endl;
            return 1;
        }
        // The translated code is built into the program: an executable it was not made from would only
        // sit on a black window. The likeliest cause is a build that holds another title's code.
        if (!runtime.hasFunction(runtime.startPc)) {
            std::cout << std::endl;  // the loader's last line has no end
            (void)runtime.lookupFunction(runtime.startPc);  // the per-address error line
            std::cerr << "No translated code for the entry point 0x" << std::hex << runtime.startPc << std::dec
                      << " of " << bootPath << ": this build holds the translated code of " << KIVO_GENERATED_CODE_OF
                      << "; build port for this game with cmake -DKIVO_GENERATED_DIR=<the translator's folder for it>"
                      << std::endl;
            return 1;
        }
        runtime.run();
        // The destructor would complete the audio dumps; it never runs, so they are completed here.
        kivo::stopHostAudio();
        // Neither the runtime nor any static object is destroyed: their destructors would race the
        // host threads still running, and the operating system reclaims everything anyway.
        flushAndExit(0);
    } catch (const std::exception& e) {
        std::cerr << "[main] fatal exception: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "[main] fatal exception: unknown" << std::endl;
    }
    flushAndExit(1);
}
