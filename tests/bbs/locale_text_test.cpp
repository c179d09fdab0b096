// Text from the sysop's shell, in the locale's character set, to and from
// the board's CP437.
#include "bbs/charset/locale_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using bbs::charset::Refusal;

TEST(LocaleText, ShellTextBecomesCp437)
{
    // The same row is checked both ways: text to cp437, then cp437 back to the very same bytes.
    struct Case {
        const char* codeset;
        std::string text;
        std::string cp437;
    };
    const Case cases[] = {
        {"UTF-8", "Anna", "Anna"},
        {"UTF-8", "\xc3\x89lodie", "\x90lodie"},                       // Élodie
        {"UTF-8", "Bj\xc3\xb6rn \xc3\x96s\xc3\x9f", "Bj\x94rn \x99s\xe1"},  // Björn Ösß
        {"UTF-8", "\xce\xa3\xcf\x86", "\xe4\xed"},                     // Σφ
        {"UTF-8", "\xe2\x96\x91", "\xb0"},                             // a shade block
        // The C locale's ASCII: what the terminal sent, read as UTF-8.
        {"ANSI_X3.4-1968", "\xc3\x89lodie", "\x90lodie"},
        {"ANSI_X3.4-1968", "plain", "plain"},
        // A Latin-1 shell.
        {"ISO-8859-1", "\xc9lodie", "\x90lodie"},
        {"ISO-8859-15", "Bj\xf6rn", "Bj\x94rn"},
    };
    for (const auto& c : cases) {
        Refusal why;
        auto got = bbs::charset::tocp437(c.text, c.codeset, why);
        // Guards the reads of *got below. A failure here also leaves the remaining cases unrun.
        ASSERT_TRUE(got) << c.codeset << ": " << c.text;
        EXPECT_EQ(*got, c.cp437) << c.codeset << ": " << c.text;
        // For the ASCII codeset the way back must give UTF-8 as well, or "\x90lodie" would not
        // return as the bytes it came from.
        EXPECT_EQ(bbs::charset::fromcp437(*got, c.codeset), c.text) << c.codeset;
    }
}

TEST(LocaleText, WhatCp437CannotHoldIsRefusedAndNamed)
{
    struct Case {
        const char* codeset;
        std::string text;
        Refusal::Kind kind;
        // The character that has no place in CP437, in the shell's own bytes: the euro is three
        // bytes in UTF-8 and "\xa4" in ISO-8859-15. It stays empty for the other two kinds.
        std::string character;
    };
    // The broken ones differ: \xf6 starts no valid sequence, \xc0\xaf is a slash spelled too long,
    // and a final \xc3 lacks its second byte.
    const Case cases[] = {
        {"UTF-8", "\xc5\x81ukasz", Refusal::Kind::lacking, "\xc5\x81"},   // Ł
        {"UTF-8", "\xe2\x82\xac", Refusal::Kind::lacking, "\xe2\x82\xac"}, // €
        {"ISO-8859-15", "\xa4uro", Refusal::Kind::lacking, "\xa4"},         // € in Latin-9
        {"UTF-8", "tab\there", Refusal::Kind::control, ""},
        {"UTF-8", "c1\xc2\x85", Refusal::Kind::control, ""},               // U+0085
        {"UTF-8", "Bj\xf6rn", Refusal::Kind::broken, ""},                  // Latin-1 bytes
        {"UTF-8", "over\xc0\xaflong", Refusal::Kind::broken, ""},
        {"UTF-8", "cut\xc3", Refusal::Kind::broken, ""},
        {"UTF-8", "\xed\xa0\x80", Refusal::Kind::broken, ""},               // a surrogate
    };
    for (const auto& c : cases) {
        // A new Refusal for each case, so the kind and character checked can't be left from the
        // case before.
        Refusal why;
        EXPECT_FALSE(bbs::charset::tocp437(c.text, c.codeset, why)) << c.text;
        EXPECT_EQ(why.kind, c.kind) << c.text;
        EXPECT_EQ(why.character, c.character) << c.text;
    }
}

TEST(LocaleText, ACharacterTheShellLacksIsAQuestionMark)
{
    // Sigma and the shade block are both missing from Latin-1, and each becomes one question mark,
    // so the length in characters stays.
    EXPECT_EQ(bbs::charset::fromcp437("\xe4\xb0", "ISO-8859-1"), "??");
    EXPECT_EQ(bbs::charset::fromcp437("\xe4\xb0", "UTF-8"), "\xce\xa3\xe2\x96\x91");
    // The name depends on the machine that runs the test, so it is checked for being there and no
    // more.
    EXPECT_FALSE(bbs::charset::localecodeset().empty());
}

}  // namespace
