// libFuzzer target for XmlDocument. Beyond the sanitizers it checks that the
// index is a consistent tree over the text, that a depth-first walk through
// the public cursor reaches every element exactly once, that the verdict
// agrees with the result text, that the views and the attribute list read
// what the copies read, and that the reader reads exactly what it read
// before it was made faster (fuzz/reference).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/xml_document.h"
#include "fuzz/reference/xml_document_before.h"

namespace {

using wayfarer::ElementRecord;
using wayfarer::XmlDocument;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Record 0 spans the whole text and has no parent, sibling or tag lengths, and only the ill-formed
// and error flags may be set on it. Its first child is record 1 whenever any element exists.
void CheckIndex(const XmlDocument& doc, std::string_view text) {
    const int32_t count = doc.ElementCount();
    Require(count >= 1);
    const ElementRecord& doc0 = doc.Element(0);
    Require(doc0.length == static_cast<int32_t>(text.size()));
    Require(doc0.parent == 0 && doc0.next == 0 && doc0.tagLengths == 0);
    Require((doc0.flags & ~(ElementRecord::kDocIllFormed | ElementRecord::kHasError)) == 0);
    Require(count == 1 ? doc0.firstChild == 0 : doc0.firstChild == 1);

    for (int32_t i = 1; i < count; ++i) {
        const ElementRecord& r = doc.Element(i);
        // The shortest start tag is 3 bytes, as in "<a>". Each record lies inside the text, starts
        // at a "<" and has a start tag ending in ">".
        Require(r.start >= 0 && r.StartTagLength() >= 3);
        Require(r.length >= r.StartTagLength() + r.EndTagLength());
        Require(static_cast<int64_t>(r.start) + r.length <= doc0.length);
        Require(text[static_cast<size_t>(r.start)] == '<');
        Require(text[static_cast<size_t>(r.start + r.StartTagLength() - 1)] == '>');
        // Bits 16 to 18 are never set, and kDocIllFormed appears only on record 0.
        Require((r.flags & (ElementRecord::kDocIllFormed | 0x70000u)) == 0);
        if ((r.flags & ElementRecord::kNotEnded) != 0) {
            // An element never ended has no end tag, and its span is just its start tag.
            Require(r.EndTagLength() == 0 && r.length == r.StartTagLength());
        }
        if (r.EndTagLength() != 0) {
            const size_t endTag = static_cast<size_t>(r.start + r.length - r.EndTagLength());
            Require(text.compare(endTag, 2, "</") == 0);
            Require(text[static_cast<size_t>(r.start + r.length - 1)] == '>');
        }

        // Links: parents come first, siblings and children follow in
        // document order, and every link is answered by its counterpart.
        Require(r.parent >= 0 && r.parent < i);
        const ElementRecord& parent = doc.Element(r.parent);
        // A child's level is above its parent's, unless the parent's level field holds 0xFFFF.
        Require(r.parent == 0 || r.Level() > parent.Level() || parent.Level() == 0xFFFF);
        Require(((r.flags & ElementRecord::kFirstChild) != 0) == (parent.firstChild == i));
        Require(r.firstChild == 0 || (r.firstChild > i && r.firstChild < count));
        Require(r.next == 0 || (r.next > i && r.next < count));
        Require(r.previous >= 1 && r.previous < count);
        if (r.next != 0) {
            Require(doc.Element(r.next).previous == i);
            Require(doc.Element(r.next).parent == r.parent);
            Require(doc.Element(r.next).start >= r.start + r.length);
        } else {
            // The last sibling is reached from the parent's first child through previous, which
            // closes the chain of siblings.
            Require(doc.Element(parent.firstChild).previous == i);
        }
        if (r.firstChild != 0) {
            Require(doc.Element(r.firstChild).parent == i);
            // An element with children must have an end tag, so it can be neither an empty-element
            // tag nor one never ended.
            Require(r.EndTagLength() != 0);
        }
    }
}

// The views against the copies, and the attribute list against lookups by
// name: a name's value is that of its first entry.
void CheckReads(const XmlDocument& doc) {
    // scratch is the buffer the views may read into; each view must equal what the copying call
    // returns.
    std::string scratch;
    for (const char* name : {"type", "name", "value", "x"}) {
        Require(doc.AttributeView(name, scratch) == doc.GetAttribute(name));
    }
    Require(doc.DataView(scratch) == doc.GetData());
    const size_t count = doc.AttributeCount();
    for (size_t i = 0; i < count; ++i) {
        const std::string name(doc.AttributeNameAt(i));
        Require(!name.empty());
        bool first = true;
        for (size_t j = 0; j < i && first; ++j) {
            first = doc.AttributeNameAt(j) != name;
        }
        // Only the first entry of a name is compared, and only a name holding no space, "/", "="
        // or bracket.
        if (first && name.find_first_of(" /=[]") == std::string::npos) {
            Require(doc.AttributeViewAt(i, scratch) == doc.GetAttribute(name));
        }
    }
    // An index one past the last attribute gives an empty name.
    Require(doc.AttributeNameAt(count).empty());
}

// The same text through the reader as it was: the same verdict, result,
// records, and along the same walk the same names, attributes and text.
void CheckAgainstBefore(XmlDocument& doc, std::string_view input) {
    wayfarer::reference::XmlDocument before;
    Require(before.SetText(input) == doc.IsWellFormed());
    Require(before.GetResult() == doc.GetResult());
    Require(before.ElementCount() == doc.ElementCount());
    for (int32_t i = 0; i < doc.ElementCount(); ++i) {
        const ElementRecord& a = doc.Element(i);
        const wayfarer::reference::ElementRecord& b = before.Element(i);
        Require(a.start == b.start && a.length == b.length && a.tagLengths == b.tagLengths &&
                a.flags == b.flags && a.parent == b.parent && a.firstChild == b.firstChild &&
                a.next == b.next && a.previous == b.previous);
    }
    // Whatever position Walk ended in is undone: reset, climb out while OutOfElement succeeds,
    // then reset again, so both readers start from the same place.
    doc.ResetPosition();
    while (doc.OutOfElement()) {
    }
    doc.ResetPosition();
    for (;;) {
        const bool found = doc.FindElement();
        Require(before.FindElement() == found);
        if (found) {
            Require(doc.CurrentPos() == before.CurrentPos());
            Require(doc.CurrentTagName() == before.CurrentTagName());
            // Looks up the tag's own name, then up to four of the element's attribute names, which
            // replace the fixed defaults, so both present and absent names are tried.
            std::string names[] = {std::string(doc.CurrentTagName()), "type", "name", "x", "value"};
            for (size_t i = 0; i < doc.AttributeCount() && i < 4; ++i) {
                names[i + 1] = std::string(doc.AttributeNameAt(i));
            }
            for (const std::string& name : names) {
                Require(doc.GetAttribute(name) == before.GetAttribute(name));
            }
            Require(doc.GetData() == before.GetData());
            // Searching again for the current tag name moves both cursors to the next sibling of
            // that name, or leaves them in place; their positions must agree either way.
            Require(doc.FindElement(doc.CurrentTagName()) == before.FindElement(before.CurrentTagName()));
            Require(doc.CurrentPos() == before.CurrentPos());
            // Entering makes the next FindElement look at children; when a level has no more,
            // OutOfElement climbs up, and the walk ends when it cannot.
            Require(doc.IntoElement() == before.IntoElement());
            continue;
        }
        const bool out = doc.OutOfElement();
        Require(before.OutOfElement() == out);
        if (!out) {
            break;
        }
    }
}

// Depth-first walk through the public cursor: each element found is checked and entered, and each
// level without more elements is left. The visit count must end at one less than the record count,
// with depth back at 0.
void Walk(XmlDocument& doc) {
    const int32_t count = doc.ElementCount();
    int32_t visited = 0;
    int32_t depth = 0;
    for (;;) {
        if (doc.FindElement()) {
            ++visited;
            Require(visited < count);
            const int32_t current = doc.CurrentPos();
            Require(current > 0 && current < count);
            // Node kind 1 is NodeKind::Element.
            Require(doc.CursorNodeKind() == 1);
            const ElementRecord& r = doc.Element(current);
            Require(r.parent == doc.ParentPos());

            const std::string_view tag = doc.CurrentTagName();
            Require(!tag.empty() && tag.size() < static_cast<size_t>(r.StartTagLength()));
            for (const char* name : {"type", "name", "value", "x"}) {
                // These lookups come before CheckReads, so its reads follow earlier lookups on the
                // same element.
                doc.GetAttribute(name);
            }
            Require(doc.GetAttribute(std::string(tag)).size() < static_cast<size_t>(r.StartTagLength()));
            CheckReads(doc);
            const std::string data = doc.GetData();
            // An element with children, or with nothing beyond its start tag (an empty-element tag
            // or one never ended), has no text.
            if (r.firstChild != 0 || r.StartTagLength() == r.length) {
                Require(data.empty());
            }
            Require(data.size() <= static_cast<size_t>(r.length));

            Require(doc.IntoElement());
            // Just inside an element there is no current child yet: position 0 and node kind 0.
            Require(doc.ParentPos() == current && doc.CurrentPos() == 0 && doc.CursorNodeKind() == 0);
            ++depth;
            continue;
        }
        const int32_t child = doc.CurrentPos();
        if (!doc.OutOfElement()) {
            break;
        }
        --depth;
        // After climbing out, the element just left becomes the child position.
        Require(depth >= 0 && doc.ChildPos() == child);
    }
    Require(depth == 0);
    Require(visited == count - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The text up to the first zero byte, which is all the reader keeps.
    const std::string_view text = input.substr(0, input.find('\0'));

    XmlDocument doc;
    // The full input, zero bytes included, so the reader's own cut at the first zero byte is
    // exercised.
    const bool wellFormed = doc.SetText(input);
    Require(wellFormed == doc.IsWellFormed());
    // Any result record means the text is ill-formed; the reverse is not required.
    if (!doc.GetResult().empty()) {
        Require(!wellFormed);
    }
    CheckIndex(doc, text);
    Walk(doc);
    CheckAgainstBefore(doc, input);

    // The reader's own escaping must always decode back to what it was given.
    Require(XmlDocument::DecodeText(XmlDocument::EncodeText(text)) == text);
    return 0;
}
