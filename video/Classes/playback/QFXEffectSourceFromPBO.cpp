/*
 * Draws a movie's decoded frames as the first effect of a chain, along one of two paths chosen by
 * SetUseFramebuffers. With framebuffers, Render clears both render targets, then draws the movie's
 * before and after textures into the second one, cross-fading by the movie's blend, and DrawQuad
 * shows that target. Without them, RenderHeld keeps one texture as the held frame, which later
 * effects bind through BindFirstTexture and address through the TexCoord corners or DrawQuad.
 * ComputeGeometry turns the fit mode, the movie's display aspect and the output aspect into a band
 * and crop scales that both paths draw with. Every method that touches GL takes the global GL
 * mutex before lock_. The black texture and the two packed-YUV shader programs are static, shared
 * by all instances, and made once a GL context is current.
 */
#include "playback/QFXEffectSourceFromPBO.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <string>

#include "effects/EffectTypeFlags.h"
#include "platform/GLCaps.h"
#include "platform/GLTextureCaps.h"
#include "platform/GLTextureObj.h"
#include "platform/GlobalGLMutex.h"
#include "platform/RenderTargetFBO.h"
#include "platform/ShaderProgram.h"
#include "playback/QFXMovie.h"

namespace {

// Edge in texels of the shared opaque black RGBA texture, which is drawn whenever no frame is
// held.
constexpr int kBlackEdge = 2;
// Which program converts which texture colour mode.
constexpr int kProgramCbYCrY = 0;  // texture mode 2
// DrawFrame chooses between the two programs by the texture's ColourMode; a texture in any other
// mode is drawn without a program.
constexpr int kProgramYCbYCr = 1;  // texture mode 3

// Made by the first source on the render thread, shared by all decks.
struct SharedObjects {
    GLTextureObj* black = nullptr;
    ShaderProgram* programs[2] = {nullptr, nullptr};
    // Stays -1 for rectangle textures, whose coordinates are already in texels and so need no
    // width.
    int texWidthLocation[2] = {-1, -1};
};

// A function-local static is built on first use, so the shared objects exist before any source
// reads them.
SharedObjects& Shared() {
    static SharedObjects shared;
    return shared;
}

const char* const kProgramNames[2] = {"QFXEffectSourceFromPBO_yuv2rgb",
                                      "QFXEffectSourceFromPBO_yuy2rgb"};

// Packed layouts as texel channels: where Y0, Y1 and the (Cb, Cr) pair sit.
const char* const kLumaY0[2] = {"g", "r"};
// Each texel holds one pixel pair: for program 0 (Cb Y0 Cr Y1 in r g b a) the lumas are g and a;
// for program 1 (Y0 Cb Y1 Cr) they are r and b.
const char* const kLumaY1[2] = {"a", "b"};
const char* const kChroma[2] = {"rb", "ga"};

std::string VertexCode(bool rectangle) {
    std::string code =
        "#version 110\n"
        "uniform float tex_width;\n"
        "varying float texel;\n"
        "void main() {\n"
        "  gl_FrontColor = gl_Color;\n"
        "  gl_TexCoord[0] = gl_MultiTexCoord0;\n"
        "  gl_TexCoord[1] = gl_MultiTexCoord1;\n";
    if (!rectangle) {
        code += "  texel = 1.0 / tex_width;\n";
    } else {
        code += "  texel = 1.0;\n";
    }
    code += "  gl_Position = ftransform();\n}\n";
    return code;
}

// f is the position inside the pair's texel. Its first half blends Y0 into Y1 of texel a, and its
// second half blends a's Y1 into Y0 of the next texel b. Chroma is blended from a to b across the
// whole texel. For s = 10.75, a is texel 10, f = 0.75, and luma is the even mix of a's Y1 and b's
// Y0.
std::string FragmentCode(int program, bool rectangle) {
    const std::string y0 = kLumaY0[program];
    const std::string y1 = kLumaY1[program];
    const std::string c = kChroma[program];
    std::string code = "#version 110\n";
    if (rectangle) {
        code +=
            "#extension GL_ARB_texture_rectangle : enable\n"
            "uniform sampler2DRect tex;\n"
            "varying float texel;\n"
            "void main() {\n"
            "  float s = gl_TexCoord[0].s;\n"
            "  float t = gl_TexCoord[0].t;\n"
            "  float f = fract(s);\n"
            // Texel centres lie half a texel right of floor(s).
            "  vec4 a = texture2DRect(tex, vec2(floor(s) + 0.5, t));\n"
            "  vec4 b = texture2DRect(tex, vec2(floor(s) + 1.5, t));\n";
    } else {
        // Normalised coordinates are scaled to texels so that floor and fract act on whole pairs;
        // base is the centre of the pair's texel.
        code +=
            "uniform sampler2D tex;\n"
            "uniform float tex_width;\n"
            "varying float texel;\n"
            "void main() {\n"
            "  float x = gl_TexCoord[0].s * tex_width;\n"
            "  float t = gl_TexCoord[0].t;\n"
            "  float f = fract(x);\n"
            "  float base = (floor(x) + 0.5) / tex_width;\n"
            "  vec4 a = texture2D(tex, vec2(base, t));\n"
            "  vec4 b = texture2D(tex, vec2(base + texel, t));\n";
    }
    // The constants map limited-range Y Cb Cr to R G B. Multiplying by gl_Color applies
    // DrawFrame's weight, so the two frames of a cross-fade add up to one.
    code += "  float luma = f < 0.5 ? mix(a." + y0 + ", a." + y1 + ", 2.0 * f) : mix(a." + y1 +
            ", b." + y0 +
            ", 2.0 * (f - 0.5));\n"
            "  vec2 cbcr = mix(a." +
            c + ", b." + c +
            ", f);\n"
            "  float yy = luma - 0.06275;\n"
            "  float cb = cbcr.x - 0.5;\n"
            "  float cr = cbcr.y - 0.5;\n"
            "  vec3 rgb = vec3(1.1686 * yy + 1.60391 * cr,\n"
            "                  1.1686 * yy - 0.39215 * cb - 0.81569 * cr,\n"
            "                  1.1686 * yy + 2.02353 * cb);\n"
            "  gl_FragColor = vec4(rgb, 1.0) * gl_Color;\n"
            "}\n";
    return code;
}

// Widens each byte on its own, which keeps the text only for the ASCII program names.
std::u16string Wide(const char* text) {
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Builds the rectangle or normalised variant according to whether rectangle textures were
// supported at the time of the build. On failure it returns null, and MakeSharedObjects tries
// again when the next source is constructed.
ShaderProgram* BuildProgram(int program, int* texWidthLocation) {
    const bool rectangle = RectangleTexturesSupported.load();
    auto* built = new ShaderProgram(Wide(kProgramNames[program]));
    built->SetVertexCode(VertexCode(rectangle));
    built->SetFragmentCode(FragmentCode(program, rectangle));
    built->Build();
    if (built->ProgramHandle() == 0 || built->Status() == 0) {
        delete built;  // tried again by the next source
        return nullptr;
    }
    const int sampler = built->GetUniformLocation("tex");
    if (sampler >= 0) {
        // The sampler reads texture unit 0, the unit the textures are bound on when they are
        // drawn.
        built->SetUniform1i(sampler, 0);
    }
    *texWidthLocation = rectangle ? -1 : built->GetUniformLocation("tex_width");
    return built;
}

// Quad vertex labels (u, v) of the two corner orders of GLTextureObj: NewScaledCornersAlt's
// (0, 1), (1, 1), (0, 0), (1, 0) and NewScaledCorners' (0, 1), (0, 0), (1, 1), (1, 0).
constexpr int kAltU[4] = {0, 1, 0, 1}, kAltV[4] = {1, 1, 0, 0};
constexpr int kPlainU[4] = {0, 0, 1, 1}, kPlainV[4] = {1, 0, 1, 0};

// The corners of a picture shown turned clockwise by quarter turns: each vertex takes the
// coordinates of the corner of the picture that the turn brings there (v counts down the
// picture, as its rows are stored).
std::array<float, 8> TurnCorners(const std::array<float, 8>& corners, int quarterTurns,
                                 const int* us, const int* vs) {
    if (quarterTurns == 0) return corners;
    std::array<float, 8> turned{};
    for (int i = 0; i < 4; ++i) {
        int u = us[i], v = vs[i];
        for (int k = 0; k < quarterTurns; ++k) {
            const int fromU = v, fromV = 1 - u;
            u = fromU;
            v = fromV;
        }
        for (int j = 0; j < 4; ++j) {
            if (us[j] == u && vs[j] == v) {
                turned[2 * i] = corners[2 * j];
                turned[2 * i + 1] = corners[2 * j + 1];
            }
        }
    }
    return turned;
}

// A band centred at 0.5 whose width is 1/ratio. For a ratio of 2, x0 = 0.25 and x1 = 0.75.
float BandHalfWidth(float ratio) { return 0.5f / ratio; }

void SetBand(QFXEffectSourceFromPBO::Geometry* g, float ratio) {
    g->x0 = 0.5f - BandHalfWidth(ratio);
    g->x1 = 0.5f + BandHalfWidth(ratio);
}

}  // namespace

// If no GL context is current, the shared objects are left null here and are made by a later
// construction.
QFXEffectSourceFromPBO::QFXEffectSourceFromPBO(QFXMovie* movie)
    : QFXEffect(EffectIds::kMovieSource, u"QTtoFrameBufferConversion", u"Hidden", 0) {
    MakeSharedObjects();
    SetMovie(movie);
}

// The owned render targets are GL objects, so they are released under the GL mutex, which is taken
// before lock_ just as everywhere else.
QFXEffectSourceFromPBO::~QFXEffectSourceFromPBO() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    heldTexture_ = nullptr;
    renderTargets_.Assign(nullptr);
    ownedTargets_[0].reset();
    ownedTargets_[1].reset();
}

