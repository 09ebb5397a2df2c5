// The element index, built in one pass over the tags, the cursor that moves
// over it, the current element's content and the result records.
#include "config/xml_document.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <map>

#include "config/xml_internal.h"

namespace wayfarer {

using namespace xml_internal;

namespace {

// A whole tag name against a search name, by NameMatchesAfterFirst's rule.
inline bool NameMatches(std::string_view token, std::string_view name) {
    return !token.empty() && token.size() <= name.size() && token[0] == name[0] &&
           NameMatchesAfterFirst(token.data(), token.size(), name);
}

// FindElement accepts a plain name with optional bracketed suffixes such as
// "entry[2]"; they are checked for balance and otherwise ignored. Quotes
// inside brackets may hold "]". Brackets do not nest.
bool IsSearchableName(std::string_view name) {
    if (!name.empty() && name[0] == '/') {
        return false;
    }
    bool inBracket = false;
    char quote = 0;
    for (char c : name) {
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
        } else if (inBracket) {
            if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == ']') {
                inBracket = false;
            } else if (c == '[') {
                return false;
            }
        } else if (c == '[') {
            inBracket = true;
        } else if (c == ']') {
            return false;
        }
    }
    return !inBracket;
}

void AppendNumber(std::string& out, std::string_view name, int32_t value) {
    if (value < 0) {
        return;
    }
    char digits[12];
    size_t n = 0;
    auto v = static_cast<uint32_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    out += ' ';
    out += name;
    out += "=\"";
    while (n > 0) {
        out += digits[--n];
    }
    out += '"';
}

// Appends a record without the length limit; syntax errors always get in.
void AppendRecord(std::string& result, std::string_view id, std::string_view attrName,
                  std::string_view attrValue, int32_t offset, int32_t offset2) {
    result += '<';
    result += id;
    if (!attrName.empty()) {
        result += ' ';
        result += attrName;
        result += "=\"";
        EncodeInto(result, attrValue);
        result += '"';
    }
    AppendNumber(result, "offset", offset);
    AppendNumber(result, "offset2", offset2);
    result += "/>";
}

}  // namespace

// The open elements, innermost last. Finding the element an end tag closes
// costs no more than the elements it then closes, except for a stray end tag,
// which would search the whole stack every time: quadratic on a text of many
// open elements and stray end tags. So from the first end tag that misses the
// innermost element on, the open names are also counted (in an ordered map,
// which crafted names cannot flood), and a stray end tag costs one lookup.
class XmlDocument::OpenStack {
public:
    OpenStack() { items_.reserve(7); }

    bool Empty() const { return items_.empty(); }
    size_t Size() const { return items_.size(); }
    int32_t IndexAt(size_t i) const { return items_[i].index; }
    std::string_view NameAt(size_t i) const { return items_[i].Name(); }
    // The innermost open element, or the document when none is open.
    int32_t Innermost() const { return items_.empty() ? 0 : items_.back().index; }

    void Push(int32_t index, std::string_view name) {
        // Filled field by field: copying a whole temporary Item (or the name
        // as one string_view) made the copy wait on partly written memory,
        // a stall that cost a good part of the indexing time.
        Item& item = items_.emplace_back();
        item.index = index;
        item.name = name.data();
        item.nameLength = name.size();
        if (counting_) {
            ++counts_[name];
        }
    }

    // Closes the innermost element.
    void Pop() {
        if (counting_) {
            Uncount(items_.back().Name());
        }
        items_.pop_back();
    }

    void Truncate(size_t size) {
        if (counting_) {
            for (size_t i = size; i < items_.size(); ++i) {
                Uncount(items_[i].Name());
            }
        }
        items_.resize(size);
    }

    // Number of open elements up to and including the innermost one named
    // `name`; 0 when no open element has that name.
    size_t Find(std::string_view name) {
        if (!items_.empty() && items_.back().Name() == name) {
            return items_.size();
        }
        if (!counting_) {
            for (const Item& item : items_) {
                ++counts_[item.Name()];
            }
            counting_ = true;
        }
        if (counts_.find(name) == counts_.end()) {
            return 0;
        }
        size_t i = items_.size() - 1;  // the innermost one did not match
        while (items_[i - 1].Name() != name) {
            --i;
        }
        return i;
    }

private:
    void Uncount(std::string_view name) {
        const auto it = counts_.find(name);
        if (--it->second == 0) {
            counts_.erase(it);
        }
    }

