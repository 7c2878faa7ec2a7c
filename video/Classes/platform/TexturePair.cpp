#include "platform/TexturePair.h"

#include <utility>

void TexturePair::Assign(const TexturePair* pair) {
    // Read both before writing: the pair may be this one.
    RenderTargetFBO* first = pair ? pair->m_first : nullptr;
    RenderTargetFBO* second = pair ? pair->m_second : nullptr;
    m_first = first;
    m_second = second;
}

void TexturePair::AssignSwapped(const TexturePair* pair) {
    RenderTargetFBO* first = pair ? pair->m_second : nullptr;
    RenderTargetFBO* second = pair ? pair->m_first : nullptr;
    m_first = first;
    m_second = second;
}

void TexturePair::Swap() { std::swap(m_first, m_second); }
