// A fresh temporary result folder per test, with default settings for the
// stage under test to read.
#pragma once

#include "../support/temp_dir.h"

#include "setup/run_parameters.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

class ResultFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder = dir.folder();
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

    TempDir dir;
    std::string folder; // dir with a trailing "/"
    RunParameters settings; // what the stage under test is given
};
