#include "effects/QFXEffectTwoSource.h"

#include "platform/GLCaps.h"

QFXEffectTwoSource::QFXEffectTwoSource(EffectId id, const std::u16string& name,
                                       const std::u16string& className, int type,
                                       double defaultValue, int columns, int rows)
    : QFXShaderEffect(id, name, className, type | EffectTypeFlags::kTwoSource, defaultValue,
                      columns, rows)
{
    supported_ = GLCaps::HasMultitexture();
}

QFXEffectTwoSource::~QFXEffectTwoSource() = default;

QFXEffect* QFXEffectTwoSource::Clone()
{
    auto* copy = new QFXEffectTwoSource(id_, name_, className_, type_, defaultValue_, columns_, rows_);
    CopyInto(copy);
    return copy;
}

void QFXEffectTwoSource::SetSecondSource(const TexturePair* pair)
{
    MutexLock hold(lock_);
    secondSource_.Assign(pair);
}
