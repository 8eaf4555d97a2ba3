// The memory-card library's shared state: the two ports, the one status slot sceMcSync reports, the
// open files, and the mapping of a port to its host folder and of a card path to a host path. Every
// piece is guarded by the state mutex, held across each call's host file operations.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ps2_stubs {

struct MemoryCardDebugPort {
    int32_t port = 0;
    std::string cwd;
    bool formatted = true;
    std::filesystem::path root;
};

struct MemoryCardDebugOpenFile {
    int32_t fd = 0;
    int32_t port = 0;
    std::filesystem::path hostPath;
};

struct MemoryCardDebugSnapshot {
    int32_t nextFd = 1;
    int32_t lastCmd = 0;
    int32_t lastResult = 0;
    int32_t fileCursor = 0;
    MemoryCardDebugPort ports[2];
    std::vector<MemoryCardDebugOpenFile> openFiles;  // ascending by descriptor
};

// Any host thread.
MemoryCardDebugSnapshot getMemoryCardDebugSnapshot();

namespace mc {

struct McPortState {
    std::string cwd = "/";
    bool formatted = true;
    bool insertReported = false;
};

struct McOpenFile {
    std::FILE* file = nullptr;
    int32_t port = 0;
    std::filesystem::path hostPath;
};

struct McState {
    McPortState ports[2];
    int32_t lastCmd = 0;
    int32_t lastResult = 0;
    bool commandPending = false;
    std::unordered_map<int32_t, McOpenFile> files;
    int32_t nextFd = 1;
    bool cardsInsertedRead = false;
    int32_t cardsInserted = 1;
    // The folder each port last reported as unusable: one host message per folder, not per call.
    std::string reportedRoot[2];
};

constexpr size_t kMaxOpenFiles = 32;
constexpr size_t kMaxGuestPath = 1024;

std::mutex& stateMutex();
McState& state();  // the caller holds stateMutex()

std::filesystem::path getMcRootPath(int32_t port);
// Makes the port's folder on first use (never earlier: the executable's folder decides where it goes).
// A folder that cannot be made or written is named once in an "[MC] " line; the call then fails as the
// host decides, as before. False when the folder must not be used at all (port 1's folder would lie
// inside port 0's, so wiping one card would take the other's saves): the caller records -4. The
// caller holds the mutex.
bool ensureMcRootExists(int32_t port);
std::vector<std::string> splitMcPathComponents(const std::string& text);
std::string normalizeGuestMcPathLocked(int32_t port, const std::string& path);
std::filesystem::path guestMcPathToHostPath(int32_t port, const std::string& normalisedPath);

bool validPortSlot(uint32_t port, uint32_t slot);
// Stores the command and result in the status slot; the caller holds the mutex.
void recordLocked(int32_t command, int32_t result);
// Closes every open file (of one port, or of both for port -1); the caller holds the mutex.
void closeFilesLocked(int32_t port);
// One message to standard output and the runtime log.
void logLine(const std::string& text);

// Tests only: the whole state as at start-up, files closed.
void resetMemoryCardStateForTesting();

}  // namespace mc
}  // namespace ps2_stubs
