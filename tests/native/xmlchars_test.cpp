// tests/native/xmlchars_test.cpp: the XML character check that guards all text handed to libxml2.
#include "sorvik/xmlchars.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* name;
    // A std::string with its own length, so that the "NUL" case can carry a zero byte in the
    // middle and isXmlText receives all three bytes.
    std::string bytes;
    bool valid;
};

TEST(XmlChars, AcceptsWhatXmlCanHoldAndNothingElse) {
    // Several cases sit on both sides of a limit: ED 9F BF is U+D7FF and passes, while ED A0 80
    // would be U+D800, the first surrogate. F4 8F BF BF is U+10FFFF, and F4 90 80 80 would be one
    // more.
    const Case cases[] = {
        {"empty", "", true},
        {"ascii", "plain text", true},
        {"tab newline return", "\t\n\r", true},
        {"two-byte", "\xc3\xa9", true},
        {"three-byte", "\xe2\x82\xac", true},
        {"four-byte", "\xf0\x9f\x98\x80", true},
        {"last before surrogates", "\xed\x9f\xbf", true},
        {"U+FFFD", "\xef\xbf\xbd", true},
        {"U+10FFFF", "\xf4\x8f\xbf\xbf", true},
        {"NUL", std::string("a\0b", 3), false},
        {"bell", "\x07", false},
        {"unit separator", "\x1f", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"U+FFFE", "\xef\xbf\xbe", false},
        {"U+FFFF", "\xef\xbf\xbf", false},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", false},
        {"overlong slash", "\xc0\xaf", false},
        {"overlong three-byte", "\xe0\x80\xaf", false},
        {"lone continuation", "\x80", false},
        {"truncated", "\xe2\x82", false},
        {"bad continuation", "\xc3\x28", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sorvik::isXmlText(c.bytes.data(), c.bytes.size()), c.valid) << c.name;
}

}  // namespace
