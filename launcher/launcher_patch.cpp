/*
 * Builds a patched disc image by running xdelta3 on the original, with unzip feeding it through a
 * pipe when the delta sits in a zip archive. patchSpec takes the settings from the descriptor;
 * applyPatch checks digest and free space, starts the tools, follows them through Running and
 * checks the result. The output grows under a ".part" name and gets its final name only in the
 * last step, so callers never receive the path of a half-written image.
 */
#include "launcher/launcher_patch.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher/launcher_disc.h"

namespace kivo::launcher {

namespace {

constexpr uint64_t kMargin = 268435456;  // 256 MiB
constexpr uint64_t kGigabyte = 1073741824;

// For the log line only: nothing runs through a shell.
std::string quoted(const std::vector<std::string>& argv) {
    // A quote inside an argument closes the string, adds an escaped quote and reopens it: it's is
    // logged as 'it'\''s'.
    std::string out;
    for (const std::string& arg : argv) {
        if (!out.empty()) out += ' ';
        out += '\'';
        for (const char c : arg) {
            if (c == '\'') out += "'\\''";
            else out += c;
        }
        out += '\'';
    }
    return out;
}

// A child that has ended gives its status once: exit status, or -1 for a signal.
struct Running {
    // Stays -1 when nothing was started; poll() then marks the child ended and status keeps its
    // initial value.
    pid_t pid = -1;
    bool ended = false;
    int status = -1;

    void wait() {
        // A child can be reaped only once, so a second call must not wait for the same pid again.
        if (pid > 0 && !ended) {
            status = waitChild(pid);
            ended = true;
        }
    }

