#include "platform/XmlOutline.h"

#include <cctype>
#include <cstring>

namespace {

// TinyXML's letters: ASCII letters, and every byte from 127 up.
bool IsNameStart(unsigned char c) { return c < 127 ? std::isalpha(c) || c == '_' : true; }
bool IsNameChar(unsigned char c) {
    return c < 127 ? std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':' : true;
}
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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

}  // namespace

XmlOutline::XmlOutline(const std::string& text, int maxNesting)
    : text_(text), maxNesting_(maxNesting) {
    prepared_.reserve(text.size() + text.size() / 16);
    Scan();
}

size_t XmlOutline::Find(const char* what, size_t from) const {
    const size_t at = text_.find(what, from);
    return at == std::string::npos ? text_.size() : at;
}

int XmlOutline::RowAt(size_t offset) {
    // Offsets asked for only grow, so the count goes on from the last one.
    for (; rowOffset_ < offset && rowOffset_ < text_.size(); ++rowOffset_) {
        const char c = text_[rowOffset_];
        if (c == '\n' ||
            (c == '\r' && (rowOffset_ + 1 >= text_.size() || text_[rowOffset_ + 1] != '\n')))
            ++row_;
    }
    return row_;
}

void XmlOutline::Blank(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        const char c = text_[i];
        if (c == '\n' || (c == '\r' && (i + 1 >= text_.size() || text_[i + 1] != '\n')))
            prepared_.push_back('\n');
        else if (c != '\r')
            prepared_.push_back(' ');
    }
}

void XmlOutline::Put(size_t from, size_t to) {
    if (blanking_) return Blank(from, to);
    for (size_t i = from; i < to; ++i) {
        const char c = text_[i];
        if (c != '\r')
            prepared_.push_back(c);
        else if (i + 1 >= text_.size() || text_[i + 1] != '\n')
            prepared_.push_back('\n');
    }
}

void XmlOutline::PutText(size_t from, size_t to) {
    if (blanking_) return Blank(from, to);
    size_t run = from;
    for (size_t i = from; i < to; ++i) {
        if (text_[i] != '&') continue;
        const size_t length = ReferenceLength(text_, i);
        if (length != 0) {
            i += length - 1;
            continue;
        }
        Put(run, i);
        prepared_ += "&amp;";
        run = i + 1;
    }
    Put(run, to);
}

void XmlOutline::Scan() {
    while (pos_ < text_.size()) {
        if (text_[pos_] == '<') {
            Markup();
        } else {
            const size_t next = Find("<", pos_);
            PutText(pos_, next);
            pos_ = next;
        }
    }
}

void XmlOutline::Markup() {
    const size_t start = pos_;
    // Each kind ends where TinyXML ends it.
    const auto through = [&](const char* end) {
        const size_t at = Find(end, start + 1);
        pos_ = at == text_.size() ? at : at + std::strlen(end);
        Put(start, pos_);
    };
    if (text_.compare(start, 4, "<!--") == 0) return through("-->");
    if (text_.compare(start, 9, "<![CDATA[") == 0) return through("]]>");
    if (text_.compare(start, 9, "<!DOCTYPE") == 0) return Doctype();
    if (text_.compare(start, 2, "</") == 0) return EndTag();
    if (start + 1 < text_.size() && IsNameStart(static_cast<unsigned char>(text_[start + 1])))
        return StartTag();
    through(">");  // declaration, processing instruction or other markup TinyXML keeps as it is
}

