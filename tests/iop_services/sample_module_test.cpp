// The sample's KVOSRV module on the native libraries: its start takes its block from sysmem and
// prints through stdio, and every call it serves is reported on the IOP console.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "iop/iop_memory.h"
#include "iop/iop_rpc_bridge.h"
#include "services_kit.h"

namespace {

using iop_services::EeHost;

// EE memory, plus the sample's modules by guest path.
struct ModuleHost : EeHost {
    // Keyed by the full guest path, with the device and the ;1 suffix, since lookups compare the
    // string as it is.
    std::map<std::string, std::vector<uint8_t>> files;
    // Points into the map above and is replaced by each open, so one file is open at a time and
    // its entry must stay in the map while it is read.
    const std::vector<uint8_t>* open = nullptr;
    std::string translateGuestPath(std::string_view guest) const override {
        // An empty string tells the caller that the path names no file.
        return files.count(std::string(guest)) != 0 ? std::string(guest) : std::string();
    }
    uint64_t openHostFile(std::string_view path) override {
        const auto it = files.find(std::string(path));
        open = it == files.end() ? nullptr : &it->second;
        // The handle is 1 for every file and 0 for a failed open. The size and read functions
        // ignore it and use the pointer, so they need a successful open first.
        return open == nullptr ? 0 : 1;
    }
    bool hostFileSize(uint64_t, uint64_t& size) const override {
        size = open->size();
        return true;
    }
    bool readHostFile(uint64_t, uint64_t offset, void* dst, uint64_t size, uint64_t& bytesRead) override {
        // A read past the end is shortened to what is left. The offset must not exceed the file's
        // size, because the subtraction is unsigned.
        bytesRead = std::min<uint64_t>(size, open->size() - offset);
        std::memcpy(dst, open->data() + offset, bytesRead);
        return true;
    }
    size_t linesWith(const std::string& text) const {
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                                 [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
};

#ifdef KIVO_SAMPLE_DIR
std::vector<uint8_t> readModule(const std::string& name) {
    std::ifstream in(std::string(KIVO_SAMPLE_DIR) + "/MODULES/" + name, std::ios::binary);
    // A file that can't be opened gives an empty vector, which the test reports as not built
    // before it loads anything.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
#else
std::vector<uint8_t> readModule(const std::string&) { return {}; }
#endif

constexpr uint32_t kSid = 0x4B564F01u;

TEST(IopSampleModule, KvosrvPrintsAndAllocatesThroughTheNativeLibraries) {
#ifndef KIVO_SAMPLE_DIR
    GTEST_SKIP() << "this tree does not build the sample title";
#endif
    ModuleHost host;
    host.files["cdrom0:\\MODULES\\KVOLIB.IRX;1"] = readModule("KVOLIB.IRX");
    host.files["cdrom0:\\MODULES\\KVOSRV.IRX;1"] = readModule("KVOSRV.IRX");
    for (const auto& [path, bytes] : host.files) ASSERT_FALSE(bytes.empty()) << path << " is not built";
    kivo::iop::detail::IopEmulator emulator(host);
    // KVOLIB is loaded first because KVOSRV calls into it for mix.
    ASSERT_GT(emulator.loadModule("cdrom0:\\MODULES\\KVOLIB.IRX;1", nullptr, 0).moduleId, 0);
    ASSERT_GT(emulator.loadModule("cdrom0:\\MODULES\\KVOSRV.IRX;1", nullptr, 0).moduleId, 0);
    // The server appears only once the module's start code has run. The loop is bounded at 64 *
    // 10000 cycles, so a module that never registers fails the test and does not hang it.
    for (int i = 0; i < 64 && !emulator.rpcBridge().hasServer(kSid); ++i) emulator.runCycles(10000);
    ASSERT_TRUE(emulator.rpcBridge().hasServer(kSid));

    // An ASSERT, because the search below dereferences its result without comparing it with end().
    ASSERT_EQ(host.linesWith("[IOP printf] KVOSRV: resident, service 0x4b564f01, block at 0x"), 1u);
    const std::string& resident = *std::find_if(host.lines.begin(), host.lines.end(), [](const std::string& l) {
        return l.find("KVOSRV: resident") != std::string::npos;
    });
    // The line holds two hex numbers, the service id and then the block, so the search runs from
    // the back. Parsing stops at the first character that is not a hex digit.
    const uint32_t block = static_cast<uint32_t>(std::stoul(resident.substr(resident.rfind("0x")), nullptr, 16));
    const auto allocation = emulator.memory().allocationContaining(block);
    ASSERT_TRUE(allocation);
    EXPECT_EQ(allocation->base, block);
    EXPECT_EQ(allocation->size, 64u) << "the block comes from sysmem";

    // A waiting call: mix(5, 7) through KVOLIB, reported with its arguments.
    const uint32_t send = EeHost::kBase, receive = EeHost::kBase + 0x100;
    const uint32_t args[2] = {5, 7};
    host.writeGuest(send, args, sizeof(args));
    kivo::iop::RpcRequest request;
    request.sid = kSid;
    request.rpcNumber = 1;
    request.sendAddress = send;
    request.sendSize = 8;
    request.receiveAddress = receive;
    request.receiveSize = 8;
    EXPECT_TRUE(emulator.handleRpc(request).handled);
    // 3 * 5 + 7 = 22, the same number the module prints in its console line.
    EXPECT_EQ(host.word(receive), 3u * 5 + 7);
    EXPECT_EQ(host.linesWith("[IOP printf] KVOSRV: mix(5, 7) = 22 after "), 1u);

    // The request is reused with only the procedure changed, so the block's address overwrites the
    // 22 in the receive word.
    request.rpcNumber = 2;
    EXPECT_TRUE(emulator.handleRpc(request).handled);
    EXPECT_EQ(host.word(receive), block) << "the block handed to the EE is the allocated one";
    // The last of the 64 bytes holds 0xC0 + 63 = 0xFF, so the module filled the block to its end.
    EXPECT_EQ(emulator.memory().read8(block + 63), 0xC0 + 63);
    char line[96];
    std::snprintf(line, sizeof(line), "[IOP printf] KVOSRV: 64 bytes for the EE at 0x%x\n", block);
    EXPECT_EQ(host.linesWith(line), 1u);
}

}  // namespace
