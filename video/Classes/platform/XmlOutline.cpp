#include "platform/XmlOutline.h"

#include <strings.h>
#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace {

// TinyXML's letters: ASCII letters, and every byte from 127 up.
bool IsNameStart(unsigned char c) { return c < 127 ? std::isalpha(c) || c == '_' : true; }
bool IsNameChar(unsigned char c) {
    return c < 127 ? std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':' : true;
}
// TinyXML's white space: isspace() in the C locale.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool IsQuote(char c) { return c == '"' || c == '\''; }

// The bytes TinyXML steps over at once from a lead byte, when it reads the text as UTF-8.
int Utf8Length(unsigned char c) {
    if (c >= 0xc2 && c <= 0xdf) return 2;
    if (c >= 0xe0 && c <= 0xef) return 3;
    if (c >= 0xf0 && c <= 0xf4) return 4;
    return 1;
}

// Length of the XML reference starting at text[at] ('&'), or 0 when none starts there.
size_t ReferenceLength(const std::string& text, size_t at) {
    static const char* const kNamed[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    for (const char* named : kNamed)
        if (text.compare(at, std::strlen(named), named) == 0) return std::strlen(named);
    size_t p = at + 1;
    if (p >= text.size() || text[p] != '#') return 0;
    ++p;
    const bool hex = p < text.size() && text[p] == 'x';
    if (hex) ++p;
    const size_t digits = p;
    // Short enough to stay a Unicode code point.
    const size_t most = hex ? 6 : 7;
    while (p < text.size() && p - digits < most &&
           (hex ? std::isxdigit(static_cast<unsigned char>(text[p]))
                : std::isdigit(static_cast<unsigned char>(text[p]))))
        ++p;
    if (p == digits || p >= text.size() || text[p] != ';') return 0;
    return p + 1 - at;
}

// The character a reference stands for, as TinyXML gives it outside UTF-8.
char ReferenceValue(const std::string& reference) {
    static const char kNamedValues[] = "&<>\"'";
    static const char* const kNamed[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    for (int i = 0; i < 5; ++i)
        if (reference == kNamed[i]) return kNamedValues[i];
    const bool hex = reference[2] == 'x';
    const std::string digits = reference.substr(hex ? 3 : 2, reference.size() - (hex ? 4 : 3));
    return static_cast<char>(std::stoul(digits, nullptr, hex ? 16 : 10));
}

bool EqualIgnoringCase(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
}

}  // namespace

XmlOutline::XmlOutline(const std::string& text, int maxNesting, Reading reading)
    : maxNesting_(maxNesting), reading_(reading) {
    Normalize(text);
    prepared_.reserve(norm_.size() + norm_.size() / 16);
    Scan();
}

void XmlOutline::Normalize(const std::string& text) {
    // TinyXML reads a C string: a NUL ends the text it sees.
    const size_t end = std::min(text.find('\0'), text.size());
    norm_.reserve(end);
    for (size_t i = 0; i < end; ++i) {
        const char c = text[i];
        if (c != '\r') {
            norm_.push_back(c);
        } else if (i + 1 < end && text[i + 1] == '\n') {
            dropped_.push_back(norm_.size());
        } else {
            norm_.push_back('\n');
        }
    }
}

size_t XmlOutline::Original(size_t normOffset) const {
    // A '\n' that stands for "\r\n" maps to the '\r': where the pair starts.
    return normOffset +
           static_cast<size_t>(std::lower_bound(dropped_.begin(), dropped_.end(), normOffset) -
                               dropped_.begin());
}

int XmlOutline::RowAt(size_t offset) {
    // Offsets asked for only grow, so the count goes on from the last one.
    for (; rowOffset_ < offset && rowOffset_ < norm_.size(); ++rowOffset_)
        if (norm_[rowOffset_] == '\n') ++row_;
    return row_;
}

size_t XmlOutline::SkipBlanks(size_t p) const {
    while (At(p)) {
        // Read as UTF-8, TinyXML also passes over byte order marks and two non-characters.
        if (Utf8() && At(p) == '\xef' &&
            ((At(p + 1) == '\xbb' && At(p + 2) == '\xbf') ||
             (At(p + 1) == '\xbf' && (At(p + 2) == '\xbe' || At(p + 2) == '\xbf')))) {
            p += 3;
            continue;
        }
        if (!IsBlank(At(p))) break;
        ++p;
    }
    return p;
}

bool XmlOutline::StartsWith(size_t p, const char* what, bool ignoreCase) const {
    for (; *what; ++what, ++p) {
        const char c = At(p);
        if (c == '\0' || (ignoreCase ? !EqualIgnoringCase(c, *what) : c != *what)) return false;
    }
    return true;
}

void XmlOutline::Flush(size_t to) {
    to = std::min(to, norm_.size());
    if (to <= emitted_) return;
    if (!blanking_) {
        prepared_.append(norm_, emitted_, to - emitted_);
    } else {
        for (size_t i = emitted_; i < to; ++i) prepared_.push_back(norm_[i] == '\n' ? '\n' : ' ');
    }
    emitted_ = to;
}

void XmlOutline::AddStamp(size_t at, int element) {
    if (blanking_) return;
    Flush(at);
    stamps_.push_back({prepared_.size(), Utf8(), element});
}

void XmlOutline::StopHere() {
    // TinyXML reads no further than the markup it stopped in: nothing after it reaches the
    // parser, should it read on after all. That markup stays, for the parser's error line.
    Flush(p_ < norm_.size() ? std::min(norm_.find('<', p_ + 1), norm_.size()) : p_);
    blanking_ = true;
    Flush(norm_.size());
}

void XmlOutline::Scan() {
    if (reading_ == Reading::kAsUtf8 || StartsWith(0, "\xef\xbb\xbf")) encoding_ = Encoding::kUtf8;
    for (;;) {
        p_ = SkipBlanks(p_);
        if (open_.empty()) {
            // The document's own level: nodes until something that is none.
            if (!At(p_)) break;
            bool declaration = false;
            if (At(p_) != '<' || !Node(declaration)) {
                StopHere();
                break;
            }
            if (declaration && encoding_ == Encoding::kUnknown) {
                // The first declaration decides how the rest is read, as its C string says.
                const char* named = declaredEncoding_.c_str();
                encoding_ = *named == '\0' || strncasecmp(named, "UTF-8", 5) == 0 ||
                                    strncasecmp(named, "UTF8", 4) == 0
                                ? Encoding::kUtf8
                                : Encoding::kLegacy;
            }
            continue;
        }
        // Inside an element: text, its end tag or another node; the text may not end here.
        bool declaration = false;
        if (!At(p_)) {
            StopHere();
            break;
        }
        if (At(p_) != '<') {
            Text();
            continue;
        }
        if (StartsWith(p_, "</")) {
            // The open element's end tag: "</name", blanks, '>'.
            const std::string& endTag = open_.back().endTag;
            if (StartsWith(p_, endTag.c_str())) p_ = SkipBlanks(p_ + endTag.size());
            if (At(p_) != '>') {
                StopHere();
                break;
            }
            ++p_;
            open_.pop_back();
            if (blanking_ && open_.size() <= 1) {
                Flush(p_);
                blanking_ = false;
            }
            continue;
        }
        if (!Node(declaration)) {
            StopHere();
            break;
        }
    }
    Flush(norm_.size());
    WalkStamps();
}

bool XmlOutline::Node(bool& declaration) {
    if (StartsWith(p_, "<?xml", true)) {
        declaration = true;
        return Declaration();
    }
    if (StartsWith(p_, "<!--")) return Through("-->", p_ + 4);
    if (StartsWith(p_, "<![CDATA[")) return Through("]]>", p_ + 9);
    if (StartsWith(p_, "<!DOCTYPE")) return Doctype();
    if (!StartsWith(p_, "<!") && IsNameStart(static_cast<unsigned char>(At(p_ + 1))))
        return StartTag();
    // An unknown node: a processing instruction or other markup, kept up to its first '>'.
    return Through(">", p_ + 1);
}

bool XmlOutline::Through(const char* end, size_t from) {
    AddStamp(p_);
    const size_t at = norm_.find(end, std::min(from, norm_.size()));
    if (at == std::string::npos) {
        p_ = norm_.size();
        return false;
    }
    p_ = at + std::strlen(end);
    return true;
}

bool XmlOutline::Doctype() {
    const size_t start = p_;
    size_t p = start + 9;
    bool subset = false;
    char quote = 0;
    for (; p < norm_.size(); ++p) {
        const char c = norm_[p];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (IsQuote(c)) {
            quote = c;
        } else if (c == '[') {
            subset = true;
            break;
        } else if (c == '>') {
            break;
        }
    }
    // Without a subset TinyXML keeps it as an unknown node up to its first '>'.
    if (!subset) return Through(">", start);
    // The internal subset: declarations, quoted values and comments up to its ']'.
    for (++p; p < norm_.size() && norm_[p] != ']'; ++p) {
        const char c = norm_[p];
        if (IsQuote(c)) {
            const size_t close = norm_.find(c, p + 1);
            p = close == std::string::npos ? norm_.size() - 1 : close;
        } else if (norm_.compare(p, 4, "<!--") == 0) {
            const size_t close = norm_.find("-->", p + 4);
            p = close == std::string::npos ? norm_.size() - 1 : close + 2;
        }
    }
    const size_t end = p < norm_.size() ? norm_.find('>', p) : std::string::npos;
    p_ = end == std::string::npos ? norm_.size() : end + 1;
    if (!blanking_) notes_.push_back({NoteKind::kInternalSubset, RowAt(start)});
    Flush(start);
    const bool was = blanking_;
    blanking_ = true;
    Flush(p_);
    blanking_ = was;
    return true;
}

void XmlOutline::Char(std::string* decoded) {
    const unsigned char c = static_cast<unsigned char>(At(p_));
    const int length = Utf8() ? Utf8Length(c) : 1;
    if (length > 1) {
        // TinyXML takes the lead byte's whole sequence, whatever its bytes are.
        if (decoded) decoded->append(norm_, p_, length);
        p_ += length;
        return;
    }
    if (c == '&') {
        const size_t reference = ReferenceLength(norm_, p_);
        if (reference != 0) {
            if (decoded) decoded->push_back(ReferenceValue(norm_.substr(p_, reference)));
            p_ += reference;
            return;
        }
        // TinyXML would drop an '&' that starts no reference.
        if (!blanking_) {
            Flush(p_);
            prepared_ += "&amp;";
            emitted_ = p_ + 1;
        }
    }
    if (decoded) decoded->push_back(static_cast<char>(c));
    ++p_;
}

size_t XmlOutline::QuotedValue(char quote, std::string* decoded) {
    while (At(p_) && At(p_) != quote) Char(decoded);
    const size_t end = p_;
    ++p_;  // TinyXML steps over the quote also when the text ended before it
    return end;
}

bool XmlOutline::AttributeName() {
    if (!IsNameStart(static_cast<unsigned char>(At(p_)))) return false;
    while (IsNameChar(static_cast<unsigned char>(At(p_)))) ++p_;
    return At(p_) != '\0';
}

bool XmlOutline::Declaration() {
    AddStamp(p_);
    p_ += 5;
    std::string named;
    while (At(p_)) {
        if (At(p_) == '>') {
            ++p_;
            declaredEncoding_ = named;
            return true;
        }
        p_ = SkipBlanks(p_);
        const bool isEncoding = StartsWith(p_, "encoding", true);
        if (!StartsWith(p_, "version", true) && !isEncoding &&
            !StartsWith(p_, "standalone", true)) {
            // Anything else is passed over up to a blank or '>', quotes and all.
            while (At(p_) && At(p_) != '>' && !IsBlank(At(p_))) ++p_;
            continue;
        }
        // These three are read as attributes: a quoted value may hold a '>'.
        AddStamp(p_);
        if (!AttributeName()) return false;
        p_ = SkipBlanks(p_);
        if (At(p_) != '=') return false;
        p_ = SkipBlanks(p_ + 1);
        std::string value;
        const char quote = At(p_);
        if (IsQuote(quote)) {
            ++p_;
            QuotedValue(quote, &value);
        } else {
            for (; At(p_) && !IsBlank(At(p_)) && At(p_) != '/' && At(p_) != '>'; ++p_) {
                if (IsQuote(At(p_))) return false;
                value.push_back(At(p_));
            }
            if (!At(p_)) return false;
        }
        if (isEncoding) named = value;
    }
    return false;
}

void XmlOutline::LeaveEntryOut(NoteKind why) {
    // The whole open entry goes, from its start tag on.
    notes_.push_back({why, entryRow_});
    prepared_.resize(entryPrepared_);
    elements_.resize(entryElements_);
    stamps_.resize(entryStamps_);
    emitted_ = entryText_;
    blanking_ = true;
    Flush(p_);
}

bool XmlOutline::StartTag() {
    const size_t start = p_;
    if (open_.size() == 1 && !blanking_) {
        Flush(start);
        entryText_ = start;
        entryPrepared_ = prepared_.size();
        entryElements_ = elements_.size();
        entryStamps_ = stamps_.size();
        entryRow_ = RowAt(start);
    }
    // TinyXML keeps the element also when it stops inside its tag.
    if (!blanking_) deepest_ = std::max(deepest_, static_cast<int>(open_.size()) + 1);
    Element element;
    element.row = RowAt(start);
    AddStamp(start, static_cast<int>(elements_.size()));
    p_ = SkipBlanks(start + 1);
    const size_t nameBegin = p_;
    if (!AttributeName()) return false;
    element.name = norm_.substr(nameBegin, p_ - nameBegin);
    element.nameEnd = Original(p_);
    std::set<std::string> attributes;
    bool crowded = false;
    for (;;) {
        p_ = SkipBlanks(p_);
        const char c = At(p_);
        if (c == '\0') return false;
        if (c == '/' || c == '>') {
            const bool empty = c == '/';
            if (empty && At(p_ + 1) != '>') return false;
            p_ += empty ? 2 : 1;
            if (!empty) open_.push_back({"</" + element.name});
            if (!blanking_) elements_.push_back(std::move(element));
            if (blanking_) return true;
            const int depth = static_cast<int>(open_.size()) + (empty ? 1 : 0);
            if (crowded && depth == 1) {
                // The root itself: nothing of the file reaches the parser.
                notes_.push_back({NoteKind::kCrowdedTag, RowAt(start)});
                elements_.clear();
                stamps_.clear();
                prepared_.clear();
                emitted_ = 0;
                blanking_ = true;
                Flush(norm_.size());
                return false;
            }
            if (crowded || (depth > maxNesting_ && depth > 1)) {
                LeaveEntryOut(crowded ? NoteKind::kCrowdedTag : NoteKind::kDeepEntry);
                // An empty entry ends with its own tag.
                if (empty && open_.size() == 1) blanking_ = false;
            }
            return true;
        }
        // An attribute: name, '=', then a quoted or bare value.
        AddStamp(p_);
        const size_t attributeBegin = p_;
        if (!AttributeName()) return false;
        const std::string attribute = norm_.substr(attributeBegin, p_ - attributeBegin);
        p_ = SkipBlanks(p_);
        if (At(p_) != '=') return false;
        p_ = SkipBlanks(p_ + 1);
        if (!At(p_)) return false;
        size_t valueBegin = p_, valueEnd = p_;
        const char quote = At(p_);
        if (IsQuote(quote)) {
            valueBegin = ++p_;
            valueEnd = QuotedValue(quote, nullptr);
        } else {
            // A bare value ends at a blank, '/' or '>'; a quote in it is an error.
            for (; At(p_) && !IsBlank(At(p_)) && At(p_) != '/' && At(p_) != '>'; ++p_)
                if (IsQuote(At(p_))) return false;
            valueEnd = p_;
        }
        if (!At(p_) || !attributes.insert(attribute).second) return false;
        // TinyXML looks each attribute up among the tag's others: a crowded tag costs it time
        // that grows with the square of the count (minutes within the size bound).
        if (attributes.size() > kMaxAttributes) crowded = true;
        if (attribute == "ID") {
            element.hasId = true;
            element.idBegin = Original(valueBegin);
            element.idEnd = Original(valueEnd);
        }
    }
}

void XmlOutline::Text() {
    AddStamp(p_);
    while (At(p_) && At(p_) != '<') {
        if (IsBlank(At(p_)))
            ++p_;
        else
            Char(nullptr);
    }
}

void XmlOutline::WalkStamps() {
    // TiXmlParsingData::Stamp: each position counted on from the last one, a tab to the next
    // multiple of four, a UTF-8 sequence one column (three of them none).
    const auto at = [&](size_t i) {
        return i < prepared_.size() ? static_cast<unsigned char>(prepared_[i]) : 0;
    };
    size_t stamped = 0;
    int stampedRow = 0, stampedColumn = 0;
    for (const Stamp& stamp : stamps_) {
        size_t s = stamped;
        int row = stampedRow, column = stampedColumn;
        bool ended = false;
        while (s < stamp.at && !ended) {
            const unsigned char c = at(s);
            if (c == 0) {
                ended = true;  // TinyXML keeps its last position
            } else if (c == '\n' || c == '\r') {
                ++row;
                column = 0;
                ++s;
                if (at(s) == (c == '\n' ? '\r' : '\n')) ++s;
            } else if (c == '\t') {
                ++s;
                column = (column / 4 + 1) * 4;
            } else if (c == 0xef && stamp.utf8) {
                if (at(s + 1) && at(s + 2)) {
                    const bool zeroWidth =
                        (at(s + 1) == 0xbb && at(s + 2) == 0xbf) ||
                        (at(s + 1) == 0xbf && (at(s + 2) == 0xbe || at(s + 2) == 0xbf));
                    s += 3;
                    if (!zeroWidth) ++column;
                } else {
                    ++s;
                    ++column;
                }
            } else {
                s += stamp.utf8 ? static_cast<size_t>(Utf8Length(c)) : 1;
                ++column;
            }
        }
        if (!ended) {
            stamped = s;
            stampedRow = row;
            stampedColumn = column;
        }
        // A tag TinyXML stopped in has a stamp but is no element.
        if (stamp.element >= 0 && static_cast<size_t>(stamp.element) < elements_.size()) {
            Element& e = elements_[static_cast<size_t>(stamp.element)];
            e.parsedRow = stampedRow + 1;
            e.parsedColumn = stampedColumn + 1;
        }
    }
}

void XmlOutline::Parse(TiXmlDocument& document) const {
    std::string text;
    text.reserve(prepared_.size() + 8);
    text = prepared_;
    text.append(8, '\0');
    document.Parse(text.c_str(), nullptr,
                   reading_ == Reading::kAsUtf8 ? TIXML_ENCODING_UTF8 : TIXML_DEFAULT_ENCODING);
}

std::vector<const TiXmlElement*> XmlOutline::ParsedElements(const TiXmlDocument& document) {
    std::vector<const TiXmlElement*> out;
    std::vector<const TiXmlNode*> stack;
    for (const TiXmlNode* n = document.LastChild(); n; n = n->PreviousSibling()) stack.push_back(n);
    while (!stack.empty()) {
        const TiXmlNode* node = stack.back();
        stack.pop_back();
        const TiXmlElement* element = node->ToElement();
        if (!element) continue;
        out.push_back(element);
        for (const TiXmlNode* n = element->LastChild(); n; n = n->PreviousSibling())
            stack.push_back(n);
    }
    return out;
}

bool XmlOutline::Follows(const std::vector<const TiXmlElement*>& parsed) const {
    if (parsed.size() != elements_.size()) return false;
    for (size_t i = 0; i < parsed.size(); ++i) {
        const Element& e = elements_[i];
        if (e.name != parsed[i]->Value() || e.parsedRow != parsed[i]->Row() ||
            e.parsedColumn != parsed[i]->Column() ||
            e.hasId != (parsed[i]->Attribute("ID") != nullptr))
            return false;
    }
    return true;
}
