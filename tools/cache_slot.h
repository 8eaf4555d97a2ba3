// A shader cache folder for one of many processes running at once. The library keeps its cache files
// locked while a device is open, and a second process on the same folder compiles every shader anew;
// waiting for the folder instead runs the processes one at a time. So each process takes one of a few
// folders side by side (`base`, `base.1`, ... `base.<n-1>`), the first no other process holds, and waits
// only when every one is held. Each folder fills on its own: a shader compiles at most once a folder.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

namespace cacheslot {

class Slot {
public:
    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { Release(); }

    // Holds one of `base`'s folders until released; `folders` 0 means one a hardware thread.
    // A folder that cannot be made or locked is used unheld, as a lone process would use it.
    const std::string& Take(const std::string& base, unsigned folders = 0) {
        Release();
        if (folders == 0)
            folders = std::thread::hardware_concurrency();
        if (folders == 0)
            folders = 1;
        for (unsigned k = 0; k < folders; ++k)
            if (TryHold(Name(base, k), LOCK_EX | LOCK_NB))
                return m_folder;
        // Every folder is busy: wait for one, spread by process so the waits do not pile on one.
        if (!TryHold(Name(base, static_cast<unsigned>(::getpid()) % folders), LOCK_EX))
            m_folder = base;
        return m_folder;
    }
    void Release() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_folder.clear();
    }
    const std::string& Folder() const { return m_folder; }

private:
    static std::string Name(const std::string& base, unsigned k) {
        return k == 0 ? base : base + "." + std::to_string(k);
    }
    bool TryHold(const std::string& folder, int how) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        const int fd = ::open((folder + "/.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        if (::flock(fd, how) != 0) {
            ::close(fd);
            return false;
        }
        m_fd = fd;
        m_folder = folder;
        return true;
    }

    std::string m_folder;
    int m_fd = -1;
};

}  // namespace cacheslot
