/*
 * Reads a description file, hands each entry element to a callback, and writes ids the callback
 * added back into the file's own bytes. WalkDescriptionFile reads the text, prints the problem
 * spots XmlOutline noted, and parses the text through the outline with TinyXML. It then snapshots
 * each element's ID and runs the callback, and calls SaveIds only when XmlOutline::Follows
 * confirmed that the parsed elements line up with the outline's. SaveIds splices the new ids into
 * the original text at the outline's byte offsets, checks the destination with RewriteTarget and
 * writes through ReplaceFileContents.
 */
#include "effects/DescriptionFile.h"

#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/DataFile.h"
#include "platform/DataFolders.h"
#include "platform/XmlOutline.h"

namespace {

// What the root's first child is, when it is not an entry.
const char* KindOfNode(const TiXmlNode* node) {
    if (!node) return "nothing";
    if (node->ToComment()) return "a comment";
    if (node->ToText()) return "text";
    if (node->ToDeclaration()) return "a declaration";
    return "markup that is no element";
}

std::string RealPath(const std::string& path) {
    // With a null buffer, realpath allocates the result, which is freed here; an empty string
    // means the path could not be resolved.
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string out(real);
    std::free(real);
    return out;
}

// The file a rewrite goes to: the path's own file, also through links, but only when it lies
// inside the data folder and may be written. False with why otherwise.
bool RewriteTarget(const std::string& path, std::string& target, std::string& why) {
    target = RealPath(path);
    if (target.empty()) {
        why = std::string("cannot be followed to its file (") + std::strerror(errno) + ")";
        return false;
    }
    const std::string data = RealPath(DataFolders::DataFolder());
    // Comparing against data + "/" rejects a sibling folder that shares the prefix. With data
    // "/srv/data", the path "/srv/data2/a.xml" fails because its tenth byte is '2', not '/'. The
    // data folder itself fails too.
    if (data.empty() || target.compare(0, data.size() + 1, data + "/") != 0) {
        why = "lies outside the data folder (" + DataFile::ForLine(target) + ")";
        return false;
    }
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "is no longer a regular file";
        return false;
    }
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target.c_str(), W_OK) != 0) {
        why = "is read-only";
        return false;
    }
    return true;
}

// Writes the ids the entries now carry into the file's own text, leaving every other byte as
// it was: a changed "ID" value is replaced, a missing one is added after the element's name.
void SaveIds(const std::string& path, const std::string& original, const XmlOutline& outline,
             const std::vector<const TiXmlElement*>& elements,
             const std::vector<std::optional<std::string>>& before) {
    std::string text;
    text.reserve(original.size() + 64);
    // at is the first byte of original not yet copied. Elements and their outline offsets ascend
    // in document order, so each splice copies the gap up to the next edit.
    size_t at = 0, changed = 0;
    for (size_t i = 0; i < elements.size(); ++i) {
        const char* now = elements[i]->Attribute("ID");
        // No ID now, or the same ID as before the callback, leaves nothing to write for this
        // element.
        if (!now || (before[i] && *before[i] == now)) continue;
        const XmlOutline::Element& e = outline.Elements()[i];
        // idBegin to idEnd is the old value's span and is replaced. Otherwise the attribute goes
        // right after the tag name, e.g. <Effect Name="x"> becomes <Effect ID="7" Name="x">.
        if (e.hasId) {
            text.append(original, at, e.idBegin - at);
            text += now;
            at = e.idEnd;
        } else {
            text.append(original, at, e.nameEnd - at);
            text += std::string(" ID=\"") + now + "\"";
            at = e.nameEnd;
        }
        ++changed;
    }
    // Copies everything after the last edit, or the whole text when nothing changed.
    text.append(original, at, std::string::npos);
    std::string target, why;
    if (!RewriteTarget(path, target, why)) {
        std::printf(
            "Description file %s %s: its %zu new ids live in memory only and are drawn "
            "again at the next start\n",
            path.c_str(), why.c_str(), changed);
        return;
    }
    if (!ReplaceFileContents(target, text)) {
        std::printf(
            "Description file %s: new ids could not be saved (%s); they are drawn again "
            "at the next start\n",
            path.c_str(), std::strerror(errno));
        return;
    }
    std::printf("Description file %s: %zu new ids written%s%s\n", path.c_str(), changed,
                target != path ? " to " : "", target != path ? target.c_str() : "");
}

}  // namespace

