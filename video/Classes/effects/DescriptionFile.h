#pragma once

#include <functional>
#include <string>

class TiXmlElement;

// Walks one description file: reads it as a data file (regular files only, never blocking,
// at most DataFile::kMaxDescriptionBytes), outlines it (XmlOutline: deep entries and internal
// DTD subsets are left out with a line, a bare '&' is kept) and parses it, hands every entry
// to `readEntry` (the root's child elements, starting at its first child node, which must be an
// element) and, when any entry's id was added or replaced (readEntry answered true) and every
// element TinyXML parsed is the outline's, in the same place, writes the new ids into the
// file's own text, every other byte kept, through a temporary file renamed
// over the file (a link is followed when its file lies inside the data folder). A file outside
// the data folder or read-only is not written: its new ids live in memory only. Every refusal
// and every rewrite prints one line. Answers false when the file gave nothing to read.
// Threads: render thread only (start-up catalogue load).
bool WalkDescriptionFile(const std::string& path,
                         const std::function<bool(TiXmlElement* entry)>& readEntry);

// The folder of a path, ending in '/' ("" for a bare file name).
std::string FolderOfFile(const std::string& path);

// Writes the text to the path through a temporary file in the same folder and a rename (the
// file keeps its permissions). False, leaving the path as it was, when any step fails.
bool ReplaceFileContents(const std::string& path, const std::string& text);
