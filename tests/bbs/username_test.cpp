// The one rule for user names: what may be a name, and letter case.
#include "bbs/users/username.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

#include <optional>
#include <string>

#include "bbs/charset/cp437.h"

namespace {

TEST(UserName, WhatCannotBeANewName)
{
    struct Case {
        std::string name;
        const char* fault;   // nullptr: a name
    };
    const Case cases[] = {
        {"Anna", nullptr},
        {"K\x94nig", nullptr},            // an 8-bit letter is a letter
        {std::string(31, 'x'), nullptr},
        {"newton", nullptr},
        {"New York", nullptr},
        {"", "a name is 1 to 31 characters long"},
        {std::string(32, 'x'), "a name is 1 to 31 characters long"},
        {"tab\there", "a name holds only printable characters"},
        {"del\x7f", "a name holds only printable characters"},
        {"blank\xff", "a name holds only printable characters"},
        {"7of9", "a name does not start with a digit"},
        {" Lead", "a name does not start or end with a blank"},
        {"Trail ", "a name does not start or end with a blank"},
        {"new", "\"new\" is the word for registering a new name, not a name"},
        {"NeW", "\"new\" is the word for registering a new name, not a name"},
    };
    for (const auto& c : cases) {
        auto fault = bbs::namefault(c.name);
        if (c.fault) {
            ASSERT_TRUE(fault) << '"' << c.name << '"';
            EXPECT_EQ(*fault, c.fault) << '"' << c.name << '"';
        } else {
            EXPECT_FALSE(fault) << '"' << c.name << "\": " << *fault;
        }
    }
}

// A name a caller gives is looked up by the looser rule: the blanks around
// it go, and it must fit the record and show on a screen; the rest of the
// rule of a new name (no leading digit, not `new`) is not asked of it.
TEST(UserName, GivenNameIsTrimmedAndLooserThanANewName)
{
    struct Case {
        std::string typed;
        std::optional<std::string> name;   // nullopt: not a name at all
    };
    const Case cases[] = {
        {"Anna", "Anna"},
        {"   Anna  ", "Anna"},
        {"New York", "New York"},
        {"  " + std::string(31, 'x') + "  ", std::string(31, 'x')},
        {std::string(32, 'x'), std::nullopt},
        {"", std::nullopt},
        {"    ", std::nullopt},
        {"tab\there", std::nullopt},
        {"Al\xffice", std::nullopt},
        {"del\x7f", std::nullopt},
        {"K\x94nig", "K\x94nig"},
        {"7of9", "7of9"},   // found if the base has it; never registered
        {"new", "new"},     // answered at the logon with how to register
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bbs::givenname(c.typed), c.name) << '"' << c.typed << '"';
    }
}

// Folding agrees with Unicode's small letters for every byte of the code
// page: a capital folds to its small letter when CP437 has that letter, and
// every other byte stays as it is.
TEST(UserName, FoldsEveryCp437CapitalThatHasItsSmallLetter)
{
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    ASSERT_NE(utf8, locale_t{}) << "this test needs the C.UTF-8 locale";
    int pairs = 0;
    for (int b = 0x20; b < 0x100; ++b) {
        if (b == 0x7F) continue;
        auto byte = static_cast<std::uint8_t>(b);
        char32_t c = bbs::cp437::tounicode(byte);
        auto small = bbs::cp437::fromunicode(static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8)));
        std::uint8_t want = small ? *small : byte;
        std::string folded = bbs::foldname(std::string(1, static_cast<char>(byte)));
        EXPECT_EQ(static_cast<std::uint8_t>(folded[0]), want) << std::hex << b;
        if (want != byte && b >= 0x80) ++pairs;
    }
    freelocale(utf8);
    EXPECT_EQ(pairs, 10);  // Ç Ü É Ä Å Æ Ö Ñ Σ Φ
}

TEST(UserName, SameNameLetterCaseAside)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"Anna", "aNNA", true},
        {"\x82lodie", "\x90LODIE", true},                 // élodie, ÉLODIE
        {"Bj\x94rn \x99s\xe1", "BJ\x99RN \x94S\xe1", true},  // Björn Ösß
        {"\x84\x86\x91\x87\xa4\x81", "\x8e\x8f\x92\x80\xa5\x9a", true},  // äåæçñü, ÄÅÆÇÑÜ
        {"\xe5\xed", "\xe4\xe8", true},                    // σφ, ΣΦ
        {"Bjorn", "Bj\x94rn", false},
        {"Anna", "Anna ", false},
        {"\xe1", "ss", false},                             // ß has no capital of its own
    };
    for (const auto& c : cases) EXPECT_EQ(bbs::samename(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_TRUE(bbs::isnewuserword("NEW"));
    EXPECT_FALSE(bbs::isnewuserword("news"));
}

}  // namespace