    void poll() {
        if (pid <= 0 || ended) {
            ended = true;
            return;
        }
        int raw = 0;
        // WNOHANG gives 0 while the child still runs; neither branch below applies then and the
        // next round asks again.
        const pid_t got = ::waitpid(pid, &raw, WNOHANG);
        if (got == pid) {
            ended = true;
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        } else if (got < 0 && errno != EINTR) {
            ended = true;
        }
    }
};

uint64_t fileSize(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

}  // namespace

PatchSpec patchSpec(const Ini& descriptor) {
    // A key absent from the descriptor gives an empty string, which switches the matching digest
    // check off or selects the default member.
    PatchSpec spec;
    spec.name = iniValue(descriptor, "patch_name");
    spec.about = iniValue(descriptor, "patch_about");
    spec.md5In = lower(iniValue(descriptor, "patch_md5_in"));
    spec.md5Out = lower(iniValue(descriptor, "patch_md5_out"));
    spec.member = iniValue(descriptor, "patch_member");
    spec.image = iniValue(descriptor, "patch_image");
    spec.setting = iniValue(descriptor, "patch_setting");
    return spec;
}

bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::optional<uint64_t> gigabytesMissing(uint64_t imageSize, uint64_t available) {
    // The figure returned comes from the image size, not from the shortfall: a 4 GiB image needs
    // 4.25 GiB free, and with less the answer is 4 + 1 = 5.
    if (available >= imageSize + kMargin) return std::nullopt;
    return imageSize / kGigabyte + 1;
}

std::filesystem::path applyPatch(const std::string& title, const PatchSpec& spec, const std::filesystem::path& discImage,
                                 const std::filesystem::path& patchFile, const std::filesystem::path& outDir,
                                 const ToolSettings& tools) {
    const std::string original = "\n\nThe game will start with the original version.";
    // md5Of gives an empty string on failure, which also differs from a configured digest, so an
    // image that cannot be hashed is refused here before anything is written.
    if (!spec.md5In.empty() && md5Of(discImage, title, "Checking your disc image...") != spec.md5In) {
        errorDialog(title, "Your disc image is not the one " + spec.name + " was made for\n(its MD5 should be " +
                               spec.md5In + ")." + original);
        return {};
    }
    const uint64_t imageSize = fileSize(discImage);
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(outDir, ec);
    // When the free space cannot be determined, the check is skipped and patching goes ahead.
    if (!ec) {
        if (const auto missing = gigabytesMissing(imageSize, space.available)) {
            errorDialog(title, spec.name + " needs " + std::to_string(*missing) + " GB free in\n" + outDir.string() +
                                   "\nfor the patched disc image." + original);
            return {};
        }
    }
    // The name comes from the descriptor and is joined to outDir, so one such as "../x" must stop
    // here, before any path is built from it.
    if (!isPlainFileName(spec.image)) return {};
    const std::filesystem::path finalPath = outDir / spec.image;
    // Lies in the same folder as the final file, so the closing rename stays on one file system. A
    // leftover from an interrupted run is removed first, since O_EXCL refuses an existing name.
    const std::filesystem::path partial = outDir / (spec.image + ".part");
    ::unlink(partial.c_str());

    // xdelta3 writes to a file the launcher created itself: nothing planted at the name is written through.
    const int output = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    std::vector<std::string> decoder = tool(tools, "xdelta3");
    std::vector<std::string> unzip;
    const bool archive = lower(patchFile.extension().string()) == ".zip";
    if (archive) {
        unzip = tool(tools, "unzip");
        // With -p unzip writes the member's contents to its standard output. No shell expands the
        // star; unzip matches the pattern itself.
        unzip.insert(unzip.end(), {"-p", patchFile.string(), "*" + (spec.member.empty() ? std::string(".xdelta") : spec.member)});
        // No patch file is named here: the decoder reads the delta from standard input, which is
        // the pipe.
        decoder.insert(decoder.end(), {"-d", "-f", "-c", "-s", discImage.string()});
        showError("patching: " + quoted(unzip) + " | " + quoted(decoder) + " > " + quoted({partial.string()}));
    } else {
        decoder.insert(decoder.end(), {"-d", "-f", "-c", "-s", discImage.string(), patchFile.string()});
        showError("patching: " + quoted(decoder) + " > " + quoted({partial.string()}));
    }
    const std::string progressText = "Applying " + spec.name + " (a few minutes)";

    Running decoding;
    Running unpacking;
    // For a plain delta no unzip runs, so it counts as ended and successful from the start.
    unpacking.ended = !archive;
    unpacking.status = 0;
    // Without an output file neither tool starts; the first poll ends the loop and the failure is
    // reported below.
    if (output >= 0) {
        if (archive) {
            int pipeFds[2];
            // A write end left open in the decoder or the launcher would keep the decoder from
            // ever seeing the end of the delta, hence O_CLOEXEC and the closes after both spawns.
            if (::pipe2(pipeFds, O_CLOEXEC) == 0) {
                ChildIo unzipIo;
                unzipIo.out = ChildIo::Kind::Fd;
                unzipIo.outFd = pipeFds[1];
                unpacking.pid = spawnChild(unzip, unzipIo).pid;
                ChildIo decoderIo;
                decoderIo.in = ChildIo::Kind::Fd;
                decoderIo.inFd = pipeFds[0];
                decoderIo.out = ChildIo::Kind::Fd;
                decoderIo.outFd = output;
                decoding.pid = spawnChild(decoder, decoderIo).pid;
                ::close(pipeFds[0]);
                ::close(pipeFds[1]);
            }
        } else {
            ChildIo io;
            io.out = ChildIo::Kind::Fd;
            io.outFd = output;
            decoding.pid = spawnChild(decoder, io).pid;
        }
        ::close(output);
    }

    // Must live through the dialog writes: a write to a dialog that has exited then returns an
    // error instead of killing the launcher.
    SigpipeIgnored quietPipe;
    Child dialog;
    if (haveCommand("zenity")) {
        ChildIo io;
        io.in = ChildIo::Kind::Pipe;
        dialog = spawnChild({"zenity", "--progress", "--auto-close", "--no-cancel", "--width=480", "--title=" + title,
                             "--text=" + progressText},
                            io);
    }
    // With a dialog to feed, the tools are polled and the dialog hears every half second; without one
    // the launcher simply waits for them.
    for (int round = 0;; ++round) {
        if (dialog.in < 0) {
            decoding.wait();
            unpacking.wait();
        }
        // Needed even after the waits above, as wait() ignores a child that was never started and
        // only poll() marks it ended.
        decoding.poll();
        unpacking.poll();
        if (decoding.ended && unpacking.ended) break;
        // 100 rounds of 5 ms make the half second; round 0 reports at once.
        if (dialog.in >= 0 && round % 100 == 0) {
            // The source size stands in for the unknown final size: 1 GiB written for a 4 GiB
            // image shows 25. The cap below matters because --auto-close shuts the dialog at 100.
            uint64_t percent = imageSize == 0 ? 0 : fileSize(partial) * 100 / imageSize;
            if (percent > 99) percent = 99;
            char line[1024];
            // zenity takes a bare number as the bar's position and a line starting with "#" as the
            // new text.
            std::snprintf(line, sizeof line, "%d\n# %s (%d%%)\n", static_cast<int>(percent), progressText.c_str(),
                          static_cast<int>(percent));
            if (!writeText(dialog.in, line)) {
                ::close(dialog.in);  // the dialog is gone: the wait goes on without one
                // From the next round on, the loop takes the blocking waits.
                dialog.in = -1;
            }
        }
        ::usleep(5000);
    }
    if (dialog.pid > 0) {
        if (dialog.in >= 0) {
            writeText(dialog.in, "100\n");
            ::close(dialog.in);
        }
        waitChild(dialog.pid);
    }

    std::error_code exists;
    // symlink_status does not follow links, so a link at the partial name does not pass for the
    // image.
    const bool succeeded = output >= 0 && decoding.status == 0 && unpacking.status == 0 &&
                           std::filesystem::is_regular_file(std::filesystem::symlink_status(partial, exists));
    if (!succeeded) {
        ::unlink(partial.c_str());
        errorDialog(title, "Could not apply " + spec.name + " (" + patchFile.filename().string() +
                               ").\nIs it the right file?" + original);
        return {};
    }
    // Hashed under the partial name, so an image with the wrong digest never reaches the final
    // one.
    if (!spec.md5Out.empty() && md5Of(partial, title, "Checking the patched image...") != spec.md5Out) {
        ::unlink(partial.c_str());
        errorDialog(title, "The patched image did not come out as expected (MD5).\nIs it " + spec.name + "?" + original);
        return {};
    }
    // Replaces an earlier patched image in one step; until here that one is untouched.
    if (::rename(partial.c_str(), finalPath.c_str()) != 0) return {};
    return finalPath;
}

}  // namespace kivo::launcher
