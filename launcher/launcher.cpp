#include "launcher/launcher.h"

int kivoLauncherPrepare(int /*argc*/, char** /*argv*/, std::string& /*bootPath*/) {
    // The launcher's dialogs and disc preparation are not part of this build: there is never a
    // descriptor, so the boot executable comes from the command line.
    return 0;
}
