// zezozirov/number_check.h: the number-syntax state machine behind the integer and float text checks.
//
// Pure native code, free of the interpreter: the caller supplies the
// characters (any code unit width) and the classification, so text strings
// and byte strings share one machine and differ only in what counts as space.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zezozirov {
namespace numbercheck {

enum class CharClass : std::uint8_t { Digit, Sign, Point, Exponent, I, N, A, F, Space, Other };

enum State : std::uint8_t {
    Start,             // only leading space read
    LeadingSign,
    IntegerDigits,
    LonePoint,         // a point before any digit
    PointAfterDigits,
    FractionDigits,
    ExponentMark,
    ExponentSign,
    ExponentDigits,
    TrailingSpace,
    LetterI,
    LettersIn,
    LettersInf,
    LetterN,
    LettersNa,
    LettersNan,
    Dead,              // digits after trailing space or a word: rejected at the end
    kStateCount,
    Rejected = 0xff,   // no transition: the text is not a number
};

namespace detail {

// One cell of the transition table: the next state, and whether the move is
// open only to float texts.
struct Move {
    std::uint8_t next;
    bool floatOnly;
};

constexpr Move __ = {Rejected, false};
constexpr Move to(State s) { return {s, false}; }
constexpr Move toFloat(State s) { return {s, true}; }

constexpr int kMovingClasses = 9;  // every class but Other, which always rejects

// Rows: current state; columns: Digit, Sign, Point, Exponent, I, N, A, F, Space.
constexpr Move kTransitions[kStateCount][kMovingClasses] = {
    /* Start */ {to(IntegerDigits), to(LeadingSign), toFloat(LonePoint), __, toFloat(LetterI), toFloat(LetterN), __, __,
                 to(Start)},
    /* LeadingSign */ {to(IntegerDigits), __, toFloat(LonePoint), __, toFloat(LetterI), toFloat(LetterN), __, __, __},
    /* IntegerDigits */ {to(IntegerDigits), __, toFloat(PointAfterDigits), toFloat(ExponentMark), __, __, __, __,
                         to(TrailingSpace)},
    /* LonePoint */ {to(FractionDigits), __, __, __, __, __, __, __, __},
    /* PointAfterDigits */ {to(FractionDigits), __, __, toFloat(ExponentMark), __, __, __, __, to(TrailingSpace)},
    /* FractionDigits */ {to(FractionDigits), __, __, toFloat(ExponentMark), __, __, __, __, to(TrailingSpace)},
    /* ExponentMark */ {to(ExponentDigits), to(ExponentSign), __, __, __, __, __, __, __},
    /* ExponentSign */ {to(ExponentDigits), __, __, __, __, __, __, __, __},
    /* ExponentDigits */ {to(ExponentDigits), __, __, __, __, __, __, __, to(TrailingSpace)},
    /* TrailingSpace */ {to(Dead), __, __, __, __, __, __, __, to(TrailingSpace)},
    /* LetterI */ {to(Dead), __, __, __, __, to(LettersIn), __, __, __},
    /* LettersIn */ {to(Dead), __, __, __, __, __, __, to(LettersInf), __},
    /* LettersInf */ {to(Dead), __, __, __, __, __, __, __, to(TrailingSpace)},
    /* LetterN */ {to(Dead), __, __, __, __, __, to(LettersNa), __, __},
    /* LettersNa */ {to(Dead), __, __, __, __, to(LettersNan), __, __, __},
    /* LettersNan */ {to(Dead), __, __, __, __, __, __, __, to(TrailingSpace)},
    /* Dead */ {to(Dead), __, __, __, __, __, __, __, __},
};

}  // namespace detail

constexpr std::uint8_t nextState(std::uint8_t state, CharClass cls, bool allowFloat) noexcept {
    if (state >= kStateCount || cls == CharClass::Other) return Rejected;
    const detail::Move move = detail::kTransitions[state][static_cast<int>(cls)];
    if (move.floatOnly && !allowFloat) return Rejected;
    return move.next;
}

constexpr bool isAccepting(std::uint8_t state) noexcept {
    switch (state) {
        case IntegerDigits:
        case PointAfterDigits:
        case FractionDigits:
        case ExponentDigits:
        case TrailingSpace:
        case LettersInf:
        case LettersNan:
            return true;
        default:
            return false;
    }
}

// The classes that both forms agree on; space is decided by the caller.
constexpr CharClass classifyNonSpace(std::uint32_t c) noexcept {
    if (c >= '0' && c <= '9') return CharClass::Digit;
    switch (c) {
        case '+':
        case '-':
            return CharClass::Sign;
        case '.':
            return CharClass::Point;
        case 'E':  // a lowercase e is no exponent mark
            return CharClass::Exponent;
        case 'i':
        case 'I':
            return CharClass::I;
        case 'n':
        case 'N':
            return CharClass::N;
        case 'a':
        case 'A':
            return CharClass::A;
        case 'f':
        case 'F':
            return CharClass::F;
        default:
            return CharClass::Other;
    }
}

// Text strings: ASCII spaces from a table (what str.isspace() says for
// ASCII, the separators 28 to 31 included); beyond ASCII the interpreter's
// whitespace test, passed in as isSpaceBeyondAscii so this stays pure.
template <class IsSpaceBeyondAscii>
constexpr CharClass classifyTextChar(std::uint32_t c, IsSpaceBeyondAscii isSpaceBeyondAscii) noexcept {
    if (c < 0x80) {
        if ((c >= 9 && c <= 13) || (c >= 28 && c <= 32)) return CharClass::Space;
        return classifyNonSpace(c);
    }
    return isSpaceBeyondAscii(c) ? CharClass::Space : CharClass::Other;
}

// Byte strings: only the six C whitespace bytes are space; 28 to 31 and every
// byte from 0x80 on are of the class other, whatever encoding they belong to.
constexpr CharClass classifyByte(unsigned char b) noexcept {
    if ((b >= 9 && b <= 13) || b == ' ') return CharClass::Space;
    return classifyNonSpace(b);
}

// Runs the machine over chars[0, length), stopping at the first character
// without a transition.  Classify maps one code unit to its class.
template <class Char, class Classify>
constexpr bool isNumberText(const Char* chars, std::size_t length, bool allowFloat, Classify classify) noexcept {
    std::uint8_t state = Start;
    for (std::size_t i = 0; i < length; ++i) {
        state = nextState(state, classify(chars[i]), allowFloat);
        if (state == Rejected) return false;
    }
    return isAccepting(state);
}

// The code point of the UTF-8 sequence that starts at chars[i], moving i
// past it.  A malformed or cut sequence gives a code point that no
// classification takes for space or digit.
constexpr std::uint32_t nextCodePoint(const unsigned char* chars, std::size_t length, std::size_t& i) noexcept {
    constexpr std::uint32_t kMalformed = 0xFFFD;
    const unsigned char lead = chars[i++];
    if (lead < 0x80) return lead;
    int continuation = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (continuation < 0) return kMalformed;
    std::uint32_t c = lead & (0x3F >> continuation);
    for (; continuation > 0; --continuation) {
        if (i >= length || (chars[i] & 0xC0) != 0x80) return kMalformed;
        c = (c << 6) | (chars[i++] & 0x3F);
    }
    return c;
}

// UTF-8 text read in place, classified as the text object made from it
// would be: by characters, or, when asciiAsBytes is set and the text is
// plain ASCII (the build then makes a byte string of it), by bytes.
template <class IsSpaceBeyondAscii>
constexpr bool isNumberUtf8(const unsigned char* chars, std::size_t length, bool allowFloat, bool asciiAsBytes,
                            IsSpaceBeyondAscii isSpaceBeyondAscii) noexcept {
    bool byBytes = asciiAsBytes;
    for (std::size_t i = 0; i < length && byBytes; ++i) byBytes = chars[i] < 0x80;
    if (byBytes) return isNumberText(chars, length, allowFloat, classifyByte);
    std::uint8_t state = Start;
    for (std::size_t i = 0; i < length;) {
        const std::uint32_t c = nextCodePoint(chars, length, i);
        state = nextState(state, classifyTextChar(c, isSpaceBeyondAscii), allowFloat);
        if (state == Rejected) return false;
    }
    return isAccepting(state);
}

}  // namespace numbercheck
}  // namespace zezozirov
