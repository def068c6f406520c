// A fresh temporary result folder per test, with the run-wide values reset.
#pragma once

#include "setup/run_parameters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class ResultFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ombrila_workspace_XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        folder = pattern + "/";
        result_folder = folder;
        params = RunParameters{};
        grid_rows = grid_cols = 100;
    }

    void TearDown() override
    {
        std::filesystem::remove_all(folder);
        params = RunParameters{};
        grid_rows = grid_cols = 100;
        result_folder = "result/";
    }

    std::string read_text(const std::string& path) const
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void write_text(const std::string& path, const std::string& text) const
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string folder; // ends with "/"
};
