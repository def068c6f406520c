/*
 * Checks how a result file is written and how a folder is synced, using a fresh temporary folder.
 * The first test follows a file from write through commit, with syncing on and off, and watches
 * both the disk and the count kept in RunOutput. The second calls both forms of sync_folder: the
 * plain one answers by its result and errno, the one given a RunOutput also records the failure
 * there.
 */
#include "io/output_file.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(OutputFile, CommitsWithAndWithoutSync)
{
    TempDir dir;
    for (const bool sync : {true, false}) {
        // A new RunOutput for each pass starts the count at zero, so the expected 1 and 2 hold for
        // both settings.
        RunOutput output;
        output.sync = sync;
        const std::string path = dir.folder() + (sync ? "synced.txt" : "unsynced.txt");
        OutputFile file(output, path);
        ASSERT_TRUE(file.write("first line\n"));
        // The text may not show under the final name before commit.
        EXPECT_FALSE(std::filesystem::exists(path));
        ASSERT_TRUE(file.commit()) << " with sync " << sync;
        EXPECT_EQ("first line\n", read_file(path)) << " with sync " << sync;
        EXPECT_FALSE(std::filesystem::exists(path + ".part")) << " with sync " << sync;
        EXPECT_EQ(1, output.files_committed());
        // Written again, or appended to, it is still one file of the folder.
        ASSERT_TRUE(write_text_file(output, path, "again\n"));
        ASSERT_TRUE(write_text_file(output, path, "more\n", WriteMode::append));
        EXPECT_EQ(1, output.files_committed()) << " with sync " << sync;
        ASSERT_TRUE(write_text_file(output, path + "2", "other\n"));
        EXPECT_EQ(2, output.files_committed()) << " with sync " << sync;
    }
}

TEST(SyncFolder, SyncsAFolderAndRecordsAFolderItCannotSync)
{
    TempDir dir;
    const std::string folder = dir.folder() + "run";
    std::filesystem::create_directory(folder);
    const std::string missing = dir.folder() + "no_such_folder";
    const std::string file = dir.folder() + "a_file";
    std::ofstream(file) << "x";

    EXPECT_TRUE(sync_folder(folder));
    // Cleared first, so that the ENOENT below can only come from this call.
    errno = 0;
    EXPECT_FALSE(sync_folder(missing));
    EXPECT_EQ(ENOENT, errno);
    // The path exists but is no folder, which must fail as well.
    EXPECT_FALSE(sync_folder(file));

    RunOutput output;
    EXPECT_TRUE(sync_folder(output, folder));
    EXPECT_FALSE(output.failed());
    EXPECT_FALSE(sync_folder(output, missing));
    EXPECT_EQ(missing, output.first_failure().path);

    // With syncing off nothing is opened, so nothing can fail.
    RunOutput unsynced;
    unsynced.sync = false;
    EXPECT_TRUE(sync_folder(unsynced, missing));
    EXPECT_FALSE(unsynced.failed());
}

}  // namespace
