// A fresh temporary directory for one test, removed when the test ends.
#pragma once

#include <filesystem>
#include <random>
#include <string>

class TempDir {
public:
    TempDir()
    {
        std::random_device seed;
        path_ = std::filesystem::temp_directory_path() /
                ("ombrila_test_" + std::to_string(seed()) + std::to_string(seed()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path with a trailing "/", as result_folder expects it.
    std::string folder() const { return path_.string() + "/"; }

private:
    std::filesystem::path path_;
};
