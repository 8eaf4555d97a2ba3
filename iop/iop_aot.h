// IopAot: ahead-of-time translated IOP blocks standing in for the interpreter. A block is used only
// after the RAM at its address is proved to hold exactly the words it was translated from; the proof
// is cached per word and dropped when a write reaches the block. Check mode runs the block on a shadow
// of memory and compares it with the interpreter; coverage files record what ran interpreted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "iop/iop_cpu.h"
#include "iop/iop_memory.h"

namespace kivo::iop::detail {

struct IopAotBlock {
    uint32_t address = 0;
    uint32_t instructionCount = 0;
    const uint32_t* code = nullptr;
    uint32_t (*run)(IopCpuState&, IopMemory&) = nullptr;
    uint32_t (*runShadow)(IopCpuState&, IopAotShadow&) = nullptr;
};

struct IopAotTable {
    const char* name = nullptr;
    const IopAotBlock* blocks = nullptr;
    size_t count = 0;
};

// The tables the generated code provides (null-terminated); empty until a game's modules are translated.
extern const IopAotTable* const kTables[];

class IopAot final : public IopWriteObserver {
public:
    enum Mode : uint32_t { Off = 0, On = 1, Check = 2 };

    explicit IopAot(IopMemory& memory, const IopAotTable* const* tables = kTables);
    ~IopAot() override;
    IopAot(const IopAot&) = delete;
    IopAot& operator=(const IopAot&) = delete;

    const IopAotBlock* lookup(uint32_t pc);
    void onWrite(uint32_t address, uint32_t length) override;
    void reset();
    void report() const;
    void record(uint32_t pc, bool entry);
    void dumpCoverage() const;
    void compare(const IopAotBlock& block, const IopCpuState& shadowState, const IopAotShadow& shadow,
                 const IopCpuState& liveState, const std::vector<IopAotShadow::Write>& writes, uint32_t instructions);

    uint32_t mode() const { return modeValue; }
    bool coverageEnabled() const { return coverageOn; }

    uint64_t blocksRun = 0;
    uint64_t instructionsRun = 0;
    uint64_t installed = 0;
    uint64_t rejected = 0;
    uint64_t dropped = 0;
    uint64_t checked = 0;
    uint64_t mismatches = 0;
    uint64_t unchecked = 0;

private:
    IopMemory& memory;
    uint32_t modeValue = On;
    std::vector<uint8_t> wordState;
    std::vector<const IopAotBlock*> installedBlock;
    std::unordered_map<uint32_t, std::vector<const IopAotBlock*>> candidates;
    std::vector<uint8_t> pageFlags;
    uint32_t maxBlockBytes = 0;
    bool coverageOn = false;
    std::string coverageDirectory;
    std::vector<uint8_t> coveredBits;
    std::vector<uint8_t> entryBits;
    uint64_t recordCount = 0;
};

}  // namespace kivo::iop::detail
