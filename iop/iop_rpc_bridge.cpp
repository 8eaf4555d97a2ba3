/*
 * Carries RPC calls, SIF commands and DMA copies between guest IOP modules and the EE. Imports
 * arrive as an ordinal plus the CPU registers; the dispatch methods take the arguments from
 * registers and guest stack and leave the result in v0. Registrations fill tables that handleRpc
 * and findCmdHandler read later. Calls towards the EE leave through host.sendSifCommand, and
 * pendingEeCalls ties a waiting IOP thread to its client address until completeEeRpc removes the
 * entry. A client must be bound before callEeServer can succeed.
 */
#include "iop/iop_rpc_bridge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "iop/iop_guest_executor.h"
#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"
#include "runtime/ps2_env.h"

namespace kivo::iop::detail {

namespace {

constexpr uint32_t kRam = IopMemory::kRamSize;
constexpr uint32_t kMaxPacket = 112;
constexpr uint32_t kMaxDmaDescriptors = 32;
constexpr uint32_t kBindCommand = 0x80000009u;
constexpr uint32_t kCallCommand = 0x8000000Au;

// Read on every call, so a trace can be switched on while the game runs.
bool traceSifCmd() { return kivo::env::get("KIVO_TRACE_SIFCMD").has_value(); }

}  // namespace

void IopRpcBridge::reset() {
    handlers.clear();
    servers.clear();
    queueThreads.clear();
    pendingEeCalls.clear();
    nextTransferId = 1;
    sifInitialised = false;
}

// An entry with function 0 counts as absent. On false the three outputs are left as they were, so
// check the result before using them.
bool IopRpcBridge::findCmdHandler(uint32_t command, uint32_t& function, uint32_t& argument, uint32_t& gp) const {
    const auto it = handlers.find(command);
    if (it == handlers.end() || it->second.function == 0) return false;
    function = it->second.function;
    argument = it->second.argument;
    gp = it->second.gp;
    return true;
}

bool IopRpcBridge::hasServer(uint32_t sid) const {
    const auto it = servers.find(sid);
    return it != servers.end() && it->second.function != 0;
}

// Returns the current id and then steps on: the first after a reset is 1, and 0x7FFFFFFF is
// followed by 1. As 0 is not in the sequence, setDma and sendCommand can return it for failure.
int32_t IopRpcBridge::takeTransferId() {
    const int32_t id = nextTransferId;
    nextTransferId = followingTransferId(id);
    return id;
}

// Index 0 is the fifth argument: the MIPS o32 convention passes four in registers and still
// reserves 16 stack bytes for them. Index 2 is therefore read at sp + 24.
uint32_t IopRpcBridge::stackArgument(const IopCpuState& cpu, uint32_t index) const {
    return memory.read32(cpu.gpr[kSp] + 16 + 4 * index);
}

RpcResult IopRpcBridge::handleRpc(const RpcRequest& request, IopGuestExecutor& executor) {
    const auto it = servers.find(request.sid);
    if (it == servers.end() || it->second.function == 0) return {};
    // A copy, because the guest function run below can register or remove servers and so change or
    // erase this entry while its fields are still needed.
    const RpcServer server = it->second;
    if (request.sendSize != 0 && server.buffer != 0) {
        // Sized by the physical address, as the reply is: a kseg0 buffer gets its bytes too.
        const uint32_t physical = IopMemory::physicalAddress(server.buffer);
        // A buffer that starts 16 bytes before the end of RAM receives 16 bytes of a 64-byte send;
        // one that starts outside RAM receives none.
        const uint32_t room = physical >= kRam ? 0 : kRam - physical;
        const uint32_t length = std::min(request.sendSize, room);
        if (length != 0) {
            std::vector<uint8_t> data(length, 0);
            if (host.readGuest(request.sendAddress, data.data(), length)) memory.writeRam(server.buffer, data.data(), length);
        }
    }
    uint32_t v0;
    // A server whose queue was given a thread through sifcmd ordinal 19 runs on that thread.
    // Either way the function gets the gp saved at registration, which it needs to reach its own
    // module's data.
    const auto queue = queueThreads.find(server.queue);
    if (queue != queueThreads.end()) {
        v0 = executor.executeGuestFunctionOnThread(queue->second, server.function, request.rpcNumber, server.buffer,
                                                   request.sendSize, 0, server.gp);
    } else {
        v0 = executor.executeGuestFunction(server.function, request.rpcNumber, server.buffer, request.sendSize, 0,
                                           server.gp);
    }
    // The guest function returns the address of its reply; on 0 the registered buffer is used
    // instead. If that is 0 too, nothing is written to the EE.
    const uint32_t source = v0 != 0 ? v0 : server.buffer;
    if (request.receiveAddress != 0 && request.receiveSize != 0 && source != 0) {
        const uint32_t p = IopMemory::physicalAddress(source);
        if (p < kRam) {
            // The reply is cut at the end of RAM and the remainder is zeroed: with 64 bytes wanted
            // and 16 left, 16 are copied and 48 cleared, so the client sees no stale bytes there.
            const uint32_t length = std::min(request.receiveSize, kRam - p);
            host.writeGuest(request.receiveAddress, memory.ramData() + p, length);
            if (length < request.receiveSize) host.zeroGuest(request.receiveAddress + length, request.receiveSize - length);
        }
    }
    RpcResult result;
    result.handled = true;
    result.replyAddress = request.receiveAddress;
    result.completed = true;
    result.wakeClient = true;
    result.servedOnIop = 1;
    return result;
}

// The entry is erased even if the thread is not asleep yet: when the EE finishes inside the send,
// callEeServer finds it gone and skips the sleep. Only a thread in Sleep is made Ready, and an
// unknown client is ignored.
void IopRpcBridge::completeEeRpc(uint32_t client) {
    const auto it = pendingEeCalls.find(client);
    if (it == pendingEeCalls.end()) return;
    const int32_t threadId = it->second;
    pendingEeCalls.erase(it);
    IopThread* thread = kernel.findThread(threadId);
    if (thread != nullptr && thread->state == IopThread::Sleep) thread->state = IopThread::Ready;
}

// Clears the server word at client + 36 first, so that a call made before the bind is answered
// finds 0 there and fails in callEeServer. The four leading zero words stand where the packet
// header goes.
void IopRpcBridge::bindClient(const IopCpuState& cpu) {
    const uint32_t client = cpu.gpr[kA0];
    memory.write32(client + 36, 0);
    const uint32_t payload[6] = {0, 0, 0, 0, client, cpu.gpr[kA1]};
    host.sendSifCommand(kBindCommand, payload, sizeof(payload));
}

// Bit 0 of mode set means the caller does not wait. Returns 0 once the command is sent, and -1 if
// the client has no server or the host refuses the command.
uint32_t IopRpcBridge::callEeServer(IopCpuState& cpu) {
    const uint32_t client = cpu.gpr[kA0];
    const uint32_t rpc = cpu.gpr[kA1];
    const uint32_t mode = cpu.gpr[kA2];
    const uint32_t server = memory.read32(client + 36);
    const uint32_t payload[12] = {0, 0, 0, 0, client, rpc, cpu.gpr[kA3], stackArgument(cpu, 0),
                                  stackArgument(cpu, 1), stackArgument(cpu, 2), mode, server};
    const bool waiting = (mode & 1u) == 0;
    const IopThread* thread = kernel.currentThread();
    // Entered before the send, because completeEeRpc can run inside it; an entry made afterwards
    // would miss that wake-up and the thread would sleep on.
    if (waiting && thread != nullptr && thread->id != 0) pendingEeCalls[client] = thread->id;
    if (server != 0 && host.sendSifCommand(kCallCommand, payload, sizeof(payload))) {
        // The EE side may have finished the call inside the send.
        if (waiting && pendingEeCalls.count(client) != 0) kernel.sleepCurrent(cpu);
        return 0;
    }
    pendingEeCalls.erase(client);
    char text[160];
    std::snprintf(text, sizeof(text), "[IOP] CallRpc to EE failed client=0x%x server=0x%x rpc=0x%x ra=0x%x", client,
                  server, rpc, cpu.gpr[kRa]);
    host.log(LogLevel::Warning, text);
    return static_cast<uint32_t>(-1);
}

// The bytes pass through a vector, so a failed EE read leaves the IOP destination untouched. A
// size of 0 or less, or a destination outside owned RAM, ends the call silently.
void IopRpcBridge::getOtherData(const IopCpuState& cpu) {
    const uint32_t source = cpu.gpr[kA1];
    const uint32_t destination = cpu.gpr[kA2];
    const int32_t size = static_cast<int32_t>(cpu.gpr[kA3]);
    if (size <= 0 || !memory.ownsRamRange(destination, static_cast<uint32_t>(size))) return;
    std::vector<uint8_t> data(static_cast<uint32_t>(size), 0);
    if (!host.readGuest(source, data.data(), data.size())) {
        host.log(LogLevel::Warning, "[IOP] sceSifGetOtherData: EE source out of range");
        return;
    }
    memory.writeRam(destination, data.data(), static_cast<uint32_t>(size));
}

void IopRpcBridge::dmaFailure(const char* reason, uint32_t source, uint32_t destination, uint32_t size,
                              const IopCpuState& cpu) {
    char text[224];
    std::snprintf(text, sizeof(text), "[IOP] sceSifSetDma failed: %s src=0x%x dst=0x%x size=0x%x desc=0x%x count=%u",
                  reason, source, destination, size, cpu.gpr[kA0], cpu.gpr[kA1]);
    host.log(LogLevel::Warning, text);
}

// Copies the listed blocks of IOP RAM to the EE and returns a transfer id, or 0 on failure. The
// range checks come before the first write, so a bad entry late in the list does not leave earlier
// blocks already copied. Entries with a size of 0 or less are skipped.
uint32_t IopRpcBridge::setDma(const IopCpuState& cpu) {
    struct Descriptor {
        uint32_t source;
        uint32_t destination;
        int32_t size;
        uint32_t attribute;
    };
    // Read once, at the first call, unlike traceSifCmd: setting the variable later has no effect.
    static const bool trace = kivo::env::get("KIVO_TRACE_IOP_SIFDMA").has_value();
    const uint32_t list = cpu.gpr[kA0];
    const uint32_t count = cpu.gpr[kA1];
    if (count < 1 || count > kMaxDmaDescriptors || list == 0) {
        dmaFailure("bad descriptor list", 0, 0, 0, cpu);
        return 0;
    }
    Descriptor table[kMaxDmaDescriptors] = {};
    if (!memory.readRam(list, table, count * sizeof(Descriptor))) {
        dmaFailure("unreadable descriptors", 0, 0, 0, cpu);
        return 0;
    }
    std::vector<const Descriptor*> listed;
    uint32_t largest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const Descriptor& d = table[i];
        if (d.size <= 0) continue;
        const uint32_t size = static_cast<uint32_t>(d.size);
        if (!memory.ownsRamRange(d.source, size)) {
            dmaFailure("source not in owned IOP RAM", d.source, d.destination, size, cpu);
            return 0;
        }
        listed.push_back(&d);
        largest = std::max(largest, size);
    }
    // Every source is owned RAM, so no scratch buffer is larger than IOP RAM.
    std::vector<uint8_t> scratch(largest, 0);
    // Reading a destination only tests its range; the bytes are discarded. The copy loop below
    // overwrites the same scratch buffer.
    for (const Descriptor* d : listed) {
        if (!host.readGuest(d->destination, scratch.data(), static_cast<uint32_t>(d->size))) {
            dmaFailure("EE destination out of range", d->source, d->destination, static_cast<uint32_t>(d->size), cpu);
            return 0;
        }
    }
    for (const Descriptor* d : listed) {
        const uint32_t size = static_cast<uint32_t>(d->size);
        if (trace) {
            uint32_t head[4] = {};
            memory.readRam(d->source, head, std::min<uint32_t>(size, sizeof(head)));
            std::fprintf(stderr, "[iop:sifdma] src=0x%x dst=0x%x size=0x%x data=%08x %08x %08x %08x ra=0x%x\n",
                         d->source, d->destination, size, head[0], head[1], head[2], head[3], cpu.gpr[kRa]);
        }
        if (!memory.readRam(d->source, scratch.data(), size) ||
            !host.writeGuest(d->destination, scratch.data(), size)) {
            dmaFailure("copy failed", d->source, d->destination, size, cpu);
            return 0;
        }
    }
    return static_cast<uint32_t>(takeTransferId());
}

