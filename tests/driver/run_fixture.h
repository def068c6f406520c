// A fresh working directory and fresh run-wide values for whole runs of the
// pipeline.
#pragma once

#include "driver/run_driver.h"
#include "setup/run_parameters.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A display for the selection window while it lives: DISPLAY set and no
// window-less Qt platform, so that a stand-in Selvane is started.
class DisplayForSelector {
public:
    DisplayForSelector() : display_(saved("DISPLAY")), platform_(saved("QT_QPA_PLATFORM"))
    {
        setenv("DISPLAY", ":0", 1);
        unsetenv("QT_QPA_PLATFORM");
    }
    ~DisplayForSelector()
    {
        restore("DISPLAY", display_);
        restore("QT_QPA_PLATFORM", platform_);
    }

private:
    using Saved = std::pair<bool, std::string>;
    static Saved saved(const char* name)
    {
        const char* value = getenv(name);
        return {value != nullptr, value != nullptr ? value : ""};
    }
    static void restore(const char* name, const Saved& value)
    {
        if (value.first)
            setenv(name, value.second.c_str(), 1);
        else
            unsetenv(name);
    }
    Saved display_;
    Saved platform_;
};

// Each run starts from the state a fresh process has: the run-wide values
// are process-wide and the stages change some of them.
class RunJob : public testing::Test {
protected:
    void SetUp() override
    {
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
        // As in a batch job: no terminal, so the final pause returns at once.
        int null_input = open("/dev/null", O_RDONLY);
        dup2(null_input, STDIN_FILENO);
        close(null_input);
    }
    void TearDown() override { fs::current_path(previous_); }

    void write_para(const std::string& text) { std::ofstream("para.txt") << text; }
    void copy_picture(const std::string& name)
    {
        fs::copy_file(fs::path(OMBRILA_TEST_DATA) / name, dir_.path() / name);
    }
    // Runs the job of a program without arguments and returns its console
    // output; its error stream goes to `err` when given.
    std::string run(int& status, const JobInspector& inspect = JobInspector(),
                    std::string* err = nullptr)
    {
        std::string console;
        const std::string errors = run_with_errors(JobSettings(), status, &console, inspect);
        if (err != nullptr)
            *err = errors;
        return console;
    }
    // Runs the job and returns its error stream; the console goes to `out`.
    std::string run_with_errors(JobSettings job, int& status, std::string* out = nullptr,
                                const JobInspector& inspect = JobInspector())
    {
        std::ostringstream console;
        std::ostringstream errors;
        job.console = &console;
        job.errors = &errors;
        status = run_job(job, inspect);
        if (out != nullptr)
            *out = console.str();
        return errors.str();
    }
    // Names of the folders below `root`, sorted.
    std::vector<std::string> folders_in(const fs::path& root)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_.path() / root))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The single folder below result/.
    fs::path only_result_folder()
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(dir_.path() / "result"))
            found.push_back(entry.path());
        EXPECT_EQ(1u, found.size());
        return found.empty() ? fs::path() : found.front();
    }

    TempDir dir_;
    fs::path previous_;
};