    struct Item {
        int32_t index;
        const char* name;
        size_t nameLength;
        std::string_view Name() const { return {name, nameLength}; }
    };
    std::vector<Item> items_;
    std::map<std::string_view, size_t> counts_;
    bool counting_ = false;
};

XmlDocument::XmlDocument() { SetText({}); }

XmlDocument::~XmlDocument() = default;

void XmlDocument::Reserve(int64_t capacity) {
    constexpr int64_t kBlock = 65536;
    capacity = std::min<int64_t>(capacity, std::numeric_limits<int32_t>::max());
    if (capacity <= capacity_) {
        return;
    }
    // Small documents get a small last block, grown as they grow, instead of
    // a full 2 MB block up front. Only room is made here: a record is made
    // when it is handed out.
    const int64_t filled = static_cast<int64_t>(capacity_ / kBlock) * kBlock;
    if (capacity_ > filled) {
        const int64_t size = std::min(kBlock, capacity - filled);
        blocks_.back().reserve(static_cast<size_t>(size));
        capacity_ = static_cast<int32_t>(filled + size);
    }
    while (capacity_ < capacity) {
        const int64_t size = std::min(kBlock, capacity - capacity_);
        blocks_.emplace_back().reserve(static_cast<size_t>(size));
        capacity_ = static_cast<int32_t>(capacity_ + size);
    }
}

int32_t XmlDocument::NewRecord() {
    if (nextFree_ >= capacity_) {
        Reserve(static_cast<int64_t>(capacity_) + std::max(capacity_ / 2, 1));
    }
    const int32_t index = nextFree_++;
    blocks_[static_cast<uint32_t>(index) >> 16].emplace_back();
    return index;
}

// Forgets every record and makes record 0 afresh; the room stays.
void XmlDocument::ClearIndex() {
    for (std::vector<ElementRecord>& block : blocks_) {
        block.clear();
    }
    nextFree_ = 1;
    blocks_[0].emplace_back();
}

void XmlDocument::LinkLastChild(int32_t parent, int32_t index) {
    ElementRecord& p = Rec(parent);
    ElementRecord& r = Rec(index);
    r.parent = parent;
    if (p.firstChild == 0) {
        p.firstChild = index;
        r.flags |= ElementRecord::kFirstChild;
        r.previous = index;
    } else {
        ElementRecord& first = Rec(p.firstChild);
        const int32_t last = first.previous;
        Rec(last).next = index;
        r.previous = last;
        first.previous = index;
    }
}

bool XmlDocument::SetText(std::string_view text) {
    attributes_.element = -1;
    result_.clear();
    parentPos_ = 0;
    currentPos_ = 0;
    childPos_ = 0;
    nodeKind_ = 0;

    size_t length = text.size();
    if (length != 0) {
        const void* zero = std::memchr(text.data(), 0, length);
        if (zero != nullptr) {
            length = static_cast<size_t>(static_cast<const char*>(zero) - text.data());
        }
    }
    // Offsets in the index are 32-bit; a longer text cannot be indexed.
    if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        text_.clear();
        Reserve(8);
        ClearIndex();
        Rec(0).flags = ElementRecord::kDocIllFormed;
        AddResult(result_, "text_too_long");
        return false;
    }
    text_.assign(text.data(), length);
    Reserve(static_cast<int64_t>(length / 64) + 8);
    ClearIndex();
    if (length != 0) {
        Index();
    }
    return IsWellFormed();
}

