// Learns, frame by frame, the pattern of GPU submissions and readbacks, and recommends for each
// submission how many loop cycles a GPU spin job should run so the GPU stays busy until the work the
// earlier frames predict arrives. Pure bookkeeping: the device feeds it measurements.
#pragma once

#include "common/Types.h"

#include <utility>
#include <vector>

class ReadbackSpinManager {
public:
    struct Event {
        s64 size;  // the submission's size, or -1 for a readback request
        u32 begin;
        u32 end;
        bool IsDraw() const { return size >= 0; }
        bool IsCompleted() const { return begin != end; }
    };

    void ReadbackRequested();
    void NextFrame();
    // (event id, recommended spin cycles)
    std::pair<u32, u32> DrawSubmitted(u64 size);
    void DrawCompleted(u32 id, u32 begin, u32 end);
    void SpinCompleted(u32 cycles, u32 begin, u32 end);

    double GetCyclesPerNs() const { return m_cycles_per_ns; }
    u32 GetRecordingFrame() const { return m_recording_frame; }
    u32 GetModelFrame() const { return m_model_frame; }
    u32 GetModelPosition() const { return m_model_position; }
    const std::vector<Event>& GetFrame(u32 i) const { return m_frames[i]; }

    enum : u32 { INVALID_ID_ABOVE = 0x2FFFFFFF };

private:
    double m_cycles_per_ns = 0;
    double m_decayed_time = 0;
    double m_decayed_cycles = 0;
    std::vector<Event> m_frames[3];
    u32 m_recording_frame = 0;
    u32 m_model_frame = 0;
    u32 m_model_position = 0;
};

// How alike two frames' event sequences are; higher is more alike.
int Similarity(const std::vector<ReadbackSpinManager::Event>& a, const std::vector<ReadbackSpinManager::Event>& b);

// The cycles a submission spins for a recommendation: a margin taken off (400 us worth, 200 us with
// calibrated timestamps), nothing below 200 us beyond it, at most 16 ms (and at least 1024 cycles as
// that ceiling).
u32 SpinCyclesForRecommendation(u32 recommended, double cycles_per_ns, bool calibrated_timestamps);