void QFXEffectSourceFromPBO::MakeSharedObjects() {
    MutexLock gl(*GlobalGLMutex());
    SharedObjects& shared = Shared();
    if (shared.black == nullptr && GLCaps::HasCurrentContext()) {
        // All channels are zero except alpha, which gives opaque black.
        uint8_t pixels[kBlackEdge * kBlackEdge * 4] = {};
        for (int i = 0; i < kBlackEdge * kBlackEdge; ++i) {
            pixels[i * 4 + 3] = 0xFF;
        }
        auto* black = new GLTextureObj();
        if (black->Create(kBlackEdge, kBlackEdge, kBlackEdge * 4, 0, pixels, GL_RGBA, false, -1)) {
            shared.black = black;
        } else {
            delete black;
        }
    }
    for (int p : {kProgramCbYCrY, kProgramYCbYCr}) {
        if (shared.programs[p] == nullptr && GLCaps::HasCurrentContext()) {
            shared.programs[p] = BuildProgram(p, &shared.texWidthLocation[p]);
        }
    }
}

// Deletes the shared objects and resets them to null, so that the next source constructed makes
// them again.
void QFXEffectSourceFromPBO::ReleaseSharedObjects() {
    MutexLock gl(*GlobalGLMutex());
    SharedObjects& shared = Shared();
    delete shared.black;
    shared.black = nullptr;
    for (int p : {kProgramCbYCrY, kProgramYCbYCr}) {
        delete shared.programs[p];
        shared.programs[p] = nullptr;
        shared.texWidthLocation[p] = -1;
    }
}

