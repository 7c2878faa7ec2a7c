#pragma once
// Sets the process-wide texture limit (GL_MAX_TEXTURE_SIZE as read at start-up) for one test
// and puts the old value back. Threads: the test's thread, while nothing else reads it.

#include "platform/GLTextureCaps.h"

namespace tvtest {

class TextureLimit {
public:
    explicit TextureLimit(int limit) : old_(MaxTextureSize.load()) { MaxTextureSize = limit; }
    ~TextureLimit() { MaxTextureSize = old_; }
    TextureLimit(const TextureLimit&) = delete;
    TextureLimit& operator=(const TextureLimit&) = delete;

private:
    int old_;
};

}  // namespace tvtest
