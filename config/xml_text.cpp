// Character and entity references decoded, markup characters encoded.
#include <cstring>
#include <string>
#include <string_view>

#include "config/xml_entities.h"
#include "config/xml_internal.h"

namespace wayfarer {
namespace xml_internal {
namespace {

// Code point of the lower-cased reference `code` (without "&" and ";"), 0
// when it is not one.
uint32_t ReferenceValue(std::string_view code) {
    // Names go through here, as does an empty body; a body starting with "#" is numeric. The name
    // arrives already lower-cased, so only lower-case spellings are compared.
    if (code.empty() || code[0] != '#') {
        // XML's own five, the bulk of all references, before the table.
        if (code == "amp") {
            return '&';
        }
        if (code == "lt") {
            return '<';
        }
        if (code == "gt") {
            return '>';
        }
        if (code == "quot") {
            return '"';
        }
        if (code == "apos") {
            return '\'';
        }
        // Any other name goes to the entity table, whose result is returned as is; DecodeTo treats
        // 0 as "not a reference".
        return xml_entities::Lookup(code);
    }
    uint32_t value = 0;
    // Hex digits are read up to the first non-hex byte and the rest is ignored: "#x41z" gives
    // 0x41, and a bare "#x" gives 0, so it stays literal. "#X" arrives here as "#x" because
    // DecodeTo lower-cases the body.
    if (code.size() > 1 && code[1] == 'x') {
        for (size_t i = 2; i < code.size(); ++i) {
            const char c = code[i];
            uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<uint32_t>(c - 'a' + 10);
            } else {
                break;
            }
            value = value * 16 + digit;
        }
    } else {
        // Decimal digits are read up to the first non-digit: "#65" gives 65, and a bare "#" gives
        // 0.
        for (size_t i = 1; i < code.size() && code[i] >= '0' && code[i] <= '9'; ++i) {
            value = value * 10 + static_cast<uint32_t>(code[i] - '0');
        }
    }
    return value;  // at most nine bytes of code, so no overflow
}

// Writes the UTF-8 form of `cp` at `w`; returns the end.
char* PutUtf8(char* w, uint32_t cp) {
    // Picks one to four bytes by range; for example 0xE9 gives 0xC3 0xA9. Code points from 0x10000
    // up take four bytes, with bits above 20 masked off, so w must have room for four bytes.
    if (cp < 0x80) {
        *w++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *w++ = static_cast<char>(0xC0 | (cp >> 6));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *w++ = static_cast<char>(0xE0 | (cp >> 12));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *w++ = static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
        *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return w;
}

}  // namespace

// Writes the decoded form of [p, end) at w and returns the new end; the caller gives w the room,
// and Decoded sizes its buffer by the input's length.
char* DecodeTo(char* w, const char* p, const char* const end) {
    while (p < end) {
        // Everything up to the next "&" is copied unchanged in one memcpy; with no "&" left, the
        // rest of the text is copied and the loop ends.
        const void* amp = std::memchr(p, '&', static_cast<size_t>(end - p));
        const char* a = amp != nullptr ? static_cast<const char*>(amp) : end;
        std::memcpy(w, p, static_cast<size_t>(a - p));
        w += a - p;
        if (a == end) {
            break;
        }
        // Collects at most 9 bytes of the reference body, lower-cased, stopping at ";", a
        // non-ASCII byte or the end of the text; so "&AMP;" decodes like "&amp;", and a body
        // longer than 9 bytes never matches.
        char code[9];
        size_t length = 0;
        const char* q = a + 1;
        while (length < sizeof(code) && q < end && static_cast<unsigned char>(*q) < 0x80 && *q != ';') {
            const char c = *q;
            code[length++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
            ++q;
        }
        // A reference counts only when a ";" directly follows the collected bytes: "&amp" at the
        // end of the text, "&am p;" or a body cut off by a UTF-8 byte all give 0 and stay literal.
        const uint32_t cp = (q < end && *q == ';') ? ReferenceValue(std::string_view(code, length)) : 0;
        // A value of 0 means no reference, so "&#0;" stays literal too. In that case only the "&"
        // is written, and scanning resumes right after it, so the following bytes are copied as
        // text and any "&" among them is tried again.
        if (cp != 0) {
            w = PutUtf8(w, cp);
            p = q + 1;
        } else {
            *w++ = '&';
            p = a + 1;
        }
    }
    return w;
}

// Text that HasReference reports as free of references is returned without being scanned. Text of
// up to 256 bytes decodes into a stack buffer, and longer text goes through DecodeInto.
std::string Decoded(std::string_view text) {
    if (!HasReference(text)) {
        return std::string(text);
    }
    char buffer[256];
    if (text.size() <= sizeof(buffer)) {
        const char* const w = DecodeTo(buffer, text.data(), text.data() + text.size());
        return std::string(buffer, static_cast<size_t>(w - buffer));
    }
    std::string out;
    DecodeInto(out, text);
    return out;
}

// ScanNode walks the nodes of [begin, end), each starting where the last one ended, until it
// reports EndOfText. Text nodes are decoded, CDATA contents are appended raw, and every other kind
// adds nothing.
void AppendMixedContent(std::string& out, const char* begin, const char* end) {
    Node node;
    for (const char* p = begin; ScanNode(p, end, node) != NodeKind::EndOfText; p = node.end) {
        if (node.kind == NodeKind::Text) {
            DecodeInto(out, std::string_view(node.start, static_cast<size_t>(node.end - node.start)));
        } else if (node.kind == NodeKind::CData) {
            // "<![CDATA[" ... "]]>"; only its "C" was checked, so a short
            // section has no content rather than a negative one.
            const char* contentEnd = node.end - 3;
            // "<![CDATA[ab]]>" is 14 bytes, so contentEnd sits 11 bytes in, content starts 9 bytes
            // in, and "ab" is appended. For a section of under 12 bytes the start is clamped to
            // contentEnd.
            const char* contentBegin = contentEnd - node.start >= 9 ? node.start + 9 : contentEnd;
            out.append(contentBegin, static_cast<size_t>(contentEnd - contentBegin));
        }
    }
}

// Each of the five markup characters becomes its reference, and every other byte, UTF-8 included,
// passes through unchanged, so DecodeText turns the output back into the input.
void EncodeInto(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '&': out += "&amp;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c; break;
        }
    }
}

}  // namespace xml_internal

std::string XmlDocument::DecodeText(std::string_view text) { return xml_internal::Decoded(text); }

std::string XmlDocument::EncodeText(std::string_view text) {
    std::string out;
    // The input length is a lower bound, since escaping only lengthens the text.
    out.reserve(text.size());
    xml_internal::EncodeInto(out, text);
    return out;
}

}  // namespace wayfarer