// a is the picture's display aspect and t is the output aspect. Each fit mode sets the band (x0,
// x1) and the crop scales s and t, and sets contentAspect to the aspect that the drawn content
// takes. An unknown mode keeps the default geometry and the previous contentAspect. Example, mode
// 0 with t = 2 and a = 1.5: a <= t, so the band comes from t (0.25 to 0.75), g.t = 0.75 and
// contentAspect = 2.
QFXEffectSourceFromPBO::Geometry QFXEffectSourceFromPBO::ComputeGeometry(
    int fitMode, float a, float t, float previousContentAspect) {
    Geometry g;
    g.contentAspect = previousContentAspect;
    switch (fitMode) {
        case 0:
            if ((t <= 1 && (a >= 1 || t <= a)) || (t > 1 && a > t)) {
                SetBand(&g, a);
                g.contentAspect = a;
            } else {
                if (t > 1) SetBand(&g, t);
                g.t = a / t;
                g.contentAspect = t;
            }
            break;
        case 1:
            if (t > 1) SetBand(&g, t);
            g.contentAspect = t;
            break;
        case 2:
            if (t > 1) SetBand(&g, t);
            // Crops the side that exceeds the output aspect. With a = 2 and t = 1.5, s = 0.75.
            if (a > t) {
                g.s = t / a;
            } else if (a < t) {
                g.t = a / t;
            }
            g.contentAspect = t;
            break;
        case 3:
            if (a > 1) SetBand(&g, a);
            g.contentAspect = a;
            break;
        default:
            break;
    }
    return g;
}

