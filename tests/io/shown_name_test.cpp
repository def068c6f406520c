/*
 * Checks, by a table of names and expected texts, that shown_name spells control characters and
 * bytes of invalid UTF-8 as \xNN and lets the rest through unchanged, a lone backslash included.
 */
#include "io/shown_name.h"

#include <gtest/gtest.h>

namespace {

TEST(ShownName, EscapesWhatATerminalWouldTakeForACommandOrCannotShow)
{
    // A hex escape in C++ swallows every hex digit after it, so the C1 case splits its literal to
    // keep the 31 out of \x9b.
    struct Case {
        const char* name;
        const char* shown;
    } cases[] = {
        {"sky.jpg", "sky.jpg"},
        {"photos/caf\xc3\xa9 1.png", "photos/caf\xc3\xa9 1.png"},     // UTF-8 stays
        {"caf\xe9.png", "caf\\xe9.png"},                               // Latin-1
        {"a\x1b[2Jb.png", "a\\x1b[2Jb.png"},                           // escape sequence
        {"two\nlines\t.png", "two\\x0alines\\x09.png"},
        {"del\x7f.png", "del\\x7f.png"},
        {"csi\xc2\x9b" "31m.png", "csi\\xc2\\x9b31m.png"},             // C1 control in UTF-8
        {"over\xc0\xaflong", "over\\xc0\\xaflong"},                    // overlong "/"
        {"cut\xe2\x82", "cut\\xe2\\x82"},                              // sequence cut short
        {"back\\slash", "back\\slash"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.shown, shown_name(c.name)) << c.shown;
}

} // namespace
