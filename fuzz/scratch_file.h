// The one scratch file a fuzz target hands its input to the reader through.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

// A per-process file in the temporary folder, removed when the run ends.
inline const std::string& scratch_path()
{
    static const std::string path = [] {
        const char* folder = std::getenv("TMPDIR");
        std::string p = std::string(folder && *folder ? folder : "/tmp") + "/ombrila_fuzz_" +
                        std::to_string(getpid()) + ".txt";
        std::atexit([] { std::remove(scratch_path().c_str()); });
        return p;
    }();
    return path;
}

inline const std::string& write_scratch(const uint8_t* data, size_t size)
{
    std::ofstream(scratch_path(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return scratch_path();
}