// Callers already hold lock_.
void QFXEffectSourceFromPBO::UpdateGeometry() {
    geometry_ = ComputeGeometry(fitMode_, aspect_, outputAspect_, geometry_.contentAspect);
}

void QFXEffectSourceFromPBO::SetMovie(QFXMovie* movie) {
    MutexLock hold(lock_);
    movie_ = movie;
    // The picture as shown: its sample aspect and its turn decide its aspect.
    const int height = movie != nullptr ? movie->GetHeight() : 0;
    aspect_ = height > 0 ? static_cast<float>(movie->GetDisplayAspect()) : 1.0f;
    quarterTurns_ = height > 0 ? movie->GetQuarterTurns() : 0;
    UpdateGeometry();
}

void QFXEffectSourceFromPBO::SetUseFramebuffers(bool use) {
    MutexLock hold(lock_);
    useFramebuffers_ = use;
}

void QFXEffectSourceFromPBO::SetFrameMode(int mode) {
    MutexLock hold(lock_);
    frameMode_ = mode;
}

int QFXEffectSourceFromPBO::GetFrameStatus() {
    MutexLock hold(lock_);
    return frameStatus_;
}

void QFXEffectSourceFromPBO::SetFitMode(int mode) {
    MutexLock hold(lock_);
    fitMode_ = mode;
    UpdateGeometry();
}

void QFXEffectSourceFromPBO::SetOutputAspect(float aspect) {
    // An aspect from the host that is not a positive number would divide by zero.
    if (!(aspect > 0) || aspect > 1.0e6f) {
        return;
    }
    MutexLock hold(lock_);
    outputAspect_ = aspect;
    UpdateGeometry();
}

QFXEffectSourceFromPBO::Geometry QFXEffectSourceFromPBO::GetGeometry() {
    MutexLock hold(lock_);
    return geometry_;
}

double QFXEffectSourceFromPBO::GetBlend() {
    MutexLock hold(lock_);
    return blend_;
}

GLTextureObj* QFXEffectSourceFromPBO::GetHeldTexture() {
    MutexLock hold(lock_);
    return heldTexture_;
}

// SetMovie writes these from the decode thread during a load.
float QFXEffectSourceFromPBO::GetAspect() {
    MutexLock hold(lock_);
    return geometry_.contentAspect;
}

float QFXEffectSourceFromPBO::GetTargetAspect() {
    MutexLock hold(lock_);
    return aspect_;
}

float QFXEffectSourceFromPBO::GetSourceAspect() {
    MutexLock hold(lock_);
    return outputAspect_;
}

void QFXEffectSourceFromPBO::SetOutputSize(int width, int height) {
    // A zero size on either side releases the targets; a negative width, or no framebuffer
    // support, leaves them as they are.
    if (width == 0 || height == 0) {
        ReleaseRenderTargets();
        return;
    }
    // Targets are square, with the width as their edge.
    if (width < 0 || !GLCaps::CanUseFramebuffers()) {
        return;
    }
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    // Both targets are created again at each call, reusing the owned objects.
    for (int i = 0; i < 2; ++i) {
        if (!ownedTargets_[i]) {
            ownedTargets_[i] = std::make_unique<RenderTargetFBO>();
        }
        ownedTargets_[i]->Create(width, false);
    }
    TexturePair made(ownedTargets_[0].get(), ownedTargets_[1].get());
    renderTargets_.Assign(&made);
}

