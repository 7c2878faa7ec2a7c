#pragma once
// Sources shared by the tests that write description files and shaders of their own.

#include <string>

#include "support/NestedXml.h"

namespace tvtest {

// Passes both pictures' texture coordinates through (a transition's two, an effect's one).
inline const char* const kVertex =
    "#version 120\nvoid main() { gl_Position = ftransform(); gl_TexCoord[0] = gl_MultiTexCoord0;"
    " gl_TexCoord[1] = gl_MultiTexCoord1; }\n";
// Draws its one picture unchanged.
inline const char* const kCopy =
    "#version 120\nuniform sampler2D texture;\n"
    "void main() { gl_FragColor = texture2D(texture, gl_TexCoord[0].st); }\n";

}  // namespace tvtest
