#pragma once

#include <functional>
#include <string>

class TiXmlElement;

// Walks one description file: loads the document, hands every entry to `readEntry` (the
// root's child elements, starting at its first child node, which must be an element) and,
// when any entry's id was added or replaced (readEntry answered true), saves the document back
// through a temporary file renamed over the original, so a failed save leaves the old file
// whole. A missing or malformed file, a root without entries or a failed save each print one
// line. Answers false when the file gave nothing to read.
// Threads: render thread only (start-up catalogue load).
bool WalkDescriptionFile(const std::string& path,
                         const std::function<bool(TiXmlElement* entry)>& readEntry);

// The folder of a path, ending in '/' ("" for a bare file name).
std::string FolderOfFile(const std::string& path);

// Writes the text to the path through a temporary file in the same folder and a rename (the
// file keeps its permissions). False, leaving the path as it was, when any step fails.
bool ReplaceFileContents(const std::string& path, const std::string& text);