void QFXEffectSourceFromPBO::SetRenderTargets(const TexturePair* pair) {
    MutexLock hold(lock_);
    renderTargets_.Assign(pair);
}

void QFXEffectSourceFromPBO::ReleaseRenderTargets() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    // Only the targets this source made are deleted; a pair handed in stays its owner's.
    renderTargets_.Assign(nullptr);
    ownedTargets_[0].reset();
    ownedTargets_[1].reset();
}

// Copies only the movie and the current value; the fit mode, aspects, frame mode and targets are
// not carried over.
QFXEffect* QFXEffectSourceFromPBO::Clone() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    auto* copy = new QFXEffectSourceFromPBO(movie_);
    copy->SetValue(currentValue_);
    return copy;
}

// Callers hold lock_. With an odd number of turns, the crop scales are swapped before the corners
// are turned, so that s keeps acting across the picture as it is shown.
std::array<float, 8> QFXEffectSourceFromPBO::TurnedCornersAlt(GLTextureObj* texture) {
    const Geometry& g = geometry_;
    // The crop scales apply to the picture as shown: across the frame's other side when turned.
    const bool sideways = quarterTurns_ % 2 != 0;
    return TurnCorners(texture->NewScaledCornersAlt(sideways ? g.t : g.s, sideways ? g.s : g.t),
                       quarterTurns_, kAltU, kAltV);
}

// altIndex runs 0 to 3 for bottom-left, top-left, bottom-right and top-right. The black texture,
// or an unturned held frame, sends its own corner uncropped (scale 1). A turned held frame
// computes all four corners and sends the one asked for.
void QFXEffectSourceFromPBO::SendHeldCorner(int altIndex) {
    GLTextureObj* texture = HeldOrBlack();
    if (texture == nullptr) return;
    if (heldTexture_ == nullptr || quarterTurns_ == 0) {
        switch (altIndex) {
            case 0:
                texture->TexCoordCorner0(1.0f, 1.0f, 0);
                break;
            case 1:
                texture->TexCoordCorner1(1.0f, 1.0f, 0);
                break;
            case 2:
                texture->TexCoordCorner2(1.0f, 1.0f, 0);
                break;
            default:
                texture->TexCoordCorner3(1.0f, 1.0f, 0);
                break;
        }
        return;
    }
    const std::array<float, 8> coords =
        TurnCorners(texture->NewScaledCornersAlt(1.0f, 1.0f), quarterTurns_, kAltU, kAltV);
    glTexCoord2f(coords[2 * altIndex], coords[2 * altIndex + 1]);
}

GLTextureObj* QFXEffectSourceFromPBO::HeldOrBlack() {
    return heldTexture_ != nullptr ? heldTexture_ : Shared().black;
}