void XmlDocument::Index() {
    const char* const base = text_.data();
    const char* const end = base + text_.size();
    OpenStack open;
    Node node;
    for (const char* p = base; p < end; p = node.end) {
        if (*p != '<') {
            // Text and whitespace make no records: on to the next tag.
            p = FindByte(p, end, '<');
            if (p == end) {
                break;
            }
        }
        if (p + 1 < end && (Is(p[1], kNameStart) || p[1] == '/')) {
            ScanTag(p, end, node);
        } else {
            ScanNode(p, end, node);
        }
        const auto offset = static_cast<int32_t>(node.start - base);
        const auto length = static_cast<int32_t>(node.end - node.start);
        switch (node.kind) {
            case NodeKind::Element: {
                const int32_t index = NewRecord();
                LinkLastChild(open.Innermost(), index);
                ElementRecord& r = Rec(index);
                r.start = offset;
                r.length = length;
                r.tagLengths = static_cast<uint32_t>(length);
                // The level has 16 bits; deeper nesting saturates rather
                // than spilling into the flag bits.
                r.flags |= static_cast<uint32_t>(std::min<size_t>(open.Size(), ElementRecord::kLevelMask));
                if ((node.flags & kEmptyTag) == 0) {
                    open.Push(index, std::string_view(node.name, node.nameLength));
                }
                break;
            }
            case NodeKind::EndTag: {
                const std::string_view name(node.name, node.nameLength);
                const size_t i = open.Find(name);
                if (i == 0) {
                    Rec(0).flags |= ElementRecord::kDocIllFormed;
                    Rec(open.Innermost()).flags |= ElementRecord::kHasError;
                    AddResult(result_, "lone_end_tag", "tagname", name, offset);
                    break;
                }
                if (i < open.Size()) {
                    CloseUnended(open, i, offset + 1);
                }
                ElementRecord& r = Rec(open.Innermost());
                r.length = offset + length - r.start;
                r.tagLengths |= static_cast<uint32_t>(length) << 22;
                open.Pop();
                break;
            }
            case NodeKind::Error:
                Rec(0).flags |= ElementRecord::kDocIllFormed;
                Rec(open.Innermost()).flags |= ElementRecord::kHasError;
                AppendRecord(result_, node.errorId, node.errorType.empty() ? "" : "type",
                             node.errorType, offset, -1);
                break;
            default:
                break;
        }
    }
    const auto textLength = static_cast<int32_t>(text_.size());
    if (!open.Empty()) {
        CloseUnended(open, 0, textLength);
    }
    ElementRecord& doc = Rec(0);
    doc.length = textLength;
    if (doc.firstChild == 0) {
        AddResult(result_, "no_root_element");
    } else if (Rec(doc.firstChild).next != 0) {
        AddResult(result_, "root_has_sibling");
    }
}

// Closes open[from..] as never ended, innermost first. Each one's children
// follow it as siblings. Their parent links are fixed in one walk at the end:
// they all land under the same parent (open[from - 1] or the document), which
// is never itself closed as unended afterwards, so every record moves at most
// once and a long chain of unended elements stays linear.
void XmlDocument::CloseUnended(OpenStack& open, size_t from, int32_t offset2) {
    const int32_t target = from == 0 ? 0 : open.IndexAt(from - 1);
    bool hadError = false;
    for (size_t i = open.Size(); i-- > from;) {
        const int32_t index = open.IndexAt(i);
        ElementRecord& r = Rec(index);
        r.length = r.StartTagLength();
        r.tagLengths &= ElementRecord::kMaxStartTagLength;
        r.flags |= ElementRecord::kNotEnded;
        if ((r.flags & ElementRecord::kHasError) != 0) {
            hadError = true;
            r.flags &= ~ElementRecord::kHasError;
        }
        if (r.firstChild != 0) {
            // It is its parent's last child: splice its children in after it.
            const int32_t first = r.firstChild;
            const int32_t last = Rec(first).previous;
            ElementRecord& parent = Rec(i == 0 ? 0 : open.IndexAt(i - 1));
            Rec(parent.firstChild).previous = last;
            r.next = first;
            r.firstChild = 0;
            Rec(first).previous = index;
        }
        AddResult(result_, "unended_start_tag", "tagname", open.NameAt(i), r.start, offset2);
    }
    Rec(0).flags |= ElementRecord::kDocIllFormed;
    if (hadError) {
        Rec(target).flags |= ElementRecord::kHasError;
    }
    for (int32_t n = Rec(open.IndexAt(from)).next; n != 0; n = Rec(n).next) {
        ElementRecord& moved = Rec(n);
        moved.parent = target;
        moved.flags &= ~ElementRecord::kFirstChild;
    }
    open.Truncate(from);
}

