#pragma once

#include <cstddef>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

// One linear pass over a description file's text before TinyXML reads it. It reads the text
// by TinyXML's own rules (what ends a declaration, a comment, CDATA, an unknown node, a quoted
// or bare attribute value, a text run, where an end tag must match, how the encoding a
// declaration names changes the step over multi-byte characters), so that it knows each
// element's place and nesting as the parser will see them, keeps TinyXML within what it
// handles well and remembers where each element stands in the file's own text, so that ids
// can be written back into that text as it is:
// - an entry (a child of the root) that nests deeper than the bound is blanked out (TinyXML
//   recurses once per level and overflows the stack on deep files); a note says so;
// - so is an entry with a tag of more than kMaxAttributes attributes (TinyXML's time grows
//   with the square of a tag's attributes); such a root tag leaves nothing for the parser;
// - a DOCTYPE with an internal subset is blanked out (TinyXML ends it at its first '>'); a
//   note says so, and the entities it declares stay as written;
// - an '&' that starts no XML reference is kept as an '&' (TinyXML would drop it);
// - line ends become '\n', as TinyXML's own file loading makes them;
// - a NUL ends the text, as it ends TinyXML's;
// - after the markup where TinyXML stops reading (an error, text after the document) all is
//   blanked, so that nothing the outline has not followed reaches the parser.
// Rows and columns of the prepared text are those of the file, but for the blanked parts.
// Threads: any; no shared state.
class XmlOutline {
public:
    // Far deeper than any entry with its fallbacks (some twenty levels).
    static constexpr int kMaxNesting = 64;
    // Far more than any entry's tag has (a handful).
    static constexpr size_t kMaxAttributes = 256;

    // A start tag outside the blanked parts, in document order.
    struct Element {
        std::string name;
        size_t nameEnd = 0;  // offset just past the name in the file's text
        bool hasId = false;
        size_t idBegin = 0;  // the "ID" attribute's value, without its quotes
        size_t idEnd = 0;
        int row = 0;
        // Where TinyXML places the tag (TiXmlBase::Row() and Column(), default tab size).
        int parsedRow = 0;
        int parsedColumn = 0;
    };
    enum class NoteKind { kDeepEntry, kCrowdedTag, kInternalSubset };
    struct Note {
        NoteKind kind;
        int row;
    };

    // How TinyXML is told to read the text: as its byte order mark and first declaration say
    // (TIXML_DEFAULT_ENCODING), or as UTF-8 whatever they say (TIXML_ENCODING_UTF8). It
    // decides where a multi-byte character ends, and so what is markup.
    enum class Reading { kAsDeclared, kAsUtf8 };

    explicit XmlOutline(const std::string& text, int maxNesting = kMaxNesting,
                        Reading reading = Reading::kAsDeclared);

    const std::string& Prepared() const { return prepared_; }
    const std::vector<Element>& Elements() const { return elements_; }
    const std::vector<Note>& Notes() const { return notes_; }
    // The deepest element nesting left in the prepared text: at most one more than the bound
    // (the start tag that goes too deep is read before its entry is left out).
    int Depth() const { return deepest_; }

    // Parses the prepared text, read as the outline read it. TinyXML reads a few bytes past a text
    // that ends inside a quoted value, a comment or a multi-byte character: the copy it reads ends
    // in NULs.
    void Parse(TiXmlDocument& document) const;
    // Every element of a parsed document in document order (the order Elements() lists).
    static std::vector<const TiXmlElement*> ParsedElements(const TiXmlDocument& document);
    // True when the parsed elements are the outline's, tag by tag: same name, same place,
    // an "ID" where the outline saw one.
    bool Follows(const std::vector<const TiXmlElement*>& parsed) const;

private:
    enum class Encoding { kUnknown, kUtf8, kLegacy };
    struct Open {
        std::string endTag;  // "</name", then blanks and '>'
    };
    struct Stamp {
        size_t at;  // offset in the prepared text
        bool utf8;
        int element;  // index into elements_, or -1
    };

    void Normalize(const std::string& text);
    void Scan();
    // Each reads one node starting at p_ ('<'); false when TinyXML stops reading there.
    bool Node(bool& declaration);
    bool Declaration();
    bool StartTag();
    // Blanks the open entry from its start tag to p_, and blanks on to its end, with a note.
    void LeaveEntryOut(NoteKind why);
    void Text();
    bool Through(const char* end, size_t from);
    bool Doctype();
    // A quoted value from p_ (just past its opening quote) through its closing quote; answers
    // where the value ends.
    size_t QuotedValue(char quote, std::string* decoded);
    // One character as TinyXML's GetChar steps over it; an '&' that starts no reference is
    // written out as "&amp;".
    void Char(std::string* decoded);
    bool AttributeName();
    void StopHere();

    char At(size_t i) const { return i < norm_.size() ? norm_[i] : '\0'; }
    bool Utf8() const { return encoding_ == Encoding::kUtf8; }
    size_t SkipBlanks(size_t p) const;
    bool StartsWith(size_t p, const char* what, bool ignoreCase = false) const;
    size_t Original(size_t normOffset) const;
    int RowAt(size_t offset);
    void AddStamp(size_t at, int element = -1);
    void WalkStamps();
    // Copies norm_ up to `to` into the prepared text (blanks while blanking).
    void Flush(size_t to);

    const int maxNesting_;
    const Reading reading_;
    std::string norm_;
    std::vector<size_t> dropped_;  // norm_ offsets whose '\r' before them was dropped
    std::string prepared_;
    std::vector<Element> elements_;
    std::vector<Note> notes_;
    std::vector<Stamp> stamps_;
    std::vector<Open> open_;
    Encoding encoding_ = Encoding::kUnknown;
    std::string declaredEncoding_;
    size_t p_ = 0;
    size_t emitted_ = 0;
    bool blanking_ = false;
    int deepest_ = 0;
    // Where the open entry started: in norm_, in the prepared text, among the elements and
    // the stamps.
    size_t entryText_ = 0;
    size_t entryPrepared_ = 0;
    size_t entryElements_ = 0;
    size_t entryStamps_ = 0;
    int entryRow_ = 0;
    size_t rowOffset_ = 0;
    int row_ = 1;
};
