// ASCII letter case, as the host compares typed words and terminal types.
#include "bbs/charset/ascii.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "bbs/users/username.h"

namespace {

// Only A-Z change: the C library's tolower() in the C locale, which the
// host's comparisons were written against, and never a CP437 letter above
// 7Fh (Ç stays Ç here; a user's name folds it by the name's own rule).
TEST(AsciiCase, OnlyCapitalsAToZChange)
{
    for (int b = 0; b < 0x100; ++b) {
        const char c = static_cast<char>(b);
        const char want = b < 0x80 ? static_cast<char>(std::tolower(b)) : c;
        EXPECT_EQ(bbs::asciilower(c), want) << std::hex << b;
        if (b >= 0x80 || b < 'A' || b > 'Z') continue;
        // Where both fold, a name folds as a word does.
        EXPECT_EQ(bbs::foldname(std::string(1, c)), std::string(1, want)) << std::hex << b;
    }
    EXPECT_EQ(bbs::asciilower("HardCopy \x80\x90\xa5 UTF8"), "hardcopy \x80\x90\xa5 utf8");
    EXPECT_EQ(bbs::asciilower(""), "");
}

}  // namespace
