// How the log writes texts it did not make: names in UTF-8, a door's bytes
// and the shell's text, with nothing that could act on the sysop's terminal.
#include "bbs/log/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(Log, TextsAreEscapedByWhereTheyComeFrom)
{
    struct Case {
        std::string text;
        std::string name;      // logname: CP437 made UTF-8
        std::string safe;      // logsafe: bytes of no known set
        std::string controls;  // logcontrols: the shell's own text
    };
    const Case cases[] = {
        {"Anna", "Anna", "Anna", "Anna"},
        {"Bj\x94rn \x99s\xe1", "Bj\xc3\xb6rn \xc3\x96s\xc3\x9f", "Bj\\x94rn \\x99s\\xe1", "Bj\x94rn \x99s\xe1"},
        {"bell\a\x1b[2J", "bell\\x07\\x1b[2J", "bell\\x07\\x1b[2J", "bell\\x07\\x1b[2J"},
        {"line\r\nforged", "line\\x0d\\x0aforged", "line\\x0d\\x0aforged", "line\\x0d\\x0aforged"},
        {"del\x7f", "del\\x7f", "del\\x7f", "del\\x7f"},
        // The backslash starts an escape: a name cannot forge one.
        {"a\\x41", "a\\x5cx41", "a\\x5cx41", "a\\x41"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bbs::logname(c.text), c.name);
        EXPECT_EQ(bbs::logsafe(c.text), c.safe);
        EXPECT_EQ(bbs::logcontrols(c.text), c.controls);
    }
}

}  // namespace

namespace {

TEST(Log, PathsAreWrittenAbsoluteAndNormalised)
{
    const std::string here = std::filesystem::current_path().lexically_normal().string();
    struct Case {
        std::string path;
        std::string logged;
    };
    const Case cases[] = {
        {"/x/./data", "/x/data"},
        {"/x/data/", "/x/data"},
        {"/x/doors/../data//", "/x/data"},
        {"/", "/"},
        {"./data", here + "/data"},
        {"data", here + "/data"},
    };
    for (const auto& c : cases) EXPECT_EQ(bbs::logpath(c.path), c.logged) << c.path;
}

}  // namespace
