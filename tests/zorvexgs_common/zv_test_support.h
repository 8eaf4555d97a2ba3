// Shared pieces of the graphics library's support-code tests: a private temporary folder and a
// capture of a standard descriptor while the library writes to it.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zvtest {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zvtest-XXXXXX").string();
        if (::mkdtemp(pattern.data())) m_path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Points descriptor `fd` (1 or 2) at a file, or at a pseudo-terminal when `terminal` is set, until
// take() restores it and returns what was written.
class FdCapture {
public:
    FdCapture(int fd, bool terminal) : m_fd(fd) {
        std::fflush(nullptr);
        m_saved = ::dup(fd);
        if (terminal) {
            int slave = -1;
            if (::openpty(&m_master, &slave, nullptr, nullptr, nullptr) == 0) {
                ::dup2(slave, fd);
                ::close(slave);
            }
        } else {
            std::FILE* f = std::tmpfile();
            m_file = ::dup(::fileno(f));
            std::fclose(f);
            ::dup2(m_file, fd);
        }
    }
    ~FdCapture() { restore(); }

    std::string take() {
        restore();
        std::string out;
        char buffer[4096];
        if (m_master >= 0) {
            // Raw bytes: the terminal's output processing would turn "\n" into "\r\n".
            ssize_t n;
            ::fcntl(m_master, F_SETFL, O_NONBLOCK);
            while ((n = ::read(m_master, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
            ::close(m_master);
            m_master = -1;
            std::string cooked;
            for (size_t i = 0; i < out.size(); i++) {
                if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
                cooked.push_back(out[i]);
            }
            return cooked;
        }
        if (m_file >= 0) {
            ::lseek(m_file, 0, SEEK_SET);
            ssize_t n;
            while ((n = ::read(m_file, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
            ::close(m_file);
            m_file = -1;
        }
        return out;
    }

private:
    void restore() {
        if (m_saved >= 0) {
            ::dup2(m_saved, m_fd);
            ::close(m_saved);
            m_saved = -1;
        }
    }
    int m_fd;
    int m_saved = -1;
    int m_master = -1;
    int m_file = -1;
};

}  // namespace zvtest
