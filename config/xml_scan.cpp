// The node scanner: whatever starts at a position of the text, tags aside
// (those are inline in xml_internal.h) mostly the rarer kinds: comments,
// CDATA sections, processing instructions, document types and errors.
#include <cstring>
#include <string_view>

#include "config/xml_internal.h"

namespace wayfarer {
namespace xml_internal {
namespace {

// A malformed tag: the error node runs from the offending byte to the next ">"
// (included) or stops before a "<", so the scan picks up the next real tag.
void ErrorNode(Node& n, const char* from, const char* end, std::string_view id) {
    for (const char* q = from; q < end; ++q) {
        if (*q == '>' || *q == '<') {
            n.kind = NodeKind::Error;
            n.end = *q == '>' ? q + 1 : q;
            n.errorId = id;
            return;
        }
    }
    Unterminated(n, end, "tag");
}

// Finds the ">" ending a comment, CDATA section or processing instruction:
// the first one preceded by `marker` (its last byte being the ">"), where the
// marker begins at or after `from`, so "<!-->" does not close itself.
const char* FindMarkedEnd(const char* from, const char* end, std::string_view marker) {
    const size_t before = marker.size() - 1;
    if (static_cast<size_t>(end - from) <= before) {
        return end;
    }
    for (const char* q = from + before; q < end;) {
        const void* gt = std::memchr(q, '>', static_cast<size_t>(end - q));
        if (gt == nullptr) {
            return end;
        }
        const char* g = static_cast<const char*>(gt);
        if (std::memcmp(g - before, marker.data(), before) == 0) {
            return g;
        }
        q = g + 1;
    }
    return end;
}

// A document type: ends at the first ">" outside quotes and outside nested
// "<!ELEMENT", "<!ATTLIST", "<!ENTITY", "<!NOTATION" declarations and comments.
// A "<!-" that does not open a comment is tolerated as a declaration; any
// other "<!" makes the whole document type an error node.
void ScanDocumentType(const char* p, const char* end, Node& n) {
    char quote = 0;
    bool nested = false;
    for (const char* q = p + 3; q < end; ++q) {
        const char c = *q;
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            if (!nested) {
                n.kind = NodeKind::DocumentType;
                n.end = q + 1;
                return;
            }
            nested = false;
        } else if (c == '<' && q + 1 < end && q[1] == '!') {
            if (q + 2 >= end) {
                break;
            }
            const char d = q[2];
            if (d == '-' && q + 3 < end && q[3] == '-') {
                const char* close = FindMarkedEnd(q + 4, end, "-->");
                if (close == end) {
                    break;
                }
                q = close;
            } else if (d == 'A' || d == 'E' || d == 'N' || d == '-') {
                nested = true;
                q += 2;
            } else {
                ErrorNode(n, q + 2, end, "doctype_tag_syntax");
                return;
            }
        }
    }
    Unterminated(n, end, "document_type");
}

}  // namespace

NodeKind ScanNode(const char* p, const char* end, Node& n) {
    n.start = p;
    n.flags = 0;
    n.name = nullptr;
    n.nameLength = 0;
    n.errorType = {};
    if (p >= end) {
        n.kind = NodeKind::EndOfText;
        n.end = p;
        return n.kind;
    }
    if (*p != '<') {
        const char* q = p;
        while (q < end && Is(*q, kSpace)) {
            ++q;
        }
        if (q == end || *q == '<') {
            n.kind = NodeKind::Whitespace;
            n.end = q;
        } else {
            const void* lt = std::memchr(q, '<', static_cast<size_t>(end - q));
            n.kind = NodeKind::Text;
            n.end = lt != nullptr ? static_cast<const char*>(lt) : end;
        }
        return n.kind;
    }

    if (p + 1 >= end) {
        ErrorNode(n, p + 1, end, "first_tag_syntax");
        return n.kind;
    }
    const char c1 = p[1];
    if (Is(c1, kNameStart) || c1 == '/') {
        return ScanTag(p, end, n);
    }
    if (c1 == '?') {
        n.name = p + 2;
        n.nameLength = static_cast<size_t>(ScanName(n.name, end) - n.name);
        const char* gt = FindMarkedEnd(p + 2, end, "?>");
        if (gt == end) {
            Unterminated(n, end, "processing_instruction");
        } else {
            n.kind = NodeKind::ProcessingInstruction;
            n.end = gt + 1;
        }
        return n.kind;
    }
    if (c1 != '!') {
        ErrorNode(n, p + 1, end, "first_tag_syntax");
        return n.kind;
    }
    if (p + 2 >= end) {
        ErrorNode(n, p + 2, end, "exclamation_tag_syntax");
        return n.kind;
    }
    const char c2 = p[2];
    if (c2 == '-' || c2 == '[') {
        const bool comment = c2 == '-';
        if (p + 3 >= end || p[3] != (comment ? '-' : 'C')) {
            ErrorNode(n, p + 3, end, comment ? "comment_tag_syntax" : "cdata_section_syntax");
            return n.kind;
        }
        const char* gt = FindMarkedEnd(p + 4, end, comment ? "-->" : "]]>");
        if (gt == end) {
            Unterminated(n, end, comment ? "comment" : "cdata_section");
        } else {
            n.kind = comment ? NodeKind::Comment : NodeKind::CData;
            n.end = gt + 1;
        }
        return n.kind;
    }
    if (c2 == 'D') {
        ScanDocumentType(p, end, n);
        return n.kind;
    }
    ErrorNode(n, p + 2, end, "exclamation_tag_syntax");
    return n.kind;
}

}  // namespace xml_internal
}  // namespace wayfarer
