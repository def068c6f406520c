// Names (of pictures, files and folders) as the console shows them.
#pragma once

#include <string>
#include <string_view>

// `name` with every byte a terminal could take for a command, or could not
// show, written as \xNN: control characters (C0, DEL and the UTF-8 forms of
// C1) and bytes that are not valid UTF-8. Printable text, UTF-8 included,
// is kept as it is, backslashes too (names a script copies from the console
// stay whole): "caf\xe9.png" (Latin-1) shows as caf\xe9.png, "café.png" as
// it is.
std::string shown_name(std::string_view name);
