// Memory figures of the benchmark's own process, from /proc.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

// The /proc/self/status field (e.g. "VmRSS:", "VmHWM:") in MiB, 0 when absent.
inline double memory_mib(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size(), field) == 0)
            return std::atof(line.c_str() + field.size()) / 1024.0;
    return 0;
}

// Sets the peak resident size back to the current one.
inline void reset_peak_memory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}
