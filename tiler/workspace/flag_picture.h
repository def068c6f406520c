// The record Selvane keeps beside flag.txt of the picture its marks were
// made on (flag_picture.txt; flag.txt keeps its plain format):
//   picture: ./camera.png
//   cells: 150 x 200 (columns x rows)
//   picture sha256: <64 hex digits of the picture file>
//   flag.txt sha256: <64 hex digits of flag.txt as written with it>
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct FlagPicture {
    std::string picture;        // the picture's path as Selvane opened it
    int cols = 0;               // flag.txt's grid, columns
    int rows = 0;               // and rows
    std::string picture_sha256; // lower-case hex
    std::string flag_sha256;    // lower-case hex
};

// flag_picture.txt in the folder of flag_path.
std::string flag_picture_path(const std::string& flag_path);

// The record beside flag_path when there is one, complete, and it was
// written with `flag_text` (flag.txt as read now); else nothing, as for a
// flag.txt that Selvane did not write or that was changed since.
std::optional<FlagPicture> read_flag_picture(const std::string& flag_path, std::string_view flag_text);

// Lower-case hex SHA-256 of bytes, and of the regular file at path (empty
// when it cannot be read).
std::string sha256_hex(std::string_view bytes);
std::string file_sha256_hex(const std::string& path);
