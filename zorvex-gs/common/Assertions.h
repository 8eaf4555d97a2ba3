// Fatal checks: a broken invariant or an allocation the library cannot do without ends the process
// with one report on standard error. Nothing recovers from them.
#pragma once

[[noreturn]] void zvOnAssertFail(const char* file, int line, const char* function, const char* message);

#define zvAssertRel(cond, msg)                                                   \
    do {                                                                         \
        if (!(cond)) [[unlikely]]                                                \
            ::zvOnAssertFail(__FILE__, __LINE__, __PRETTY_FUNCTION__, (msg));    \
    } while (0)

#define zvFailRel(msg) ::zvOnAssertFail(__FILE__, __LINE__, __PRETTY_FUNCTION__, (msg))
