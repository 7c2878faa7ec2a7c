#pragma once
// Deeply nested XML for the tests of files that TinyXML reads (it recurses once per level).

#include <string>

namespace tvtest {

// Elements `levels` deep: <a><a>...</a></a>, with `inside` after each start tag.
inline std::string Nested(int levels, const std::string& inside = "") {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
        open += "<a>" + inside;
        close += "</a>";
    }
    return open + close;
}

// Elements `levels` deep, each level's end tag written again inside a declaration's quoted
// value, where TinyXML reads it as text: <a><?xml version="x></a>"?>...</a>.
inline std::string NestedBehindDeclarations(int levels) {
    return Nested(levels, "<?xml version=\"x></a>\"?>");
}

}  // namespace tvtest
