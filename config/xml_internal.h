// What the XML reader's files share: byte classes, word-at-a-time search,
// the tag scanner, the search-name rule and text decoding. Private to
// config/xml_*.cpp. The scanning loops stay inline here so that the index
// and the attribute reader, in files of their own, still have them inlined.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "config/xml_document.h"

namespace wayfarer {
namespace xml_internal {

// Byte classes, one table lookup per byte in the scanning loops.
enum : uint8_t {
    kSpace = 1,           // tab, line feed, carriage return, space
    kNameStart = 2,       // may follow "<" in a start tag
    kNameEnd = 4,         // ends a tag name while indexing: space, "/", ">"
    kTagNameStop = 8,     // ends a tag name when it is compared with a search name
    kAttrTokenStop = 16,  // ends an attribute name token
    kValueStop = 32,      // ends an unquoted value token
    kEqualsOrGt = 64,     // "=" or ">": what matters in a start tag outside values
};

constexpr std::array<uint8_t, 256> MakeClasses() {
    std::array<uint8_t, 256> c{};
    for (unsigned b = 0; b < 256; ++b) {
        uint8_t k = 0;
        const bool space = b == '\t' || b == '\n' || b == '\r' || b == ' ';
        if (space) {
            k |= kSpace | kNameEnd | kTagNameStop | kAttrTokenStop | kValueStop;
        }
        if ((b >= 'A' && b <= 'Z') || b == '_' || b == ':' || b > 0x60) {
            k |= kNameStart;
        }
        if (b == '/' || b == '>') {
            k |= kNameEnd;
        }
        if (b == '!' || b == '"' || b == '\'' || b == '/' || b == ';' || b == '<' || b == '=' ||
            b == '>' || b == '?' || b == '\\') {
            k |= kTagNameStop;
        }
        if (b == '/' || b == '=' || b == '>' || b == '?') {
            k |= kAttrTokenStop;
        }
        if (b == '>') {
            k |= kValueStop;
        }
        if (b == '=' || b == '>') {
            k |= kEqualsOrGt;
        }
        c[b] = k;
    }
    return c;
}

inline constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

inline bool Is(char c, uint8_t cls) { return (kClasses[static_cast<unsigned char>(c)] & cls) != 0; }

// Word-at-a-time search: a machine word holds several bytes, and a value
// of a few dozen bytes is then looked at in a few steps.
using Word = size_t;
inline constexpr Word kOnes = ~Word{0} / 0xFF;  // 0x0101...
inline constexpr Word kHighBits = kOnes * 0x80;
inline constexpr ptrdiff_t kWordSize = sizeof(Word);

// Where the first byte in memory is the word's lowest, the position of a
// hit follows from the word alone; elsewhere a word with a hit is finished
// byte by byte.
#if defined(_MSC_VER) || (defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && \
                           __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
inline constexpr bool kLittleEndian = true;
#else
inline constexpr bool kLittleEndian = false;
#endif

inline Word LoadWord(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof(w));
    return w;
}

// The high bit of each byte of `w` that equals the byte whose copies fill
// `pattern`. Exact up to and including the first such byte; bytes after it
// may be marked wrongly, so only the lowest mark is used.
inline Word HasByte(Word w, Word pattern) {
    const Word x = w ^ pattern;
    return (x - kOnes) & ~x & kHighBits;
}

// Given non-zero marks from HasByte: all bits below the lowest mark.
inline Word BelowFirstHit(Word hits) { return (hits & (~hits + 1)) - 1; }

// The byte offset of the lowest mark (little-endian: the first in memory).
// The bits below it hold one bit per byte before it; multiplying by kOnes
// adds them up in the top byte.
inline ptrdiff_t FirstHitOffset(Word hits) {
    const Word perByte = BelowFirstHit(hits) & kOnes;
    return static_cast<ptrdiff_t>((perByte * kOnes) >> (8 * (sizeof(Word) - 1))) - 1;
}

// The first `c` in [p, end), or `end`. Short runs are the rule (attribute
// values); a long one is handed to memchr after a few words.
inline const char* FindByte(const char* p, const char* end, char c) {
    const Word pattern = kOnes * static_cast<unsigned char>(c);
    for (int i = 0; i < 4 && end - p >= kWordSize; ++i) {
        const Word hits = HasByte(LoadWord(p), pattern);
        if (hits != 0) {
            if constexpr (kLittleEndian) {
                return p + FirstHitOffset(hits);
            } else {
                while (*p != c) {
                    ++p;
                }
                return p;
            }
        }
        p += kWordSize;
    }
    if (end - p >= kWordSize) {
        const void* hit = std::memchr(p, c, static_cast<size_t>(end - p));
        return hit != nullptr ? static_cast<const char*>(hit) : end;
    }
    while (p < end && *p != c) {
        ++p;
    }
    return p;
}

// The first byte in [p, end) of class `cls`, or `end`. Four bytes a round:
// runs are short, and the loop's own cost matters as much as the bytes.
inline const char* FindClass(const char* p, const char* end, uint8_t cls) {
    for (; end - p >= 4; p += 4) {
        if (Is(p[0], cls)) {
            return p;
        }
        if (Is(p[1], cls)) {
            return p + 1;
        }
        if (Is(p[2], cls)) {
            return p + 2;
        }
        if (Is(p[3], cls)) {
            return p + 3;
        }
    }
    while (p < end && !Is(*p, cls)) {
        ++p;
    }
    return p;
}

inline constexpr uint32_t kEmptyTag = 0x10000;  // node flag: "/>" closes the start tag

struct Node {
    NodeKind kind = NodeKind::EndOfText;
    const char* start = nullptr;
    const char* end = nullptr;  // one past the node
    const char* name = nullptr;
    size_t nameLength = 0;
    uint32_t flags = 0;
    // Error nodes only.
    std::string_view errorId;
    std::string_view errorType;
};

// The text ended inside a tag: an error node up to the end, naming what was
// open.
inline void Unterminated(Node& n, const char* end, std::string_view type) {
    n.kind = NodeKind::Error;
    n.end = end;
    n.errorId = "unterminated_tag_syntax";
    n.errorType = type;
}

inline const char* ScanName(const char* q, const char* end) { return FindClass(q, end, kNameEnd); }

// Finds the ">" that closes a start or end tag, from the end of its name.
// Quotes count only as an attribute value after "="; an unquoted value runs
// to a space. Returns `end` when there is no such ">".
inline const char* FindTagEnd(const char* q, const char* end, bool& emptyTag) {
    for (;;) {
        q = FindClass(q, end, kEqualsOrGt);
        if (q >= end) {
            return end;
        }
        if (*q == '>') {
            emptyTag = q[-1] == '/';
            return q;
        }
        // After "=", spaces and more "=" still wait for the value.
        ++q;
        while (q < end && (Is(*q, kSpace) || *q == '=')) {
            ++q;
        }
        if (q >= end) {
            return end;
        }
        const char c = *q;
        if (c == '>') {
            emptyTag = q[-1] == '/';
            return q;
        }
        if (c == '"' || c == '\'') {
            q = FindByte(q + 1, end, c);
            if (q >= end) {
                return end;
            }
            ++q;
            continue;
        }
        const char* const valueStart = q;
        q = FindClass(q + 1, end, kValueStop);
        if (q >= end) {
            return end;
        }
        if (*q == '>') {
            // A "/" that ends an unquoted value belongs to it, unless it
            // stands alone after a space ("a= />").
            emptyTag = q[-1] == '/' && q - 1 == valueStart && Is(q[-2], kSpace);
            return q;
        }
        ++q;
    }
}

// "<" followed by a name-start byte (a start tag) or "/" (an end tag): the
// bulk of all nodes, scanned apart so the index can have it inline.
inline NodeKind ScanTag(const char* p, const char* end, Node& n) {
    n.start = p;
    n.flags = 0;
    n.errorType = {};
    const bool isEnd = p[1] == '/';
    n.name = isEnd ? p + 2 : p + 1;
    const char* nameEnd = ScanName(n.name, end);
    n.nameLength = static_cast<size_t>(nameEnd - n.name);
    bool emptyTag = false;
    const char* gt = FindTagEnd(nameEnd, end, emptyTag);
    if (gt == end) {
        Unterminated(n, end, isEnd ? "end_tag" : "start_tag");
        return n.kind;
    }
    n.end = gt + 1;
    // The index packs a start tag length into 22 bits and an end tag
    // length into 10; a longer tag would wrap and corrupt the index, so it
    // is a syntax error instead.
    const auto length = static_cast<uint64_t>(n.end - p);
    if (length > (isEnd ? ElementRecord::kMaxEndTagLength : ElementRecord::kMaxStartTagLength)) {
        n.kind = NodeKind::Error;
        n.errorId = "tag_too_long";
        n.errorType = isEnd ? "end_tag" : "start_tag";
        return n.kind;
    }
    n.kind = isEnd ? NodeKind::EndTag : NodeKind::Element;
    if (!isEnd && emptyTag) {
        n.flags = kEmptyTag;
    }
    return n.kind;
}

// Returns the node that starts at `p`; `end` is the end of the text.
NodeKind ScanNode(const char* p, const char* end, Node& n);

// The search-name rule shared by FindElement and GetAttribute: `token` must
// be the first bytes of `name`, and `name` must end right there or go on
// with a space, "/", "=" or a bracket. This part takes a token of `n` bytes
// whose first byte is known to equal the name's.
inline bool NameMatchesAfterFirst(const char* token, size_t n, std::string_view name) {
    if (n > name.size()) {
        return false;
    }
    if (n < name.size()) {
        const char next = name[n];
        if (next != ' ' && next != '/' && next != '=' && next != '[' && next != ']') {
            return false;
        }
    }
    for (size_t i = 1; i < n; ++i) {
        if (token[i] != name[i]) {
            return false;
        }
    }
    return true;
}

// Decodes [p, end) to `w` and returns the end of the output. A reference is
// never shorter than what it decodes to (the shortest, "&lt;" or "&#1;", is
// four bytes; a four-byte code point needs a five-digit number), so `w` needs
// room for end - p bytes.
char* DecodeTo(char* w, const char* p, const char* end);

inline void DecodeInto(std::string& out, std::string_view text) {
    const size_t base = out.size();
    out.resize(base + text.size());
    char* const first = &out[0];
    char* const w = DecodeTo(first + base, text.data(), text.data() + text.size());
    out.resize(static_cast<size_t>(w - first));
}

// Values and texts are mostly short, where calling memchr costs more than
// looking at a few words.
inline bool HasReference(std::string_view text) {
    if (text.size() > 64) {
        return std::memchr(text.data(), '&', text.size()) != nullptr;
    }
    const char* p = text.data();
    const char* const end = p + text.size();
    const Word amps = kOnes * static_cast<unsigned char>('&');
    for (; end - p >= kWordSize; p += kWordSize) {
        if (HasByte(LoadWord(p), amps) != 0) {
            return true;
        }
    }
    for (; p < end; ++p) {
        if (*p == '&') {
            return true;
        }
    }
    return false;
}

// DecodeText without the decoding work for text that holds no "&", and
// without growing a string step by step for text that does.
std::string Decoded(std::string_view text);

// Content with markup in it: text nodes decoded and CDATA sections as they
// are, one after the other; comments and the like give nothing.
void AppendMixedContent(std::string& out, const char* begin, const char* end);

// The five markup characters escaped as entity references, appended.
void EncodeInto(std::string& out, std::string_view text);

}  // namespace xml_internal
}  // namespace wayfarer
