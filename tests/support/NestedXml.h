#pragma once
// Deeply nested XML for the tests of files that TinyXML reads (it recurses once per level).

#include <string>

namespace tvtest {

// Elements `levels` deep: <a><a>...</a></a>.
inline std::string Nested(int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
        open += "<a>";
        close += "</a>";
    }
    return open + close;
}

}  // namespace tvtest
