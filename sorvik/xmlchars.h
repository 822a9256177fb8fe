// sorvik/xmlchars.h: which UTF-8 byte strings XML 1.0 can hold (no interpreter needed).
#pragma once

#include <cstddef>

namespace sorvik {

// Length of the well-formed UTF-8 sequence at s whose code point is an XML
// character (tab, newline, carriage return, U+0020-U+D7FF, U+E000-U+FFFD,
// U+10000-U+10FFFF), or 0: control characters, NUL, surrogates, U+FFFE,
// U+FFFF, overlong forms and truncated sequences are refused.
inline size_t xmlCharLength(const unsigned char* s, const unsigned char* end) noexcept {
    unsigned char c = s[0];
    if (c < 0x80) return (c >= 0x20 || c == 0x9 || c == 0xA || c == 0xD) ? 1 : 0;
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (!length || c > 0xF4 || static_cast<size_t>(end - s) < length) return 0;
    unsigned long cp = c & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    static const unsigned long minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[length] || cp > 0x10FFFF) return 0;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
    return length;
}

// Is the whole byte string XML text?
inline bool isXmlText(const char* data, size_t size) noexcept {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* end = s + size;
    while (s < end) {
        size_t length = xmlCharLength(s, end);
        if (!length) return false;
        s += length;
    }
    return true;
}

}  // namespace sorvik
