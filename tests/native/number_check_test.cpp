// tests/native/number_check_test.cpp: the number-syntax state machine over text and byte strings.
#include "zezozirov/number_check.h"

#include <gtest/gtest.h>

#include <string>

namespace nc = zezozirov::numbercheck;

namespace {

// A stand-in for the interpreter's whitespace test beyond ASCII.
bool fakeUnicodeSpace(std::uint32_t c) {
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length is passed along with the pointer, so a NUL inside the string reaches the state
// machine as a character instead of ending the text.
bool textIsNumber(const std::u32string& s, bool allowFloat) {
    return nc::isNumberText(s.data(), s.size(), allowFloat,
                            [](std::uint32_t c) { return nc::classifyTextChar(c, fakeUnicodeSpace); });
}

// The bytes are read as unsigned char because plain char may be signed, and 0xA0 would then arrive
// as a negative value. No whitespace predicate is passed: the byte form knows no space beyond its
// own classes.
bool bytesAreNumber(const std::string& s, bool allowFloat) {
    return nc::isNumberText(reinterpret_cast<const unsigned char*>(s.data()), s.size(), allowFloat,
                            [](unsigned char b) { return nc::classifyByte(b); });
}

// Packs the expected answers of two calls, with allowFloat false and true, into one value. There
// is no kind for "integer only", since text that passes the int check has to pass the float check
// too.
enum Kind { Neither, FloatOnly, Both };

struct TextCase {
    std::u32string text;
    Kind kind;
};

// An exponent needs a capital E, so "1E05" is FloatOnly and "1e5" is Neither, while inf and nan
// pass in mixed case. Entries holding a NUL are built with an explicit length of 2, because
// construction from the bare literal would stop at the NUL.
const TextCase kTextCases[] = {
    {U"42", Both},
    {U"  -17\t", Both},
    {U"+0", Both},
    {U"00", Both},
    {U"-0", Both},
    {U"5 ", Both},
    {U" 5", Both},
    {U"\u00a05\u00a0", Both},
    {U"\u30005", Both},
    {U"5\u2028", Both},
    {U"\u001c1\u001f", Both},
    {U"\n\r\v\f5\x85", Both},
    {U"1.5", FloatOnly},
    {U"5.", FloatOnly},
    {U".5", FloatOnly},
    {U"+.5", FloatOnly},
    {U"1E+05", FloatOnly},
    {U"1E05", FloatOnly},
    {U"1.E5", FloatOnly},
    {U"-1.5E-3", FloatOnly},
    {U"-.5E1", FloatOnly},
    {U"5.E-0 ", FloatOnly},
    {U"inf", FloatOnly},
    {U"-INF", FloatOnly},
    {U"+inf", FloatOnly},
    {U"iNf", FloatOnly},
    {U"nan", FloatOnly},
    {U"NaN", FloatOnly},
    {U"+nAn ", FloatOnly},
    {U" inf\u3000", FloatOnly},
    {U"", Neither},
    {U"   ", Neither},
    {U"+", Neither},
    {U"-", Neither},
    {U".", Neither},
    {U"+-1", Neither},
    {U"--1", Neither},
    {U"- 5", Neither},
    {U"1 2", Neither},
    {U"5 5.0", Neither},
    {U"1e5", Neither},
    {U"1E", Neither},
    {U"1E+", Neither},
    {U".E5", Neither},
    {U"1.5.", Neither},
    {U"1..5", Neither},
    {U"1.5E5.5", Neither},
    {U"1E5E5", Neither},
    {U"0x10", Neither},
    {U"1_000", Neither},
    {U"infinity", Neither},
    {U"Infinity", Neither},
    {U"inf5", Neither},
    {U"nAn5", Neither},
    {U"in5", Neither},
    {U"infE", Neither},
    {U"nana", Neither},
    {U"fin", Neither},
    {U"\u0665", Neither},
    {U"\uff15", Neither},
    {U"5\u00b2", Neither},
    {U"5\u200b", Neither},  // zero width space is no whitespace
    {std::u32string(U"5\0", 2), Neither},
    {std::u32string(U"\0" U"5", 2), Neither},
};

TEST(NumberCheck, TextForm) {
    for (const TextCase& c : kTextCases) {
        // Builds a printable form for failure messages. Code points from 0x80 up appear in
        // decimal, so U+00A0 shows as "<U+160>".
        std::string shown;
        for (char32_t ch : c.text) {
            shown += ch < 0x80 ? std::string(1, static_cast<char>(ch)) : "<U+" + std::to_string(ch) + ">";
        }
        // EXPECT lets the remaining rows run after a mismatch, so one run reports every wrong
        // entry.
        EXPECT_EQ(textIsNumber(c.text, false), c.kind == Both) << "int check of '" << shown << "'";
        EXPECT_EQ(textIsNumber(c.text, true), c.kind != Neither) << "float check of '" << shown << "'";
    }
}

struct ByteCase {
    std::string bytes;
    Kind kind;
};

// Literals such as "\x1c" "5" are split because a hex escape takes in all hex digits that follow,
// and "\x1c5" would be a single escape. The bytes C2 A0 are the UTF-8 form of U+00A0, but this
// form does not decode them, so they are no space here.
const ByteCase kByteCases[] = {
    {"42", Both},
    {"  -17\t", Both},
    {"\n\v\f\r5 ", Both},
    {"1.5", FloatOnly},
    {"5.", FloatOnly},
    {".5", FloatOnly},
    {"1E+05", FloatOnly},
    {"-INF", FloatOnly},
    {"nan ", FloatOnly},
    {"1e5", Neither},
    {"infinity", Neither},
    {"0x10", Neither},
    {"1_000", Neither},
    {"", Neither},
    {"   ", Neither},
    {"\x1c" "5", Neither},  // a separator that only the text form counts as space
    {"5\x1f", Neither},
    {"5\xa0", Neither},
    {"\xc2\xa0" "5", Neither},
    {std::string("\0" "5", 2), Neither},
    {std::string("5\0", 2), Neither},
};

TEST(NumberCheck, ByteForm) {
    for (const ByteCase& c : kByteCases) {
        EXPECT_EQ(bytesAreNumber(c.bytes, false), c.kind == Both) << "int check of bytes '" << c.bytes << "'";
        EXPECT_EQ(bytesAreNumber(c.bytes, true), c.kind != Neither) << "float check of bytes '" << c.bytes << "'";
    }
}

// Every string of up to four characters over an alphabet that reaches every
// class: the two forms agree on each one that avoids the separators 28 to 31
// and the bytes beyond ASCII, the only characters they classify apart.
TEST(NumberCheck, ByteAndTextFormsAgree) {
    // With 19 characters the loops build 1 + 19 + 361 + 6859 + 130321 = 137561 strings, and each
    // is checked with both values of allowFloat.
    const std::string alphabet = "05+-.EeiInNaAfF \t\nx";
    const std::size_t n = alphabet.size();
    std::size_t total = 1;
    // total is n to the power of length, the number of strings of that length. It starts at 1, so
    // the empty string is tested once.
    for (std::size_t length = 0; length <= 4; ++length, total *= n) {
        for (std::size_t code = 0; code < total; ++code) {
            std::string bytes;
            std::u32string text;
            // Reads code as a base-n number, lowest digit first, which gives each string of this
            // length exactly once. For length 2 and code 21, 21 % 19 = 2 picks '+' and then 21 /
            // 19 = 1 picks '5', giving "+5".
            for (std::size_t i = 0, rest = code; i < length; ++i, rest /= n) {
                bytes += alphabet[rest % n];
                text += static_cast<char32_t>(alphabet[rest % n]);
            }
            for (bool allowFloat : {false, true}) {
                // ASSERT ends the test at the first disagreement, since one wrong class could
                // otherwise fail thousands of strings.
                ASSERT_EQ(bytesAreNumber(bytes, allowFloat), textIsNumber(text, allowFloat))
                    << "'" << bytes << "' with allowFloat " << allowFloat;
            }
        }
    }
}

std::string utf8Of(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // For U+00A0 this gives 0xC0 | 2 = C2, and the next line gives 0x80 | 0x20 = A0.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+3000 becomes E3 80 80: the top four bits go into the lead byte and six bits into
            // each continuation byte.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool utf8IsNumber(const std::string& s, bool allowFloat, bool asciiAsBytes) {
    return nc::isNumberUtf8(reinterpret_cast<const unsigned char*>(s.data()), s.size(), allowFloat, asciiAsBytes,
                            fakeUnicodeSpace);
}

// Empty text counts as ASCII, so it is compared with the byte form below.
bool isAscii(const std::u32string& text) {
    for (char32_t c : text)
        if (c >= 0x80) return false;
    return true;
}

// Read in place, UTF-8 text must be judged as the text object made from it:
// by characters, or by bytes where the build makes byte strings of ASCII.
TEST(NumberCheck, Utf8FormAgreesWithTheObjectMadeFromIt) {
    for (const TextCase& c : kTextCases) {
        const std::string utf8 = utf8Of(c.text);
        for (bool allowFloat : {false, true}) {
            EXPECT_EQ(utf8IsNumber(utf8, allowFloat, false), textIsNumber(c.text, allowFloat)) << utf8;
            const bool asBytes = isAscii(c.text) ? bytesAreNumber(utf8, allowFloat) : textIsNumber(c.text, allowFloat);
            EXPECT_EQ(utf8IsNumber(utf8, allowFloat, true), asBytes) << utf8;
        }
    }
}

TEST(NumberCheck, MalformedUtf8IsNoNumber) {
    // In order: a two-byte lead with nothing after it, a three-byte sequence cut short by the
    // digit, a continuation byte without a lead, and a byte that UTF-8 never uses.
    for (const char* bad : {"5\xc2", "\xe3\x80" "5", "\x80" "5", "5\xff"}) {
        EXPECT_FALSE(utf8IsNumber(bad, true, false)) << bad;
        EXPECT_FALSE(utf8IsNumber(bad, true, true)) << bad;
    }
    // Counterpart of the second malformed string: with its third byte in place the sequence
    // decodes, and the digit after it is accepted.
    EXPECT_TRUE(utf8IsNumber("\xe3\x80\x80" "5", false, false));  // U+3000 is space
}

}  // namespace
