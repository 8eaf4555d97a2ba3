// Elapsed-time measurement on the monotonic nanosecond clock.
#pragma once

#include "common/Types.h"

namespace Common {

class Timer {
public:
    using Value = u64;

    Timer();
    explicit Timer(Value start_value);

    static Value GetCurrentValue();
    static double ConvertValueToNanoseconds(Value value);
    static double ConvertValueToMilliseconds(Value value);
    static double ConvertValueToSeconds(Value value);
    static Value ConvertNanosecondsToValue(double ns);
    static Value ConvertMillisecondsToValue(double ms);
    static Value ConvertSecondsToValue(double s);

    void Reset();
    void ResetTo(Value value) { m_tvStartValue = value; }
    Value GetStartValue() const { return m_tvStartValue; }

    double GetTimeNanoseconds() const;
    double GetTimeMilliseconds() const;
    double GetTimeSeconds() const;
    double GetTimeNanosecondsAndReset();
    double GetTimeMillisecondsAndReset();
    double GetTimeSecondsAndReset();

    bool ResetIfNanosecondsPassed(double ns);
    bool ResetIfMillisecondsPassed(double ms);
    bool ResetIfSecondsPassed(double s);

    // The clock every Timer reads; tests put a stepping clock in its place (null restores it).
    static void SetClockForTests(Value (*clock)());

private:
    Value m_tvStartValue;
};

}  // namespace Common