void XmlOutline::Doctype() {
    const size_t start = pos_;
    size_t p = start + 9;
    bool subset = false;
    char quote = 0;
    for (; p < text_.size(); ++p) {
        const char c = text_[p];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            subset = true;
            break;
        } else if (c == '>') {
            break;
        }
    }
    if (!subset) {
        // TinyXML keeps it as an unknown node up to its first '>'.
        const size_t end = Find(">", start);
        pos_ = end == text_.size() ? end : end + 1;
        Put(start, pos_);
        return;
    }
    // The internal subset: declarations, quoted values and comments up to its ']'.
    for (++p; p < text_.size() && text_[p] != ']'; ++p) {
        const char c = text_[p];
        if (c == '"' || c == '\'') {
            const size_t close = text_.find(c, p + 1);
            p = close == std::string::npos ? text_.size() - 1 : close;
        } else if (text_.compare(p, 4, "<!--") == 0) {
            const size_t close = text_.find("-->", p + 4);
            p = close == std::string::npos ? text_.size() - 1 : close + 2;
        }
    }
    const size_t end = p < text_.size() ? Find(">", p) : text_.size();
    pos_ = end == text_.size() ? end : end + 1;
    notes_.push_back({NoteKind::kInternalSubset, RowAt(start)});
    Blank(start, pos_);
}

void XmlOutline::EndTag() {
    const size_t start = pos_;
    const size_t end = Find(">", start);
    pos_ = end == text_.size() ? end : end + 1;
    Put(start, pos_);
    if (depth_ > 0) --depth_;
    if (blanking_ && depth_ <= 1) blanking_ = false;
}

void XmlOutline::StartTag() {
    const size_t start = pos_;
    size_t p = start + 1;
    while (p < text_.size() && IsNameChar(static_cast<unsigned char>(text_[p]))) ++p;
    Element element;
    element.name = text_.substr(start + 1, p - start - 1);
    element.nameEnd = p;
    element.row = RowAt(start);
    if (depth_ == 1 && !blanking_) {
        entryText_ = start;
        entryPrepared_ = prepared_.size();
        entryElements_ = elements_.size();
        entryRow_ = element.row;
    }
    Put(start, p);
    bool closed = false;
    while (p < text_.size()) {
        const char c = text_[p];
        if (IsBlank(c)) {
            Put(p, p + 1);
            ++p;
        } else if (c == '>') {
            Put(p, p + 1);
            ++p;
            break;
        } else if (c == '/' && p + 1 < text_.size() && text_[p + 1] == '>') {
            Put(p, p + 2);
            p += 2;
            closed = true;
            break;
        } else if (IsNameStart(static_cast<unsigned char>(c))) {
            // An attribute: name, '=', then a quoted or bare value.
            const size_t nameBegin = p;
            while (p < text_.size() && IsNameChar(static_cast<unsigned char>(text_[p]))) ++p;
            const bool isId = text_.compare(nameBegin, p - nameBegin, "ID") == 0;
            while (p < text_.size() && IsBlank(text_[p])) ++p;
            if (p < text_.size() && text_[p] == '=') ++p;
            while (p < text_.size() && IsBlank(text_[p])) ++p;
            Put(nameBegin, p);
            size_t valueBegin = p, valueEnd = p;
            if (p < text_.size() && (text_[p] == '"' || text_[p] == '\'')) {
                const size_t close = text_.find(text_[p], p + 1);
                valueBegin = p + 1;
                valueEnd = close == std::string::npos ? text_.size() : close;
                Put(p, valueBegin);
                PutText(valueBegin, valueEnd);
                p = close == std::string::npos ? valueEnd : close + 1;
                Put(valueEnd, p);
            } else {
                // A bare value ends where TinyXML ends it: at a blank, '/' or '>'.
                while (p < text_.size() && !IsBlank(text_[p]) && text_[p] != '>' && text_[p] != '/')
                    ++p;
                valueEnd = p;
                Put(valueBegin, valueEnd);
            }
            if (isId && !element.hasId) {
                element.hasId = true;
                element.idBegin = valueBegin;
                element.idEnd = valueEnd;
            }
        } else {
            // Something TinyXML will refuse; carry it over for its error line.
            Put(p, p + 1);
            ++p;
        }
    }
    pos_ = p;
    if (!blanking_) elements_.push_back(std::move(element));
    if (closed) return;
    ++depth_;
    if (!blanking_ && depth_ > maxNesting_ && depth_ > 1) {
        // Too deep: the whole entry goes, from its start tag on.
        blanking_ = true;
        notes_.push_back({NoteKind::kDeepEntry, entryRow_});
        prepared_.resize(entryPrepared_);
        elements_.resize(entryElements_);
        Blank(entryText_, pos_);
    }
}
