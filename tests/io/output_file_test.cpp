#include "io/output_file.h"

#include "../support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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

// Files this program wrote, for the tests below: they start with "ours".
bool ours(const std::string& bytes)
{
    return bytes.rfind("ours", 0) == 0;
}

ino_t inode_of(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

bool is_character_device(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// A character device of the test's own with the numbers of /dev/null or
// /dev/full (a rename over it would replace only this node); a link to the
// system's device where nodes cannot be made.
std::string device_like(const std::string& folder, const char* name, unsigned minor)
{
    const std::string path = folder + name;
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0)
        std::filesystem::create_symlink(std::string("/dev/") + name, path);
    return path;
}

TEST(OutsideFile, WhatStandsAtThePathDecidesHowItIsWritten)
{
    TempDir dir;
    const std::string d = dir.folder();
    std::ofstream(d + "summary.json") << "ours, an earlier run";
    std::ofstream(d + "photo.png") << "\x89PNG not ours";
    std::ofstream(d + "empty.json");
    std::filesystem::create_directory(d + "folder");
    std::filesystem::create_symlink("summary.json", d + "link.json");
    std::filesystem::create_symlink("photo.png", d + "link.png");
    std::filesystem::create_symlink("nowhere.json", d + "dangling.json");
    const std::string null_device = device_like(d, "null", 3);
    struct Case {
        std::string path;
        OutsideKind kind;
        std::string problem;  // a part of it, for refused ones
    } cases[] = {
        {d + "new.json", OutsideKind::create, ""},
        {d + "no_folder/new.json", OutsideKind::refused, "cannot be made: there is no folder"},
        {d + "summary.json", OutsideKind::replace, ""},
        {d + "empty.json", OutsideKind::replace, ""},
        {d + "photo.png", OutsideKind::refused, "is a file this program did not write"},
        {d + "link.json", OutsideKind::replace, ""},
        {d + "link.png", OutsideKind::refused, "is a file this program did not write"},
        {d + "dangling.json", OutsideKind::refused, "is a symbolic link to nothing"},
        {d + "folder", OutsideKind::refused, "is a folder"},
        {null_device, OutsideKind::in_place, ""},
        {"/dev/stdout", OutsideKind::descriptor, ""},
        {"/dev/fd/1000", OutsideKind::refused, "names descriptor 1000, which is not open"},
    };
    for (const Case& c : cases) {
        const OutsideFile file = inspect_outside_file(c.path, ours);
        EXPECT_EQ(static_cast<int>(c.kind), static_cast<int>(file.kind)) << c.path;
        EXPECT_NE(std::string::npos, file.problem.find(c.problem)) << c.path << ": " << file.problem;
    }
    // A link's target is what is replaced; the link stays.
    EXPECT_EQ(std::filesystem::canonical(d + "summary.json").string(),
              inspect_outside_file(d + "link.json", ours).path);
}

TEST(OutsideFile, FilesAreReplacedWholeAndSpecialFilesWrittenInPlace)
{
    TempDir dir;
    const std::string d = dir.folder();
    RunOutput output;

    // A summary of an earlier run: replaced by a new file, atomically.
    std::ofstream(d + "summary.json") << "ours, an earlier run";
    const ino_t before = inode_of(d + "summary.json");
    ASSERT_TRUE(write_outside_file(output, d + "summary.json", "ours, new\n", ours));
    EXPECT_EQ("ours, new\n", read_file(d + "summary.json"));
    EXPECT_NE(before, inode_of(d + "summary.json"));

    // Through a link: the target is replaced, the link stays a link.
    std::filesystem::create_symlink("summary.json", d + "link.json");
    ASSERT_TRUE(write_outside_file(output, d + "link.json", "ours, through the link\n", ours));
    EXPECT_TRUE(std::filesystem::is_symlink(d + "link.json"));
    EXPECT_EQ("ours, through the link\n", read_file(d + "summary.json"));

    // Anything else already there is left as it was.
    std::ofstream(d + "photo.png") << "\x89PNG";
    EXPECT_FALSE(write_outside_file(output, d + "photo.png", "ours\n", ours));
    EXPECT_EQ("\x89PNG", read_file(d + "photo.png"));
    EXPECT_EQ(d + "photo.png", output.first_failure().path);
    EXPECT_EQ("it is a file this program did not write", output.first_failure().cause);
    EXPECT_FALSE(std::filesystem::exists(d + "photo.png.part"));

    // Devices stay devices: /dev/null takes it, /dev/full says why not.
    const std::string null_device = device_like(d, "null", 3);
    const std::string full_device = device_like(d, "full", 7);
    RunOutput to_devices;
    EXPECT_TRUE(write_outside_file(to_devices, null_device, "ours\n", ours));
    EXPECT_FALSE(write_outside_file(to_devices, full_device, "ours\n", ours));
    EXPECT_EQ(full_device, to_devices.first_failure().path);
    EXPECT_EQ(ENOSPC, to_devices.first_failure().error);
    for (const std::string& device : {null_device, full_device})
        EXPECT_TRUE(is_character_device(device) || std::filesystem::is_symlink(device)) << device;
    EXPECT_FALSE(std::filesystem::exists(full_device + ".part"));

    // A FIFO with a reader gets the text; without one it is a failure at once.
    const std::string fifo = d + "fifo";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    RunOutput to_fifo;
    EXPECT_FALSE(write_outside_file(to_fifo, fifo, "ours\n", ours));
    EXPECT_EQ("no process reads the FIFO", to_fifo.first_failure().cause);
    // Read once written: the text fits in the pipe's buffer, and a FIFO
    // replaced by a file would leave a waiting reader waiting for ever.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    RunOutput with_reader;
    EXPECT_TRUE(write_outside_file(with_reader, fifo, "ours through the FIFO\n", ours));
    std::string got;
    char text[256];
    for (ssize_t n; (n = ::read(reader, text, sizeof text)) > 0;)
        got.append(text, static_cast<std::size_t>(n));
    ::close(reader);
    EXPECT_EQ("ours through the FIFO\n", got);
    struct stat info;
    ASSERT_EQ(0, ::lstat(fifo.c_str(), &info));
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    // An open descriptor, as /dev/stdout names one: written after what it holds.
    int ends[2];
    ASSERT_EQ(0, ::pipe(ends));
    ASSERT_EQ(5, ::write(ends[1], "head\n", 5));
    RunOutput to_descriptor;
    EXPECT_TRUE(write_outside_file(to_descriptor, "/proc/self/fd/" + std::to_string(ends[1]),
                                   "ours\n", ours));
    ::close(ends[1]);
    char buffer[64];
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    ::close(ends[0]);
    EXPECT_EQ("head\nours\n", std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))));
}

}  // namespace