// The parameters are unused. visible_ stays false unless the movie reports that it is open.
void QFXEffectSourceFromPBO::Render(const TexturePair*, float, bool, float, float, float) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    visible_ = false;
    if (!useFramebuffers_) {
        RenderHeld();
        return;
    }
    // With no second target there is nothing to draw into, so the pair is swapped rather than
    // drawn.
    if (IsBypassed() || renderTargets_.Second() == nullptr) {
        renderTargets_.Swap();
        return;
    }
    // Both targets are cleared, and only the second receives the picture; DrawQuad reads from that
    // one.
    for (RenderTargetFBO* target : {renderTargets_.First(), renderTargets_.Second()}) {
        if (target != nullptr && target->Begin()) {
            glClear(GL_COLOR_BUFFER_BIT);
            target->End();
        }
    }
    RenderTargetFBO* target = renderTargets_.Second();
    // Returning here is possible because no frame textures have been fetched yet, so no item lock
    // is held.
    if (!target->Begin()) {
        return;
    }
    // Maps the unit square onto the target, the space that the band coordinates of the geometry
    // use.
    gluOrtho2D(0, 1, 0, 1);

    GLTextureObj* before = nullptr;
    GLTextureObj* after = nullptr;
    blend_ = 0.0;
    if (movie_ != nullptr) {
        visible_ = movie_->IsOpen();
        // The textures come back with their item locks taken; these are released once the target
        // has ended.
        movie_->GetFrameTextures(&before, &after, &blend_);
    }
    glColor4f(1, 1, 1, 1);
    const Geometry& g = geometry_;
    if (before == nullptr && after == nullptr) {
        // With no frame, the band is filled with black instead.
        glColor4f(0, 0, 0, 1);
        const GLfloat band[] = {g.x0, g.y1, g.x0, g.y0, g.x1, g.y1, g.x1, g.y0};
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(2, GL_FLOAT, 0, band);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glColor4f(1, 1, 1, 1);
    } else {
        if (before != nullptr) {
            frameStatus_ = before->ColourMode();
        }
        // In before-only frame mode the blend is forced to 0, so the after frame is skipped.
        if (frameMode_ == kFrameModeBefore) {
            blend_ = 0.0;
        }
        // Saves the blend state that the cross-fade changes, and restores it at glPopAttrib.
        glPushAttrib(GL_COLOR_BUFFER_BIT);
        glDisable(GL_BLEND);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        const float blend = static_cast<float>(blend_);
        if (before != nullptr) {
            DrawFrame(before, 1.0f - blend);
        }
        // The after frame is added with weight blend (GL_ONE, GL_ONE). With blend 0.25, the result
        // is 0.75 of the before frame plus 0.25 of the after frame.
        if (after != nullptr && blend > 0) {
            if (before != nullptr) {
                glEnable(GL_BLEND);
                glBlendFunc(GL_ONE, GL_ONE);
            }
            DrawFrame(after, blend);
        }
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glPopAttrib();
        glColor4f(1, 1, 1, 1);
    }
    target->End();
    if (before != nullptr) {
        before->itemLock.Unlock();
    }
    if (after != nullptr) {
        after->itemLock.Unlock();
    }
}

// Callers hold both locks. The weight reaches the pixels through glColor: the shader multiplies by
// gl_Color, and textures drawn without a program use GL_MODULATE, which Render sets.
void QFXEffectSourceFromPBO::DrawFrame(GLTextureObj* texture, float weight) {
    SharedObjects& shared = Shared();
    ShaderProgram* program = nullptr;
    int texWidthLocation = -1;
    if (texture->ColourMode() == GLTextureObj::kModeCbYCrY) {
        program = shared.programs[kProgramCbYCrY];
        texWidthLocation = shared.texWidthLocation[kProgramCbYCrY];
    } else if (texture->ColourMode() == GLTextureObj::kModeYCbYCr) {
        program = shared.programs[kProgramYCbYCr];
        texWidthLocation = shared.texWidthLocation[kProgramYCbYCr];
    }
    if (program != nullptr) {
        if (texWidthLocation >= 0) {
            // For normalised textures the shader needs the width in texels to find the pair under
            // each fragment.
            program->SetUniform1f(texWidthLocation, static_cast<float>(texture->Width()));
        }
        program->Bind();
    }
    glColor4f(weight, weight, weight, 1.0f);
    texture->Bind();
    const Geometry& g = geometry_;
    const std::array<float, 8> coords = TurnedCornersAlt(texture);
    const GLfloat vertices[] = {g.x0, g.y1, g.x0, g.y0, g.x1, g.y1, g.x1, g.y0};
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    glTexCoordPointer(2, GL_FLOAT, 0, coords.data());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    texture->Unbind();
    if (program != nullptr) {
        program->Unbind();
    }
}

// Callers hold both locks. When both frames exist, the nearer one is kept: with blend >= 0.5 that
// is the after frame, so a blend of exactly 0.5 keeps it.
void QFXEffectSourceFromPBO::RenderHeld() {
    heldTexture_ = nullptr;
    GLTextureObj* before = nullptr;
    GLTextureObj* after = nullptr;
    double blend = 0.0;
    if (movie_ != nullptr) {
        visible_ = movie_->IsOpen();
        movie_->GetFrameTextures(&before, &after, &blend);
    }
    if (before != nullptr && after != nullptr) {
        heldTexture_ = blend >= 0.5 ? after : before;
    } else {
        heldTexture_ = before != nullptr ? before : after;
    }
    // The item locks come back at once. Only this thread uploads into or draws with the
    // cache's textures and their lock is recursive, so holding one until the next render
    // would protect nothing and would put every lock this thread takes meanwhile after it.
    // The entry itself lives as long as the frame cache, which outlives this source.
    if (before != nullptr) {
        before->itemLock.Unlock();
    }
    if (after != nullptr) {
        after->itemLock.Unlock();
    }
}