// The range is in physical addresses. With base 0x10000 and size 0x2000, a function at 0x80011FFC
// is removed and one at 0x80012000 stays. Comparing p - base with size avoids the sum base + size,
// which could wrap.
void IopRpcBridge::removeServersInRange(uint32_t base, uint32_t size) {
    for (auto it = servers.begin(); it != servers.end();) {
        const uint32_t p = IopMemory::physicalAddress(it->second.function);
        if (p >= base && p - base < size) {
            it = servers.erase(it);
        } else {
            ++it;
        }
    }
}

uint32_t IopRpcBridge::sendCommand(const IopCpuState& cpu) {
    const uint32_t id = cpu.gpr[kA0];
    const uint32_t packet = cpu.gpr[kA1];
    const uint32_t size = cpu.gpr[kA2];
    const uint32_t extra = cpu.gpr[kA3];
    const uint32_t destination = stackArgument(cpu, 0);
    const int32_t extraSize = static_cast<int32_t>(stackArgument(cpu, 1));
    if (size < 16 || size > kMaxPacket || packet == 0 || !memory.ownsRamRange(packet, size)) return 0;
    // The header words are set in this local copy, so the guest's own packet keeps its contents.
    uint32_t words[kMaxPacket / 4] = {};
    memory.readRam(packet, words, size);
    // The extra block is copied first, so it is in EE memory before the command goes out.
    if (extraSize > 0) {
        const uint32_t length = static_cast<uint32_t>(extraSize);
        if (extra == 0 || destination == 0 || !memory.ownsRamRange(extra, length)) return 0;
        if (!host.writeGuest(destination, memory.ramData() + IopMemory::physicalAddress(extra), length)) return 0;
    }
    // The packet size takes the low 8 bits and the extra size the bits above: 0x20 with 0x100
    // extra bytes gives 0x10020. The limit of 112 keeps the packet size within its 8 bits.
    words[0] = extraSize > 0 ? size | (static_cast<uint32_t>(extraSize) << 8) : size;
    words[1] = destination;
    words[2] = id;
    if (traceSifCmd()) {
        char text[128];
        std::snprintf(text, sizeof(text), "[sifcmd] IOP SendCmd cid=0x%x psize=0x%x extra=0x%x ra=0x%x", id, size,
                      extraSize > 0 ? static_cast<uint32_t>(extraSize) : 0u, cpu.gpr[kRa]);
        host.log(LogLevel::Info, text);
    }
    host.sendSifCommand(id, words, size);
    return static_cast<uint32_t>(takeTransferId());
}

