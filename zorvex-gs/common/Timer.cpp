/*
 * Measures elapsed time as the difference between a clock reading and a stored start value. Every
 * reading goes through GetCurrentValue, which uses either the host tick counter or a replacement
 * function shared by all timers. The conversions treat one tick as one nanosecond. Differences are
 * unsigned, so a start value later than the current reading wraps to a huge elapsed time.
 */
#include "common/Timer.h"

#include "common/HostSys.h"

namespace Common {

namespace {
Timer::Value (*g_clock)() = nullptr;
}

void Timer::SetClockForTests(Value (*clock)()) {
    g_clock = clock;
}

Timer::Timer() : m_tvStartValue(GetCurrentValue()) {}
Timer::Timer(Value start_value) : m_tvStartValue(start_value) {}

Timer::Value Timer::GetCurrentValue() {
    return g_clock ? g_clock() : GetCPUTicks();
}

double Timer::ConvertValueToNanoseconds(Value value) {
    return static_cast<double>(value);
}
double Timer::ConvertValueToMilliseconds(Value value) {
    return static_cast<double>(value) / 1000000.0;
}
double Timer::ConvertValueToSeconds(Value value) {
    return static_cast<double>(value) / 1000000000.0;
}
Timer::Value Timer::ConvertNanosecondsToValue(double ns) {
    // The cast drops any fraction and needs a non-negative input that fits in 64 bits; 1.5 ms
    // becomes 1500000 in the millisecond version.
    return static_cast<Value>(ns);
}
Timer::Value Timer::ConvertMillisecondsToValue(double ms) {
    return static_cast<Value>(ms * 1000000.0);
}
Timer::Value Timer::ConvertSecondsToValue(double s) {
    return static_cast<Value>(s * 1000000000.0);
}

void Timer::Reset() {
    m_tvStartValue = GetCurrentValue();
}

double Timer::GetTimeNanoseconds() const {
    return ConvertValueToNanoseconds(GetCurrentValue() - m_tvStartValue);
}
double Timer::GetTimeMilliseconds() const {
    return ConvertValueToMilliseconds(GetCurrentValue() - m_tvStartValue);
}
double Timer::GetTimeSeconds() const {
    return ConvertValueToSeconds(GetCurrentValue() - m_tvStartValue);
}

double Timer::GetTimeNanosecondsAndReset() {
    // The same reading ends this interval and starts the next, so successive results leave no gap
    // between them.
    const Value now = GetCurrentValue();
    const double elapsed = ConvertValueToNanoseconds(now - m_tvStartValue);
    m_tvStartValue = now;
    return elapsed;
}
double Timer::GetTimeMillisecondsAndReset() {
    const Value now = GetCurrentValue();
    const double elapsed = ConvertValueToMilliseconds(now - m_tvStartValue);
    m_tvStartValue = now;
    return elapsed;
}
double Timer::GetTimeSecondsAndReset() {
    const Value now = GetCurrentValue();
    const double elapsed = ConvertValueToSeconds(now - m_tvStartValue);
    m_tvStartValue = now;
    return elapsed;
}

// One clock read decides and becomes the new start, so no time falls between the test and the reset.
bool Timer::ResetIfNanosecondsPassed(double ns) {
    const Value now = GetCurrentValue();
    // Reaching the limit exactly counts as passed. On failure the start is kept, so time goes on
    // accumulating.
    if (ns > ConvertValueToNanoseconds(now - m_tvStartValue)) return false;
    m_tvStartValue = now;
    return true;
}
bool Timer::ResetIfMillisecondsPassed(double ms) {
    const Value now = GetCurrentValue();
    if (ms > ConvertValueToMilliseconds(now - m_tvStartValue)) return false;
    // The new start is the current reading, not the old start plus ms: a 16 ms limit noticed at 20
    // ms next passes at 36 ms.
    m_tvStartValue = now;
    return true;
}
bool Timer::ResetIfSecondsPassed(double s) {
    const Value now = GetCurrentValue();
    if (s > ConvertValueToSeconds(now - m_tvStartValue)) return false;
    m_tvStartValue = now;
    return true;
}

}  // namespace Common
