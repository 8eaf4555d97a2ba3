// Program entry: settles the boot executable, names the window, builds the runtime, loads and runs.
#include <cstdio>
#include <cstdlib>
#include <exception>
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
        }

        if (!runtime.loadELF(bootPath)) {
            std::cerr << "Failed to load ELF file: " << bootPath << std::endl;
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