bool IopRpcBridge::dispatchSifCmdImport(uint16_t ordinal, IopCpuState& cpu) {
    if (ordinal < 4 || ordinal > 29) return false;
    const uint32_t a0 = cpu.gpr[kA0];
    uint32_t& v0 = cpu.gpr[kV0];
    switch (ordinal) {
    case 10:
        handlers[a0] = {cpu.gpr[kA1], cpu.gpr[kA2], cpu.gpr[kGp]};
        if (traceSifCmd()) {
            char text[128];
            std::snprintf(text, sizeof(text), "[sifcmd] IOP AddCmdHandler cid=0x%x handler=0x%x data=0x%x ra=0x%x", a0,
                          cpu.gpr[kA1], cpu.gpr[kA2], cpu.gpr[kRa]);
            host.log(LogLevel::Info, text);
        }
        v0 = 0;
        return true;
    case 11:
        handlers.erase(a0);
        v0 = 0;
        return true;
    case 12:
    case 13:
        v0 = sendCommand(cpu);
        return true;
    case 15:
        bindClient(cpu);
        v0 = 0;
        return true;
    case 16:
        v0 = callEeServer(cpu);
        return true;
    case 23:
        getOtherData(cpu);
        v0 = 0;
        return true;
    // A second registration of a sid replaces the first. The guest's structure at a0 gets the sid,
    // function and buffer at offsets 32, 40 and 44, unless its address is 0; ordinal 24 later uses
    // that address to find the server.
    case 17: {
        RpcServer server{cpu.gpr[kA1], a0, cpu.gpr[kA2], cpu.gpr[kGp], cpu.gpr[kA3],
                         stackArgument(cpu, 0), stackArgument(cpu, 1), stackArgument(cpu, 2)};
        servers[server.sid] = server;
        char text[128];
        std::snprintf(text, sizeof(text), "[IOP] RegisterRpc sid=0x%x function=0x%x buffer=0x%x ra=0x%x", server.sid,
                      server.function, server.buffer, cpu.gpr[kRa]);
        host.log(LogLevel::Info, text);
        if (a0 != 0) {
            memory.write32(a0 + 32, server.sid);
            memory.write32(a0 + 40, server.function);
            memory.write32(a0 + 44, server.buffer);
        }
        v0 = a0;
        return true;
    }
    case 19:
        queueThreads[a0] = static_cast<int32_t>(cpu.gpr[kA1]);
        v0 = a0;
        return true;
    case 22:
        kernel.sleepCurrent(cpu);
        v0 = 0;
        return true;
    // Servers are keyed by sid but the guest passes the structure address, hence the search. The
    // loop must stop after the erase, which invalidates its iterator.
    case 24:
        for (auto it = servers.begin(); it != servers.end(); ++it) {
            if (it->second.serverData == a0) {
                servers.erase(it);
                break;
            }
        }
        v0 = 0;
        return true;
    default:
        v0 = 0;
        return true;
    }
}

bool IopRpcBridge::dispatchSifManImport(uint16_t ordinal, IopCpuState& cpu) {
    uint32_t& v0 = cpu.gpr[kV0];
    switch (ordinal) {
    case 4:
    case 5:
        sifInitialised = true;
        v0 = 0;
        return true;
    case 7:
        v0 = setDma(cpu);
        return true;
    // setDma has finished its copies by the time it returns, so the answer is the negative "done"
    // status whichever id is asked about.
    case 8:
        v0 = static_cast<uint32_t>(-1);
        return true;
    case 29:
        v0 = sifInitialised ? 1 : 0;
        return true;
    default:
        v0 = 0;
        return true;
    }
}

}  // namespace kivo::iop::detail
