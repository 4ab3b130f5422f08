#include "file_names.h"

namespace platform {
namespace {

constexpr char16_t kRawFirst = 0xDC80;  // stand-in of byte 0x80
constexpr char16_t kRawLast = 0xDCFF;   // stand-in of byte 0xFF

bool isRaw(char16_t c) { return c >= kRawFirst && c <= kRawLast; }

// Bytes after the first in a UTF-8 sequence have the form 10xxxxxx, 0x80 to 0xBF.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at s[i], or 0 when the byte there starts none.
int sequenceAt(const std::string& s, std::size_t i, char32_t& code) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = at(i);
    int n;
    // The smallest code point that needs this length; a lower result means an overlong form.
    char32_t min;
    if (b < 0x80) {
        code = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        n = 2, min = 0x80, code = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, min = 0x800, code = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, code = b & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is invalid, and stopping here keeps the loop
    // below within bounds.
    if (i + n > s.size()) return 0;
    for (int k = 1; k < n; ++k) {
        if (!continuation(at(i + k))) return 0;
        // Each further byte adds six bits: C3 A9 starts with 3 and gives (3 << 6) | 0x29 = 0xE9.
        code = (code << 6) | (at(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond Unicode are not valid UTF-8.
    if (code < min || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return n;
}

// Picks the shortest form: U+20AC becomes E2 82 AC. The caller must keep lone surrogates out, as
// they are not checked here.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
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

}  // namespace

QString decodeFileName(const std::string& bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t code = 0;
        const int n = sequenceAt(bytes, i, code);
        if (n == 0) {
            // Bytes below 0x80 always decode, so the byte here is 0x80 or higher and lands in the
            // raw range: 0xE9 becomes U+DCE9. Only one byte is consumed, so the next gets its own
            // chance to start a sequence.
            out += QChar(static_cast<char16_t>(0xDC00 | static_cast<unsigned char>(bytes[i])));
            ++i;
            continue;
        }
        if (code < 0x10000) {
            out += QChar(static_cast<char16_t>(code));
        } else {
            // QString holds UTF-16, so U+1F600 is stored as the pair D83D DE00.
            out += QChar(QChar::highSurrogate(code));
            out += QChar(QChar::lowSurrogate(code));
        }
        i += static_cast<std::size_t>(n);
    }
    return out;
}

std::string encodeFileName(const QString& name) {
    std::string out;
    out.reserve(static_cast<std::size_t>(name.size()));
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        // Must precede the raw test: U+10080 is the pair D800 DC80, whose second half would
        // otherwise be written as the byte 0x80.
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && QChar::isLowSurrogate(name[i + 1].unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(c, name[++i].unicode()));
        } else if (isRaw(c)) {
            out += static_cast<char>(c & 0xFF);
        } else if (QChar::isSurrogate(c)) {
            // Any other lone surrogate stands for no byte and has no UTF-8 form; decodeFileName
            // does not produce one.
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

bool holdsRawBytes(const QString& name) {
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && QChar::isLowSurrogate(name[i + 1].unicode())) ++i;
        else if (isRaw(c)) return true;
    }
    return false;
}

QString displayFileName(const QString& name) {
    if (!holdsRawBytes(name)) return name;
    QString out = name;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t c = out[i].unicode();
        // Skips both halves of a real pair, so its character stays intact. Each replacement is one
        // unit for one unit, so the index stays valid.
        if (QChar::isHighSurrogate(c) && i + 1 < out.size() && QChar::isLowSurrogate(out[i + 1].unicode())) ++i;
        else if (isRaw(c)) out[i] = QChar(0xFFFD);
    }
    return out;
}

}  // namespace platform
