#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "effects/QFXEffect.h"
#include "effects/QFXShader.h"

class ShaderVar;

// An effect run by a GLSL program over its input on a quad cut into a grid of cells, fed with
// the standard uniforms and one uniform per live host value whose data-key name the program
// declares.
// Threads: render thread only. Locks: the GL lock, then lock_ (which also guards the program,
// its locations and the smoothing map); BindDataUniforms takes the store's lock through its
// iterator with neither held. Owns its program copy and the host-value variables.
class QFXShaderEffect : public QFXEffect, public QFXShader {
public:
    QFXShaderEffect(EffectId id, const std::u16string& name, const std::u16string& className,
                    int type, double defaultValue, int columns, int rows);
    ~QFXShaderEffect() override;

    void SetBypassed(bool bypassed) override;
    void SetDataSource(DeckDataStore* store) override;
    void Render(const TexturePair* input, float time, bool visible, float aspect,
                float targetAspect, float sourceAspect) override;
    void BindFirstTexture() override;
    void UnbindFirstTexture() override;
    QFXEffect* Clone() override;
    void DrawQuad(float x0, float y0, float x1, float y1) override;
    virtual void SetDataSmoothing(int dataKey, double damping);

    // Keeps a copy of a built program and looks the standard names up in it.
    void SetProgram(ShaderProgram* program) override;

    // Loads the PNG as the external texture; false (texture unchanged, the reason in *why when
    // given) when it does not load or is one pixel high (a 1D texture).
    // The texture is shared with clones and freed with the last effect holding it.
    bool LoadExternalTexture(const char* path, std::string* why = nullptr);
    // An id made by LoadExternalTexture is shared; any other id is used as it is.
    void SetExternalTexture(int id);
    int GetExternalTexture() const { return externalTexture_; }
    ShaderProgram* GetProgram() const { return program_; }

    // The hue colour for the "rgb" uniform: the colour wheel run backwards from red at 0.
    static void HueColour(double value, float rgb[3]);

protected:
    // Appends one variable per host value the program declares; each call appends.
    void BindDataUniforms();
    // Sends the standard uniforms the program declares.
    void SendStandardUniforms();
    // Pieces of the bind steps: the input on unit 0 (leaves unit 0 active); the standard
    // uniforms sent and the program made current; unit 0's input and the program undone.
    void BindInput();
    void SendAndBindProgram();
    void UnbindInputAndProgram();
    // Clone's tail: hands a fresh copy the smoothing map, the program, the external texture
    // and the current value.
    void CopyInto(QFXShaderEffect* copy);

    std::map<int, double> smoothing_;
    int ratioLocation_ = -1;
    int textureLocation_ = -1;
    int externalTextureLocation_ = -1;
    int ratioTimeLocation_ = -1;
    int timeLocation_ = -1;
    int rgbLocation_ = -1;
    int middleVertexIndex_ = -1;
    int beatPhaseLocation_ = -1;
    float hue_[3] = {0.0f, 0.0f, 0.0f};
    int columns_;
    int rows_;
    int externalTexture_ = -1;

private:
    // ShaderVar has no virtual destructor: shared_ptr keeps the deleter of the made type.
    std::vector<std::shared_ptr<ShaderVar>> variables_;
    std::shared_ptr<const unsigned> externalTextureOwner_;
};
