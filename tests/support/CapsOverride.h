#pragma once
// Installs a GLCapsSource that answers like the real driver except where a test says
// otherwise (an extension missing, another vendor, less video memory), and restores the real
// one on destruction. Also forgets the cached framebuffer answer on both ends.
// Threads: set up and torn down by the test's thread while nothing else asks.

#include "platform/GLCaps.h"

#include <map>
#include <optional>
#include <string>

namespace tvtest {

class CapsOverride : public GLCapsSource {
public:
    CapsOverride();
    ~CapsOverride() override;
    CapsOverride(const CapsOverride&) = delete;
    CapsOverride& operator=(const CapsOverride&) = delete;

    CapsOverride& Set(GLExtension ext, bool present) {
        extensions[ext] = present;
        return *this;
    }

    std::map<GLExtension, bool> extensions;
    std::optional<bool> context;
    std::optional<unsigned> videoMemoryMB;
    // nullopt: the driver's; a value holding nullopt: no vendor string at all.
    std::optional<std::optional<std::string>> vendor;
    std::optional<int> maxTextureSize;

    bool HasCurrentContext() override;
    bool HasExtension(GLExtension ext) override;
    unsigned VideoMemoryMB() override;
    const char* Vendor() override;
    int MaxTextureSize() override;

private:
    GLCapsSource* real_;
};

}  // namespace tvtest
