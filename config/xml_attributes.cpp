// The current element's attributes: its start tag read into a list once,
// and the public calls that look names up in that list.
#include <string>
#include <string_view>
#include <vector>

#include "config/xml_document.h"
#include "config/xml_internal.h"

namespace wayfarer {

using namespace xml_internal;

namespace {

// Attribute tokens of a start tag. A quoted token runs to the same quote or
// to the end of the tag; an unquoted one after "=" to a space or ">", any
// other to a space, "/", "=", ">" or "?" (a token starting with one of those
// is that byte alone). Every start tag in the index ends with ">", which
// stops all the unquoted loops below, so they need no end check when they
// start inside the tag; only a quoted token can run to its end.
inline const char* SkipSpacesInTag(const char* p) {
    while (Is(*p, kSpace)) {
        ++p;
    }
    return p;
}

inline const char* UnquotedEndInTag(const char* p, uint8_t stop) {
    // Unrolled as FindClass; each byte is read only after the one before it
    // was found not to stop, so the reads never pass the ">".
    for (;; p += 4) {
        if (Is(p[0], stop)) {
            return p;
        }
        if (Is(p[1], stop)) {
            return p + 1;
        }
        if (Is(p[2], stop)) {
            return p + 2;
        }
        if (Is(p[3], stop)) {
            return p + 3;
        }
    }
}

inline bool IsQuote(char c) { return c == '"' || c == '\''; }

// A token starting with one of these ends the attribute list.
inline bool EndsAttributes(char c) { return c == '/' || c == '>' || c == '?'; }

// The quoted token whose quote is at `p`: its content, with `p` moved past
// the closing quote (or to `end`). `plain` tells that the content holds no
// "&", so it needs no decoding.
inline std::string_view QuotedToken(const char*& p, const char* end, bool& plain) {
    const char quote = *p;
    const char* const begin = p + 1;
    const char* q = begin;
    const Word quotes = kOnes * static_cast<unsigned char>(quote);
    const Word amps = kOnes * static_cast<unsigned char>('&');
    Word amp = 0;
    while (end - q >= kWordSize) {
        const Word w = LoadWord(q);
        const Word hits = HasByte(w, quotes);
        if (hits != 0) {
            if constexpr (kLittleEndian) {
                // Marks for "&" are exact below the first quote.
                plain = (amp | (HasByte(w, amps) & BelowFirstHit(hits))) == 0;
                q += FirstHitOffset(hits);
                p = q + 1;
                return {begin, static_cast<size_t>(q - begin)};
            } else {
                break;
            }
        }
        amp |= HasByte(w, amps);
        q += kWordSize;
    }
    bool seen = amp != 0;
    while (q < end && *q != quote) {
        seen = seen || *q == '&';
        ++q;
    }
    plain = !seen;
    p = q < end ? q + 1 : end;
    return {begin, static_cast<size_t>(q - begin)};
}

inline void SkipQuoted(const char*& p, const char* end) {
    bool plain = false;
    QuotedToken(p, end, plain);
}

// Skips the tag name, the first token of a start tag; `p` is just after
// the tag's "<".
const char* SkipTagName(const char* p, const char* end) {
    p = SkipSpacesInTag(p);
    if (IsQuote(*p)) {
        SkipQuoted(p, end);
        return p;
    }
    return Is(*p, kAttrTokenStop) ? p + 1 : UnquotedEndInTag(p + 1, kAttrTokenStop);
}

// Reads the attribute that follows `p` in a start tag and moves `p` past it;
// false at the end of the list. A name without "=" is its own value; a name
// whose "=" is followed by the end of the list has an empty value (and the
// list ends with it). Quoted tokens and values that follow no name belong to
// no attribute and are skipped. `plain` is true when the value is known to
// hold no "&".
inline bool NextAttribute(const char*& p, const char* end, std::string_view& name, std::string_view& value,
                          bool& plain) {
    for (;;) {
        if (p >= end) {
            return false;
        }
        p = SkipSpacesInTag(p);
        if (EndsAttributes(*p)) {
            return false;
        }
        if (IsQuote(*p)) {
            SkipQuoted(p, end);
            continue;
        }
        if (*p == '=') {
            p = SkipSpacesInTag(p + 1);
            if (EndsAttributes(*p)) {
                return false;
            }
            if (IsQuote(*p)) {
                SkipQuoted(p, end);
            } else {
                p = UnquotedEndInTag(p + 1, kValueStop);
            }
            continue;
        }
        const char* const nameBegin = p;
        p = UnquotedEndInTag(p + 1, kAttrTokenStop);
        name = std::string_view(nameBegin, static_cast<size_t>(p - nameBegin));
        plain = false;
        const char* q = SkipSpacesInTag(p);
        if (*q != '=') {
            value = name;
            return true;
        }
        q = SkipSpacesInTag(q + 1);
        if (EndsAttributes(*q)) {
            value = name.substr(0, 0);
            p = end;
            return true;
        }
        if (IsQuote(*q)) {
            value = QuotedToken(q, end, plain);
            p = q;
        } else {
            p = UnquotedEndInTag(q + 1, kValueStop);
            value = std::string_view(q, static_cast<size_t>(p - q));
        }
        return true;
    }
}

}  // namespace

// Tokens are read only within the start tag: a stray quote must not carry
// the search into the element's content or into later elements.
const XmlDocument::AttributeCache& XmlDocument::Attributes() const {
    AttributeCache& cache = attributes_;
    if (cache.element == currentPos_) {
        return cache;
    }
    cache.element = currentPos_;
    cache.entries.clear();
    if (currentPos_ == 0) {
        return cache;
    }
    if (cache.entries.capacity() == 0) {
        cache.entries.reserve(16);  // once per document: more are rare
    }
    const ElementRecord& r = Rec(currentPos_);
    const char* const end = text_.data() + r.start + r.StartTagLength();
    const char* p = SkipTagName(text_.data() + r.start + 1, end);
    std::string_view name;
    for (;;) {
        // Read straight into its slot: an entry made aside and copied in was
        // read back as a whole while its parts were still being written, a
        // stall that cost a good part of the reading.
        AttributeCache::Entry& entry = cache.entries.emplace_back();
        if (!NextAttribute(p, end, name, entry.value, entry.plain)) {
            cache.entries.pop_back();
            return cache;
        }
        // A name is never empty and, like its start tag, shorter than 2^22.
        entry.key = static_cast<uint32_t>(name.size()) << 8 | static_cast<unsigned char>(name[0]);
        entry.name = name.data();
    }
}

const XmlDocument::AttributeCache::Entry* XmlDocument::FindAttribute(std::string_view name) const {
    if (name.empty()) {
        return nullptr;
    }
    const auto first = static_cast<unsigned char>(name[0]);
    for (const AttributeCache::Entry& entry : Attributes().entries) {
        if ((entry.key & 0xFF) == first && NameMatchesAfterFirst(entry.name, entry.key >> 8, name)) {
            return &entry;
        }
    }
    return nullptr;
}

std::string_view XmlDocument::ValueView(const AttributeCache::Entry& entry, std::string& scratch) {
    if (entry.plain) {
        return entry.value;
    }
    scratch.clear();
    DecodeInto(scratch, entry.value);
    return scratch;
}

std::string XmlDocument::GetAttribute(std::string_view name) const {
    const AttributeCache::Entry* entry = FindAttribute(name);
    if (entry == nullptr) {
        return {};
    }
    return entry->plain ? std::string(entry->value) : Decoded(entry->value);
}

std::string_view XmlDocument::AttributeView(std::string_view name, std::string& scratch) const {
    const AttributeCache::Entry* entry = FindAttribute(name);
    return entry == nullptr ? std::string_view() : ValueView(*entry, scratch);
}

size_t XmlDocument::AttributeCount() const { return Attributes().entries.size(); }

std::string_view XmlDocument::AttributeNameAt(size_t i) const {
    const std::vector<AttributeCache::Entry>& entries = Attributes().entries;
    return i < entries.size() ? std::string_view(entries[i].name, entries[i].key >> 8) : std::string_view();
}

std::string_view XmlDocument::AttributeViewAt(size_t i, std::string& scratch) const {
    const std::vector<AttributeCache::Entry>& entries = Attributes().entries;
    return i < entries.size() ? ValueView(entries[i], scratch) : std::string_view();
}

}  // namespace wayfarer
