// A small, tolerant XML reader over one in-memory UTF-8 text.
//
// SetText indexes the whole text in one pass; navigation then moves a cursor
// over that index, and attributes and text are decoded only when asked for.
// Problems found while indexing never stop the scan: each becomes a record in
// GetResult(), and IsWellFormed() gives the verdict. Portable; no exceptions
// leave this class (allocation failure aside).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wayfarer {

// One element of the index. Record 0 stands for the document itself.
struct ElementRecord {
    int32_t start = 0;        // offset of the element's "<"
    int32_t length = 0;       // "<" to the end of its end tag (or start tag)
    uint32_t tagLengths = 0;  // start tag length in bits 0-21, end tag length in bits 22-31
    uint32_t flags = 0;       // nesting level in bits 0-15, plus the flags below
    int32_t parent = 0;
    int32_t firstChild = 0;
    int32_t next = 0;
    int32_t previous = 0;  // for a first child: the last child

    static constexpr uint32_t kLevelMask = 0xFFFF;
    static constexpr uint32_t kFirstChild = 0x80000;
    static constexpr uint32_t kNotEnded = 0x100000;
    static constexpr uint32_t kHasError = 0x200000;
    static constexpr uint32_t kDocIllFormed = 0x800000;

    static constexpr uint32_t kMaxStartTagLength = (1u << 22) - 1;  // 4,194,303
    static constexpr uint32_t kMaxEndTagLength = (1u << 10) - 1;    // 1023

    int32_t StartTagLength() const { return static_cast<int32_t>(tagLengths & kMaxStartTagLength); }
    int32_t EndTagLength() const { return static_cast<int32_t>(tagLengths >> 22); }
    int32_t Level() const { return static_cast<int32_t>(flags & kLevelMask); }
};

// What the node scanner found at a position.
enum class NodeKind : int32_t {
    EndTag = 0,
    Element = 1,
    Text = 2,
    Whitespace = 4,
    CData = 8,
    ProcessingInstruction = 16,
    Comment = 32,
    DocumentType = 64,
    Error = -1,
    EndOfText = -2,
};

class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Stores a copy of the text up to its first zero byte, clears the result,
    // indexes the text and resets the cursor. Returns IsWellFormed().
    // A start tag longer than 4,194,303 bytes or an end tag longer than 1023
    // does not fit the index; it becomes a syntax error ("tag_too_long").
    bool SetText(std::string_view text);
    bool IsWellFormed() const;
    const std::string& GetResult() const { return result_; }

    // Moves to the next sibling element whose tag name is `name`; an empty
    // name matches any element. Bracketed suffixes ("entry[2]") are accepted
    // and ignored; a leading "/", an unbalanced or nested bracket never
    // matches. On failure the cursor stays where it was.
    bool FindElement(std::string_view name = {});
    bool IntoElement();
    bool OutOfElement();
    void ResetPosition();

    // Decoded value of attribute `name` of the current element, read from its
    // start tag only; empty when there is no current element, no such
    // attribute, or `name` is empty. An attribute without "=" has its own
    // name as value. The start tag is read once per element and kept, so
    // even this const call must not run concurrently with another on the
    // same document.
    std::string GetAttribute(std::string_view name) const;
    // Decoded text content of the current element; empty for an element
    // with child elements, an empty-element tag or one never ended.
    std::string GetData() const;

    // The same values without a copy: a value that needs no decoding is a
    // view of the text; one that does is decoded into `scratch`, and the
    // view is of that. A view lasts until the next SetText, or the next
    // use of the same scratch.
    std::string_view AttributeView(std::string_view name, std::string& scratch) const;
    std::string_view DataView(std::string& scratch) const;

    // The current element's attributes in the order of its start tag, as
    // GetAttribute reads them (a name without "=" is its own value, and a
    // name written twice is there twice): their number, and the name and
    // value of each. Out of range: empty.
    size_t AttributeCount() const;
    std::string_view AttributeNameAt(size_t i) const;
    std::string_view AttributeViewAt(size_t i, std::string& scratch) const;

    // Character and entity references decoded; anything unknown stays literal.
    static std::string DecodeText(std::string_view text);
    // The five markup characters escaped as entity references.
    static std::string EncodeText(std::string_view text);

    // Appends one result record "<id [attrName="..."] [offset=".."] [offset2=".."]/>"
    // to `result`, unless `result` already holds more than 999 bytes.
    // Negative offsets are left out.
    static void AddResult(std::string& result, std::string_view id,
                          std::string_view attrName = {}, std::string_view attrValue = {},
                          int32_t offset = -1, int32_t offset2 = -1);

    // Cursor and index, for callers that need positions (and for tests).
    int32_t ParentPos() const { return parentPos_; }
    int32_t CurrentPos() const { return currentPos_; }
    int32_t ChildPos() const { return childPos_; }
    int32_t CursorNodeKind() const { return nodeKind_; }
    // Number of records handed out, record 0 included (1 for an empty text).
    int32_t ElementCount() const { return nextFree_; }
    // Record `index`; an index outside 0..ElementCount()-1 gives record 0.
    const ElementRecord& Element(int32_t index) const;
    // The text of the current element's tag name; empty without one.
    std::string_view CurrentTagName() const;

private:
    class OpenStack;

    std::string text_;  // the text up to its first zero byte
    std::string result_;
    int32_t parentPos_ = 0;
    int32_t currentPos_ = 0;
    int32_t childPos_ = 0;
    int32_t nextFree_ = 1;
    int32_t nodeKind_ = 0;
    // The element index: blocks of 65536 records behind a table of blocks, so
    // a large document never needs one huge allocation. Every block but the
    // last has room for 65536; records fill them in index order.
    std::vector<std::vector<ElementRecord>> blocks_;
    int32_t capacity_ = 0;

    // The current element's attributes, read from its start tag once:
    // callers ask for several of each element, and reading the tag again
    // for every name dominated their cost. Keyed by element index (0 for
    // none, -1 for nothing read yet), valid until SetText.
    struct AttributeCache {
        struct Entry {
            // The name's length << 8 | its first byte, which rejects most
            // names without reading the text.
            uint32_t key = 0;
            bool plain = false;  // the value holds no "&" and needs no decoding
            const char* name = nullptr;
            std::string_view value;
        };
        int32_t element = -1;
        std::vector<Entry> entries;
    };
    mutable AttributeCache attributes_;

    ElementRecord& Rec(int32_t index) {
        const auto i = static_cast<uint32_t>(index);
        return blocks_[i >> 16][i & 0xFFFF];
    }
    const ElementRecord& Rec(int32_t index) const {
        const auto i = static_cast<uint32_t>(index);
        return blocks_[i >> 16][i & 0xFFFF];
    }
    void Reserve(int64_t capacity);
    int32_t NewRecord();
    void ClearIndex();
    void Index();
    void LinkLastChild(int32_t parent, int32_t index);
    void CloseUnended(OpenStack& open, size_t from, int32_t offset2);
    std::string_view TagNameOf(int32_t index) const;
    const AttributeCache& Attributes() const;
    const AttributeCache::Entry* FindAttribute(std::string_view name) const;
    static std::string_view ValueView(const AttributeCache::Entry& entry, std::string& scratch);
    // The current element's content between its tags; false when it has
    // none to give (no element, children, or no end tag).
    bool ContentRange(const char*& begin, const char*& end) const;
};

}  // namespace wayfarer
