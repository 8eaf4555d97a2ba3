#include "gs/gs_cpu_backend.h"

void GSCpuBackend::Initialize(uint8_t* localMemory, uint32_t bytes) {
    vram = localMemory;
    vramSize = localMemory ? bytes : 0;
}

void GSCpuBackend::SnapshotVram(std::vector<uint8_t>& out) const {
    if (vram) {
        out.assign(vram, vram + vramSize);
    } else {
        out.clear();
    }
}

GSTransferSnapshot GSCpuBackend::GetTransferSnapshot() const {
    GSTransferSnapshot snapshot{};
    snapshot.direction = 3;
    return snapshot;
}