bool XmlDocument::IsWellFormed() const {
    const ElementRecord& doc = Rec(0);
    if ((doc.flags & ElementRecord::kDocIllFormed) != 0) {
        return false;
    }
    return doc.firstChild != 0 && Rec(doc.firstChild).next == 0;
}

const ElementRecord& XmlDocument::Element(int32_t index) const {
    return (index > 0 && index < nextFree_) ? Rec(index) : Rec(0);
}

std::string_view XmlDocument::TagNameOf(int32_t index) const {
    const ElementRecord& r = Rec(index);
    const char* p = text_.data() + r.start + 1;
    const char* const tagEnd = text_.data() + r.start + r.StartTagLength();
    while (p < tagEnd && Is(*p, kSpace)) {
        ++p;
    }
    if (p >= tagEnd) {
        return {};
    }
    const char* q = p + 1;
    while (q < tagEnd && !Is(*q, kTagNameStop)) {
        ++q;
    }
    return {p, static_cast<size_t>(q - p)};
}

std::string_view XmlDocument::CurrentTagName() const {
    return currentPos_ == 0 ? std::string_view() : TagNameOf(currentPos_);
}

bool XmlDocument::FindElement(std::string_view name) {
    if (!IsSearchableName(name)) {
        return false;
    }
    int32_t candidate = currentPos_ != 0 ? Rec(currentPos_).next : Rec(parentPos_).firstChild;
    for (; candidate != 0; candidate = Rec(candidate).next) {
        if (name.empty() || NameMatches(TagNameOf(candidate), name)) {
            currentPos_ = candidate;
            childPos_ = 0;
            nodeKind_ = 1;
            return true;
        }
    }
    return false;
}

bool XmlDocument::IntoElement() {
    if (currentPos_ == 0 || nodeKind_ != 1) {
        return false;
    }
    parentPos_ = currentPos_;
    currentPos_ = childPos_;
    childPos_ = 0;
    nodeKind_ = currentPos_ != 0 ? 1 : 0;
    return true;
}

bool XmlDocument::OutOfElement() {
    if (parentPos_ == 0) {
        return false;
    }
    childPos_ = currentPos_;
    currentPos_ = parentPos_;
    parentPos_ = Rec(currentPos_).parent;
    nodeKind_ = 1;
    return true;
}

void XmlDocument::ResetPosition() {
    currentPos_ = 0;
    childPos_ = 0;
    nodeKind_ = 0;
}


bool XmlDocument::ContentRange(const char*& begin, const char*& end) const {
    if (currentPos_ == 0) {
        return false;
    }
    const ElementRecord& r = Rec(currentPos_);
    if (r.StartTagLength() == r.length || r.firstChild != 0) {
        return false;
    }
    begin = text_.data() + r.start + r.StartTagLength();
    end = text_.data() + r.start + r.length - r.EndTagLength();
    return true;
}

std::string XmlDocument::GetData() const {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!ContentRange(begin, end)) {
        return {};
    }
    const auto size = static_cast<size_t>(end - begin);
    if (std::memchr(begin, '<', size) == nullptr) {
        return Decoded(std::string_view(begin, size));
    }
    std::string out;
    AppendMixedContent(out, begin, end);
    return out;
}

std::string_view XmlDocument::DataView(std::string& scratch) const {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!ContentRange(begin, end)) {
        return {};
    }
    const std::string_view content(begin, static_cast<size_t>(end - begin));
    if (std::memchr(begin, '<', content.size()) == nullptr) {
        if (!HasReference(content)) {
            return content;
        }
        scratch.clear();
        DecodeInto(scratch, content);
        return scratch;
    }
    scratch.clear();
    AppendMixedContent(scratch, begin, end);
    return scratch;
}

void XmlDocument::AddResult(std::string& result, std::string_view id, std::string_view attrName,
                            std::string_view attrValue, int32_t offset, int32_t offset2) {
    if (result.size() > 999) {
        return;
    }
    AppendRecord(result, id, attrName, attrValue, offset, offset2);
}

}  // namespace wayfarer
