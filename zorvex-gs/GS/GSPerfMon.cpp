/*
 * Drawing counters are summed here and turned into averages per drawn frame. EndFrame has to run
 * before Update, which divides by the frames counted since its last call and then restarts the
 * sums. Dump writes the raw sums, so it must come before Update to show anything.
 */
#include "GS/GSPerfMon.h"

#include "GS/GSUtil.h"

#include <cstdio>
#include <cstring>

GSPerfMon g_perfmon;

GSPerfMon::GSPerfMon() : m_counters{}, m_stats{}, m_frame(0), m_count(0), m_disp_fb_sprite_blits(0) {}

void GSPerfMon::Reset() {
    std::memset(m_counters, 0, sizeof(m_counters));
    std::memset(m_stats, 0, sizeof(m_stats));
    m_frame = 0;
    m_count = 0;
}

void GSPerfMon::EndFrame(bool skipped) {
    m_frame++;
    if (!skipped)
        m_count++;
}

void GSPerfMon::Update() {
    // 300 draws over three unskipped frames average 100. If every frame was skipped, the old
    // averages stay, but the sums are still dropped.
    if (m_count > 0) {
        for (int i = 0; i < CounterLast; i++)
            m_stats[i] = m_counters[i] / m_count;
        m_count = 0;
    }
    std::memset(m_counters, 0, sizeof(m_counters));
}

// Only the sums are subtracted; the result's averages stay zero.
GSPerfMon GSPerfMon::operator-(const GSPerfMon& other) const {
    GSPerfMon diff;
    for (int i = 0; i < CounterLast; i++)
        diff.m_counters[i] = m_counters[i] - other.m_counters[i];
    return diff;
}

void GSPerfMon::Dump(const std::string& filename, bool hardware) const {
    std::FILE* fp = std::fopen(filename.c_str(), "w");
    if (!fp)
        return;
    const int count = hardware ? 13 : 8;
    for (int i = 0; i < count; i++)
        std::fprintf(fp, "%s: %lu\n", GSUtil::GetPerfMonCounterName(static_cast<counter_t>(i), hardware),
                     static_cast<unsigned long>(static_cast<u64>(m_counters[i])));
    std::fclose(fp);
}
