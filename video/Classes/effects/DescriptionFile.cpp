#include "effects/DescriptionFile.h"

#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

bool WalkDescriptionFile(const std::string& path,
                         const std::function<bool(TiXmlElement* entry)>& readEntry) {
    TiXmlDocument document(path.c_str());
    if (!document.LoadFile()) {
        if (document.ErrorId() == TiXmlBase::TIXML_ERROR_OPENING_FILE)
            std::printf("Description file %s cannot be opened; no entries from it\n", path.c_str());
        else
            std::printf("Description file %s, row %d, column %d: %s; no entries from it\n",
                        path.c_str(), document.ErrorRow(), document.ErrorCol(),
                        document.ErrorDesc());
        return false;
    }
    TiXmlElement* root = document.RootElement();
    TiXmlNode* first = root ? root->FirstChild() : nullptr;
    if (!first || !first->ToElement()) {
        // Entries are read from the root's first child on: one that is text or a comment
        // hides the whole file.
        std::printf(
            "Description file %s: the root does not start with an entry; no entries "
            "from it\n",
            path.c_str());
        return false;
    }
    bool idAdded = false;
    for (TiXmlElement* e = first->ToElement(); e; e = e->NextSiblingElement())
        if (readEntry(e)) idAdded = true;
    if (idAdded) {
        TiXmlPrinter printer;
        document.Accept(&printer);
        if (!ReplaceFileContents(path, printer.CStr()))
            std::printf(
                "Description file %s: new ids could not be saved (%s); they are drawn "
                "again at the next start\n",
                path.c_str(), std::strerror(errno));
    }
    return true;
}

std::string FolderOfFile(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool ReplaceFileContents(const std::string& path, const std::string& text) {
    struct stat st {};
    const bool existed = ::stat(path.c_str(), &st) == 0;
    std::vector<char> temp(path.begin(), path.end());
    const char suffix[] = ".XXXXXX";
    temp.insert(temp.end(), suffix, suffix + sizeof suffix);  // with the terminator
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    if (ok && existed) ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    if (ok) ok = ::fsync(fd) == 0;
    const int saved = errno;
    if (::close(fd) != 0 && ok) ok = false;
    if (ok && ::rename(temp.data(), path.c_str()) != 0) ok = false;
    if (!ok) {
        const int why = errno ? errno : saved;
        ::unlink(temp.data());
        errno = why;
    }
    return ok;
}
