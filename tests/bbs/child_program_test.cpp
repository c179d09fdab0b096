// Which names a door may load as a child task.
#include "bbs/tasks/child_program.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(ChildProgram, OnlyAPlainExecutableNameInTheDoorDirectory)
{
    // mkdtemp overwrites the X's in place, so it needs a writable array.
    char templ[] = "/tmp/orvane-doors-XXXXXX";
    fs::path root = mkdtemp(templ);
    fs::path doordir = root / "doors";
    fs::create_directories(doordir / "sub");
    // The stream creates files without execute bits, hence the explicit chmod.
    auto make = [](const fs::path& p, unsigned mode) {
        std::ofstream(p) << "#!/bin/sh\n";
        chmod(p.c_str(), mode);
    };
    make(doordir / "greeter", 0755);
    make(doordir / "sub" / "inner", 0755);
    make(doordir / "notes.txt", 0644);
    make(root / "outside", 0755);
    // With its NUL this takes 97 bytes, one over kProgramRoom; the file exists and is executable,
    // so only its length can refuse it.
    std::string longname(96, 'g');
    make(doordir / longname, 0755);

    EXPECT_EQ(bbs::childprogram(doordir, "greeter"), doordir / "greeter");
    // The last entry's explicit length keeps its embedded NUL; cut there, it would read as the
    // accepted greeter.
    const std::string refused[] = {"", ".", "..", "../outside", "sub/inner", "sub", "/bin/sh", "notes.txt",
                                   "missing", "greeter/", "..greeter", longname, std::string("greeter\0x", 9)};
    for (const auto& name : refused) EXPECT_FALSE(bbs::childprogram(doordir, name)) << name;
    fs::remove_all(root);
}

}  // namespace
