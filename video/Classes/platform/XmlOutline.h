#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One linear pass over a description file's text before TinyXML reads it. It keeps TinyXML
// within what it handles well and remembers where each element stands in the file's own text,
// so that ids can be written back into that text as it is:
// - an entry (a child of the root) that nests deeper than the bound is blanked out (TinyXML
//   recurses once per level and slows down with depth); a note says so;
// - a DOCTYPE with an internal subset is blanked out (TinyXML ends it at its first '>'); a
//   note says so, and the entities it declares stay as written;
// - an '&' that starts no XML reference is kept as an '&' (TinyXML would drop it);
// - line ends become '\n', as TinyXML's own file loading makes them.
// Rows and columns of the prepared text are those of the file, but for the blanked parts.
// Threads: any; no shared state.
class XmlOutline {
public:
    // Far deeper than any entry with its fallbacks (some twenty levels).
    static constexpr int kMaxNesting = 64;

    // A start tag outside the blanked parts, in document order.
    struct Element {
        std::string name;
        size_t nameEnd = 0;  // offset just past the name in the file's text
        bool hasId = false;
        size_t idBegin = 0;  // the "ID" attribute's value, without its quotes
        size_t idEnd = 0;
        int row = 0;
    };
    enum class NoteKind { kDeepEntry, kInternalSubset };
    struct Note {
        NoteKind kind;
        int row;
    };

    explicit XmlOutline(const std::string& text, int maxNesting = kMaxNesting);

    const std::string& Prepared() const { return prepared_; }
    const std::vector<Element>& Elements() const { return elements_; }
    const std::vector<Note>& Notes() const { return notes_; }

private:
    void Scan();
    void Markup();
    void StartTag();
    void EndTag();
    void Doctype();
    // Copies text_[from, to) (blanks while an entry is being blanked out).
    void Put(size_t from, size_t to);
    // Copies character data: an '&' that starts no reference becomes "&amp;".
    void PutText(size_t from, size_t to);
    void Blank(size_t from, size_t to);
    // Offset of `what` at or after `from`, or the text's end.
    size_t Find(const char* what, size_t from) const;
    int RowAt(size_t offset);

    const std::string& text_;
    const int maxNesting_;
    std::string prepared_;
    std::vector<Element> elements_;
    std::vector<Note> notes_;
    size_t pos_ = 0;
    int depth_ = 0;
    bool blanking_ = false;
    // Where the open entry started: in the text, in the prepared text, among the elements.
    size_t entryText_ = 0;
    size_t entryPrepared_ = 0;
    size_t entryElements_ = 0;
    int entryRow_ = 0;
    size_t rowOffset_ = 0;
    int row_ = 1;
};