void QFXEffectSourceFromPBO::BindFirstTexture() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    // In framebuffer mode DrawQuad binds the target's texture itself, so nothing is bound here.
    if (useFramebuffers_) {
        return;
    }
    if (GLTextureObj* texture = HeldOrBlack()) {
        texture->Bind();
    }
}

void QFXEffectSourceFromPBO::UnbindFirstTexture() {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    if (useFramebuffers_) {
        return;
    }
    if (GLTextureObj* texture = HeldOrBlack()) {
        texture->Unbind();
    }
}

void QFXEffectSourceFromPBO::TexCoordBottomLeft() {
    // In framebuffer mode the target is drawn unturned, so the base class's corners apply.
    if (useFramebuffers_) {
        QFXEffect::TexCoordBottomLeft();
        return;
    }
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    SendHeldCorner(0);
}

void QFXEffectSourceFromPBO::TexCoordTopLeft() {
    if (useFramebuffers_) {
        QFXEffect::TexCoordTopLeft();
        return;
    }
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    SendHeldCorner(1);
}

void QFXEffectSourceFromPBO::TexCoordBottomRight() {
    if (useFramebuffers_) {
        QFXEffect::TexCoordBottomRight();
        return;
    }
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    SendHeldCorner(2);
}

void QFXEffectSourceFromPBO::TexCoordTopRight() {
    if (useFramebuffers_) {
        QFXEffect::TexCoordTopRight();
        return;
    }
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    SendHeldCorner(3);
}

void QFXEffectSourceFromPBO::DrawQuad(float x0, float y0, float x1, float y1) {
    MutexLock gl(*GlobalGLMutex());
    MutexLock hold(lock_);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // Only the texture coordinate array is disabled at the end.
    if (useFramebuffers_) {
        // Render leaves the picture in the second target (the first was only cleared).
        RenderTargetFBO* picture = renderTargets_.Second();
        if (picture != nullptr) {
            picture->BindTexture();
        }
        const GLfloat vertices[] = {x0, y0, x0, y1, x1, y0, x1, y1};
        const GLfloat coords[] = {0, 1, 1, 1, 0, 0, 1, 0};
        glVertexPointer(2, GL_FLOAT, 0, vertices);
        glTexCoordPointer(2, GL_FLOAT, 0, coords);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        if (picture != nullptr) {
            picture->UnbindTexture();
        }
    } else {
        // The translation and scale map the unit square onto the requested rectangle, so the band
        // and crop apply inside it.
        glPushMatrix();
        glTranslatef(x0, y0, 0);
        glScalef(x1 - x0, y1 - y0, 1);
        const Geometry& g = geometry_;
        GLTextureObj* texture = HeldOrBlack();
        if (texture != nullptr) {
            texture->Bind();
            // A turned picture is cropped across its own other side.
            const bool sideways = heldTexture_ != nullptr && quarterTurns_ % 2 != 0;
            const std::array<float, 8> coords =
                TurnCorners(texture->NewScaledCorners(sideways ? g.t : g.s, sideways ? g.s : g.t),
                            heldTexture_ != nullptr ? quarterTurns_ : 0, kPlainU, kPlainV);
            // The held frame is upright: the band runs across the picture's height.
            const GLfloat held[] = {g.y0, g.x0, g.y0, g.x1, g.y1, g.x0, g.y1, g.x1};
            // The black texture uses the band as it stands, x across the width.
            const GLfloat black[] = {g.x0, g.y0, g.x0, g.y1, g.x1, g.y0, g.x1, g.y1};
            glVertexPointer(2, GL_FLOAT, 0, heldTexture_ != nullptr ? held : black);
            glTexCoordPointer(2, GL_FLOAT, 0, coords.data());
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            texture->Unbind();
        }
        glPopMatrix();
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}
