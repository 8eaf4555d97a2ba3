/*
 * Predicts idle GPU gaps from the timings of earlier frames and turns them into spin lengths.
 * Three frame slots rotate: one is being recorded, and one of the others, picked in NextFrame by
 * Similarity, is the model that DrawSubmitted walks in step with the new frame. The id from
 * DrawSubmitted lets DrawCompleted store the measured times that later predictions read.
 * SpinCompleted supplies the rate that converts a gap into cycles.
 */
#include "GS/Renderers/Vulkan/ReadbackSpinManager.h"

#include <algorithm>
#include <cstdlib>

int Similarity(const std::vector<ReadbackSpinManager::Event>& a, const std::vector<ReadbackSpinManager::Event>& b) {
    const auto readbacks = [](const std::vector<ReadbackSpinManager::Event>& v) {
        return std::count_if(v.begin(), v.end(), [](const ReadbackSpinManager::Event& e) { return !e.IsDraw(); });
    };
    // Equal readback counts weigh most, then aligned readbacks, then draw sizes. Two identical
    // frames of one draw and one readback score 0x10010 + 0x100 + 0x1000 + 0x1000 = 0x12110.
    int score = readbacks(a) == readbacks(b) ? 0x10010 : 0x10;
    score -= std::abs(static_cast<int>(a.size()) - static_cast<int>(b.size()));
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool ra = !a[i].IsDraw(), rb = !b[j].IsDraw();
        if (ra && rb) {
            score += 0x1000;
            i++, j++;
        } else if (ra) {
            // Only b moves, past its extra draws, so both sides meet again at its next readback.
            j++;
        } else if (rb) {
            i++;
        } else {
            const s64 sa = a[i].size, sb = b[j].size;
            if (sa == sb)
                score += 0x100;
            else if (sa >= (sb >> 1) && sb >= (sa >> 1))
                score += 0x10;
            i++, j++;
        }
    }
    if (i == a.size() && j == b.size()) score += 0x1000;
    return score;
}

u32 SpinCyclesForRecommendation(u32 recommended, double cycles_per_ns, bool calibrated_timestamps) {
    u32 offset = static_cast<u32>(400000.0 * cycles_per_ns);
    if (calibrated_timestamps) offset /= 2;
    const u32 minimum = static_cast<u32>(200000.0 * cycles_per_ns);
    const u32 maximum = std::max(static_cast<u32>(16000000.0 * cycles_per_ns), 1024u);
    // At 0.5 cycles per ns the margin is 200000 and the minimum 100000, so 250000 gives 0;
    // calibrated timestamps halve the margin, and the result is 150000.
    if (recommended > minimum + offset) return std::min(recommended - offset, maximum);
    return 0;
}

void ReadbackSpinManager::ReadbackRequested() {
    m_frames[m_recording_frame].push_back({-1, 0, 0});
    // Resynchronise on the model frame's next readback.
    const std::vector<Event>& model = m_frames[m_model_frame];
    while (m_model_position < model.size() && model[m_model_position].IsDraw()) m_model_position++;
    if (m_model_position < model.size()) m_model_position++;
}

void ReadbackSpinManager::NextFrame() {
    const u32 prev = (m_recording_frame + 2) % 3;
    const u32 prev2 = (m_recording_frame + 1) % 3;
    const std::vector<Event>& cur = m_frames[m_recording_frame];
    // A frame closest to its predecessor suggests a steady pattern and becomes the model itself;
    // one closer to the frame two back suggests alternation, so the predecessor is used. Neither
    // is the slot cleared below.
    m_model_frame = Similarity(cur, m_frames[prev]) >= Similarity(cur, m_frames[prev2]) ? m_recording_frame : prev;
    m_model_position = 0;
    m_recording_frame = (m_recording_frame + 1) % 3;
    m_frames[m_recording_frame].clear();
}

std::pair<u32, u32> ReadbackSpinManager::DrawSubmitted(u64 size) {
    std::vector<Event>& frame = m_frames[m_recording_frame];
    const u32 id = (m_recording_frame << 28) | static_cast<u32>(frame.size());
    frame.push_back({static_cast<s64>(size), 0, 0});

    u32 cycles = 0;
    const std::vector<Event>& model = m_frames[m_model_frame];
    if (m_model_frame != m_recording_frame && m_model_position < model.size() && model[m_model_position].IsDraw()) {
        // The first draw after index in frame f, else the first draw of the frame that follows it.
        const auto next_draw = [this](u32 f, size_t index) -> const Event* {
            const std::vector<Event>& v = m_frames[f];
            for (size_t k = index + 1; k < v.size(); k++)
                if (v[k].IsDraw()) return &v[k];
            for (const Event& e : m_frames[(f + 1) % 3])
                if (e.IsDraw()) return &e;
            return nullptr;
        };
        const Event* cur = &model[m_model_position];
        const Event* next = next_draw(m_model_frame, m_model_position);
        const u32 prev = (m_recording_frame + 2) % 3;
        if (m_model_frame == prev && (!next || !cur->IsCompleted() || !next->IsCompleted())) {
            // The frame just before has not been measured yet: the one before it may have been.
            const u32 pf = (m_model_frame + 2) % 3;
            const std::vector<Event>& older = m_frames[pf];
            if (m_model_position < older.size() && older[m_model_position].IsDraw()) {
                cur = &older[m_model_position];
                next = nullptr;
                for (size_t k = m_model_position + 1; k < older.size() && !next; k++)
                    if (older[k].IsDraw()) next = &older[k];
                if (!next)
                    for (const Event& e : model)
                        if (e.IsDraw()) {
                            next = &e;
                            break;
                        }
            }
        }
        if (cur && next && cur->IsCompleted() && next->IsCompleted() && m_cycles_per_ns != 0) {
            const u64 cs = static_cast<u64>(cur->size);
            if (size >= cs / 2 && cs >= size / 2) {
                // An eighth of the draw's own time is held back: a draw from 1000 to 1800 with the
                // next at 3000 leaves 1200 - 100 = 1100. The signed cast turns an overlap
                // negative.
                const s32 gap = static_cast<s32>((next->begin - cur->end) - ((cur->end - cur->begin) >> 3));
                if (gap > 0) cycles = static_cast<u32>(gap * m_cycles_per_ns);
            }
        }
        // Moves on only past a model draw; at a model readback the position waits for
        // ReadbackRequested, and extra draws get no prediction.
        m_model_position++;
    }
    // Until the first spin has been measured, a short probe gives the rate.
    if (m_cycles_per_ns == 0) cycles = 128;
    return {id, cycles};
}

void ReadbackSpinManager::DrawCompleted(u32 id, u32 begin, u32 end) {
    if (id > INVALID_ID_ABOVE) return;
    std::vector<Event>& frame = m_frames[id >> 28];
    const u32 index = id & 0x0FFFFFFF;
    // The slot may have been cleared since the submission, so an index past its end is dropped.
    if (index >= frame.size()) return;
    frame[index].begin = begin;
    frame[index].end = end;
}

void ReadbackSpinManager::SpinCompleted(u32 cycles, u32 begin, u32 end) {
    // Both sums fade by 1/16 per spin, so the rate favours recent spins while one odd sample
    // shifts it only partly.
    m_decayed_cycles = m_decayed_cycles * 0.9375 + cycles;
    m_decayed_time = m_decayed_time * 0.9375 + static_cast<u32>(end - begin);
    m_cycles_per_ns = m_decayed_cycles / m_decayed_time;
}