bool WalkDescriptionFile(const std::string& path,
                         const std::function<bool(TiXmlElement* entry)>& readEntry) {
    std::string text, why;
    if (!DataFile::Read(path, DataFile::kMaxDescriptionBytes, text, why)) {
        std::printf("Description file %s cannot be opened: it %s; no entries from it\n",
                    path.c_str(), why.c_str());
        return false;
    }
    const XmlOutline outline(text);
    for (const XmlOutline::Note& note : outline.Notes()) {
        if (note.kind == XmlOutline::NoteKind::kDeepEntry)
            std::printf(
                "Description file %s, row %d: an entry nests deeper than %d elements; "
                "entry left out\n",
                path.c_str(), note.row, XmlOutline::kMaxNesting);
        else if (note.kind == XmlOutline::NoteKind::kCrowdedTag)
            std::printf(
                "Description file %s, row %d: a tag has more than %zu attributes; %s\n",
                path.c_str(), note.row, XmlOutline::kMaxAttributes,
                outline.Elements().empty() ? "nothing of the file is read" : "entry left out");
        else
            std::printf(
                "Description file %s, row %d: a DOCTYPE with an internal subset; its "
                "declarations are not read and entities it declares stay as written\n",
                path.c_str(), note.row);
    }
    TiXmlDocument document(path.c_str());  // its name is the file's, for the entries' lines
    outline.Parse(document);
    if (document.Error()) {
        std::printf("Description file %s, row %d, column %d: %s; no entries from it\n",
                    path.c_str(), document.ErrorRow(), document.ErrorCol(), document.ErrorDesc());
        return false;
    }
    TiXmlElement* root = document.RootElement();
    TiXmlNode* first = root ? root->FirstChild() : nullptr;
    if (!root) {
        std::printf("Description file %s has no root element; no entries from it\n", path.c_str());
        return false;
    }
    if (!first || !first->ToElement()) {
        // Entries are read from the root's first child on: one that is text or a comment
        // hides the whole file.
        std::printf(
            "Description file %s: the root does not start with an entry (it starts "
            "with %s); no entries from it\n",
            path.c_str(), KindOfNode(first));
        return false;
    }
    // Ids are written back only where every parsed element is the outline's, in the same
    // place: otherwise an id could land in another tag or in a quoted value.
    const std::vector<const TiXmlElement*> elements = XmlOutline::ParsedElements(document);
    // The match check and the ID snapshot are both taken before any callback runs, so changes made
    // by readEntry are judged against the file as read.
    const bool followed = outline.Follows(elements);
    std::vector<std::optional<std::string>> before(elements.size());
    for (size_t i = 0; i < elements.size(); ++i)
        if (const char* id = elements[i]->Attribute("ID")) before[i] = id;
    bool idAdded = false;
    // Only the first child must be an element; NextSiblingElement skips comments and text between
    // later entries.
    for (TiXmlElement* e = first->ToElement(); e; e = e->NextSiblingElement())
        if (readEntry(e)) idAdded = true;
    // When no entry added an id, the file is left untouched, and the walk still counts as read.
    if (!idAdded) return true;
    if (!followed) {
        std::printf(
            "Description file %s: its text could not be followed element by element; "
            "new ids live in memory only and are drawn again at the next start\n",
            path.c_str());
        return true;
    }
    SaveIds(path, text, outline, elements, before);
    return true;
}

std::string FolderOfFile(const std::string& path) {
    // Keeps the slash: "fx/wave.xml" gives "fx/", and "/wave.xml" gives "/".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool ReplaceFileContents(const std::string& path, const std::string& text) {
    struct stat st {};
    const bool existed = ::stat(path.c_str(), &st) == 0;
    // The temporary name is the path plus six characters chosen by mkstemp, so it sits in the same
    // folder and the final rename stays on one file system, replacing the file in one step.
    std::vector<char> temp(path.begin(), path.end());
    const char suffix[] = ".XXXXXX";
    temp.insert(temp.end(), suffix, suffix + sizeof suffix);  // with the terminator
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted write is retried; a write of zero bytes counts as a failure, so the loop
        // cannot spin.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // mkstemp creates the file with owner-only permissions, so an existing file's mode is copied
    // over; a new file keeps mkstemp's mode.
    if (ok && existed) ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    // The data reaches the disk before the rename makes it visible under the path.
    if (ok) ok = ::fsync(fd) == 0;
    // Fallback cause for the caller's message, used when errno reads zero below.
    const int saved = errno;
    if (::close(fd) != 0 && ok) ok = false;
    if (ok && ::rename(temp.data(), path.c_str()) != 0) ok = false;
    if (!ok) {
        const int why = errno ? errno : saved;
        ::unlink(temp.data());
        // Restores the failing step's cause, which unlink could overwrite, so the caller's
        // strerror names it.
        errno = why;
    }
    return ok;
}
