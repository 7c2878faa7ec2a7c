#include "support/CapsOverride.h"

namespace tvtest {

CapsOverride::CapsOverride() : m_real(&GLCaps::Source()) {
    GLCaps::SetSource(this);
    GLCaps::Forget();
}

CapsOverride::~CapsOverride() {
    GLCaps::SetSource(nullptr);
    GLCaps::Forget();
}

bool CapsOverride::HasCurrentContext() {
    return context ? *context : m_real->HasCurrentContext();
}

bool CapsOverride::HasExtension(GLExtension ext) {
    const auto it = extensions.find(ext);
    return it != extensions.end() ? it->second : m_real->HasExtension(ext);
}

unsigned CapsOverride::VideoMemoryMB() {
    return videoMemoryMB ? *videoMemoryMB : m_real->VideoMemoryMB();
}

const char* CapsOverride::Vendor() {
    if (!vendor)
        return m_real->Vendor();
    return *vendor ? (*vendor)->c_str() : nullptr;
}

int CapsOverride::MaxTextureSize() {
    return maxTextureSize ? *maxTextureSize : m_real->MaxTextureSize();
}

}  // namespace tvtest
