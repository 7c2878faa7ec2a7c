/*
 * Each query answers from the test's field when that field is set, and otherwise forwards to the
 * source that was current at construction. Construction and destruction both clear the cached
 * GLCaps answers.
 */
#include "support/CapsOverride.h"

namespace tvtest {

CapsOverride::CapsOverride() : real_(&GLCaps::Source()) {
    GLCaps::SetSource(this);
    GLCaps::Forget();
}

CapsOverride::~CapsOverride() {
    GLCaps::SetSource(nullptr);
    GLCaps::Forget();
}

bool CapsOverride::HasCurrentContext() { return context ? *context : real_->HasCurrentContext(); }

bool CapsOverride::HasExtension(GLExtension ext) {
    const auto it = extensions.find(ext);
    return it != extensions.end() ? it->second : real_->HasExtension(ext);
}

unsigned CapsOverride::VideoMemoryMB() {
    return videoMemoryMB ? *videoMemoryMB : real_->VideoMemoryMB();
}

const char* CapsOverride::Vendor() {
    if (!vendor) return real_->Vendor();
    // An inner nullopt yields a null pointer. The returned pointer stays valid only while the
    // vendor field is left unchanged.
    return *vendor ? (*vendor)->c_str() : nullptr;
}

int CapsOverride::MaxTextureSize() {
    return maxTextureSize ? *maxTextureSize : real_->MaxTextureSize();
}

}  // namespace tvtest
