#pragma once

// Timing helpers of the application's benches.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace ploven::benchTiming {

using Clock = std::chrono::steady_clock;

inline double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The CPU time of every thread of the process: on a shared machine the wall time also holds the
// time that other programs kept the core.
inline double processCPUMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// "median M ms (R1-R3 ms)": the middle run and the spread of all runs.
inline std::string summary(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, "median %.1f ms (%.1f-%.1f ms)", values[values.size() / 2], values.front(),
                  values.back());
    return text;
}

}  // namespace ploven::benchTiming
