#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "FrameCacheTestKit.h"
#include "platform/GLTextureCaps.h"
#include "platform/GLTextureObj.h"
#include "platform/PixelBufferObj.h"
#include "playback/TextureUploader.h"
#include "playback/VideoBufferManager2Tier.h"
#include "support/GLTestContext.h"

namespace {

using fctest::StampedBuffer;

// The frame number a BGRA texel of a stamped buffer carries.
uint32_t FrameOfTexels(const std::vector<uint8_t>& rgba) {
    if (rgba.size() < 4) return 0;
    return uint32_t(rgba[2]) | uint32_t(rgba[1]) << 8 | uint32_t(rgba[0]) << 16 |
           uint32_t(rgba[3]) << 24;
}

class FrameCacheGL : public tvtest::GLTest {};

TEST_F(FrameCacheGL, RendererGetsTheCachedFramesAsTextures) {
    InitGLTextureCaps();
    VideoBufferManager2Tier manager(20, 5, nullptr);
    manager.SetRingSize(1000);
    for (uint32_t f : {0x010203u, 0x010208u}) manager.AddPixelBuffer(new StampedBuffer(f));

    GLTextureObj *before = nullptr, *after = nullptr;
    int bd = -1, ad = -1;
    manager.GetFrameTextures(0x010205, &before, &after, &bd, &ad);
    ASSERT_NE(before, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(bd, 2);
    EXPECT_EQ(ad, 3);
    for (GLTextureObj* t : {before, after}) {
        EXPECT_TRUE(t->Exists());
        EXPECT_NE(t->TextureName(), 0u);
        int w = 0, h = 0;
        auto texels = tvtest::ReadTextureRGBA(t->Target(), t->TextureName(), &w, &h);
        EXPECT_EQ(w, 4);
        EXPECT_EQ(h, 1);
        EXPECT_EQ(FrameOfTexels(texels), t->frameNumber);
        t->itemLock.Unlock();
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // After a flush the next lookup makes a fresh texture of the frame.
    manager.Flush();
    manager.AddPixelBuffer(new StampedBuffer(0x010205));
    before = after = nullptr;
    manager.GetFrameTextures(0x010205, &before, &after, &bd, &ad);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(after, nullptr);
    EXPECT_TRUE(before->HasValidData());
    EXPECT_EQ(FrameOfTexels(tvtest::ReadTextureRGBA(before->Target(), before->TextureName())),
              0x010205u);
    before->itemLock.Unlock();
    EXPECT_EQ(manager.GetCounters().uploads, 3u);
}

// A BGRA frame of any size whose every pixel word holds the frame number.
class WideStamp : public PixelBufferObj {
public:
    WideStamp(uint32_t frame, int w, int h) {
        EXPECT_TRUE(EnsureCapacity(size_t(w) * h * 4));
        width = w;
        height = h;
        rowBytes = w * 4;
        frameNumber = frame;
        for (size_t i = 0; i < size_t(w) * h; ++i) std::memcpy(data + 4 * i, &frame, 4);
    }
};

TEST_F(FrameCacheGL, AfterAFlushNoTextureKeepsTheLargerPicture) {
    InitGLTextureCaps();
    VideoBufferManager2Tier manager(20, 5, nullptr);
    manager.SetRingSize(1000);
    constexpr int kLarge = 512;
    for (uint32_t f : {0x010201u, 0x010202u})
        manager.AddPixelBuffer(new WideStamp(f, kLarge, kLarge));
    GLTextureObj *before = nullptr, *after = nullptr, *single = nullptr;
    manager.GetFrameTextures(0x010201, &before, &after, nullptr, nullptr);
    manager.GetFrameTexture(0x010202, &single);
    std::vector<GLuint> oldNames;
    for (GLTextureObj* t : {before, after, single}) {
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->Width(), kLarge);
        oldNames.push_back(t->TextureName());
        t->itemLock.Unlock();
    }

    // The decode thread flushes: it issues no GL, the textures are still there.
    std::thread([&] { manager.Flush(); }).join();
    for (GLuint name : oldNames) EXPECT_TRUE(glIsTexture(name));

    // The next clip's smaller frame: drawn right, and no entry of either cache keeps a texture
    // of the larger picture.
    manager.AddPixelBuffer(new StampedBuffer(0x010205));
    before = after = single = nullptr;
    manager.GetFrameTextures(0x010205, &before, &after, nullptr, nullptr);
    manager.GetFrameTexture(0x010205, &single);
    ASSERT_NE(before, nullptr);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(after, nullptr);
    for (GLTextureObj* t : {before, single}) {
        int w = 0, h = 0;
        auto texels = tvtest::ReadTextureRGBA(t->Target(), t->TextureName(), &w, &h);
        EXPECT_EQ(w, 4);
        EXPECT_EQ(h, 1);
        EXPECT_EQ(FrameOfTexels(texels), 0x010205u);
        t->itemLock.Unlock();
    }
    std::vector<GLuint> liveNames;
    for (GLTextureCB* cache : {manager.GetTextureCache(), manager.GetSingleFrameTextureCache()}) {
        for (int i = 0; i < cache->GetCapacity(); ++i) {
            GLTextureObj* t = cache->GetByIndex(i);
            if (!t->Exists()) continue;
            int w = 0, h = 0;
            tvtest::ReadTextureRGBA(t->Target(), t->TextureName(), &w, &h);
            EXPECT_EQ(w, 4) << "entry " << i;
            EXPECT_EQ(h, 1) << "entry " << i;
            liveNames.push_back(t->TextureName());
        }
    }
    EXPECT_EQ(liveNames.size(), 2u);
    // GL may hand a deleted name out again; any other old name is no texture any more.
    for (GLuint name : oldNames) {
        if (std::find(liveNames.begin(), liveNames.end(), name) == liveNames.end()) {
            EXPECT_FALSE(glIsTexture(name)) << name;
        }
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(FrameCacheGL, DestroyingTheCacheDeletesItsTextures) {
    GLuint name = 0;
    {
        VideoBufferManager2Tier manager(20, 5, nullptr);
        manager.SetRingSize(100);
        manager.AddPixelBuffer(new StampedBuffer(7));
        GLTextureObj* single = nullptr;
        manager.GetFrameTexture(7, &single);
        ASSERT_NE(single, nullptr);
        name = single->TextureName();
        EXPECT_TRUE(glIsTexture(name));
        single->itemLock.Unlock();
    }
    EXPECT_FALSE(glIsTexture(name));
}

// Frames stream through one pixel-buffer object per texture cache; it goes with the cache's
// textures on a resize and when the cache goes, so nothing GL is left behind.
TEST_F(FrameCacheGL, UploadsStreamThroughOneBufferObjectThatGoesWithTheCache) {
    InitGLTextureCaps();
    ASSERT_TRUE(PixelBufferObjectsSupported.load());
    GLuint staging = 0;
    std::vector<GLuint> textures;
    {
        GLTextureCB cache(3, 1000);
        auto* uploader = dynamic_cast<GLTextureUploader*>(cache.GetUploader());
        ASSERT_NE(uploader, nullptr);
        auto uploadAll = [&](uint32_t first, uint32_t last) {
            for (uint32_t f = first; f <= last; ++f) {
                StampedBuffer frame(f);
                GLTextureObj* t = cache.Upload(&frame, false);
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(FrameOfTexels(tvtest::ReadTextureRGBA(t->Target(), t->TextureName())), f);
                t->itemLock.Unlock();
            }
        };
        uploadAll(1, 40);
        staging = uploader->Staging().Name();
        EXPECT_NE(staging, 0u);
        EXPECT_EQ(uploader->Staging().Staged(), 40u);
        for (int i = 0; i < cache.GetCapacity(); ++i)
            textures.push_back(cache.GetByIndex(i)->TextureName());
        for (GLuint t : textures) EXPECT_TRUE(glIsTexture(t));

        cache.SetLength(4);
        EXPECT_FALSE(glIsBuffer(staging));
        for (GLuint t : textures) EXPECT_FALSE(glIsTexture(t));

        uploadAll(41, 50);
        staging = uploader->Staging().Name();
        textures.clear();
        for (int i = 0; i < cache.GetCapacity(); ++i)
            textures.push_back(cache.GetByIndex(i)->TextureName());
        EXPECT_TRUE(glIsBuffer(staging));
    }
    EXPECT_FALSE(glIsBuffer(staging));
    for (GLuint t : textures) EXPECT_FALSE(glIsTexture(t));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A packed 4:2:2 frame goes up as B G R A where textures do not take packed frames (the host's
// YUV mode 1): the uploader converts it (BT.601 limited range); where they do, it goes up packed
// for the shader. Either way the texture shows the frame's colours.
TEST_F(FrameCacheGL, PackedFramesGoUpAsBgraWhereTexturesTakeOnlyRgb) {
    InitGLTextureCaps();
    const bool savedYuv = YUVTexturesAccepted.load();
    // Two pairs a row, two rows: red, green, blue and grey, each a pair of one colour.
    const uint8_t pairs[4][4] = {
        {90, 81, 240, 81}, {54, 145, 34, 145}, {240, 41, 110, 41}, {128, 126, 128, 126}};
    const uint8_t expected[4][3] = {
        {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}};  // R G B
    for (bool yuvTextures : {false, true}) {
        SCOPED_TRACE(yuvTextures ? "packed textures" : "R G B textures");
        YUVTexturesAccepted.store(yuvTextures);
        PixelBufferObj frame;
        ASSERT_TRUE(frame.EnsureCapacity(2 * 8));
        std::memcpy(frame.data, pairs, sizeof pairs);
        frame.width = 4;
        frame.height = 2;
        frame.rowBytes = 8;
        frame.formatCode = PixelBufferObj::kFormatUYVY;
        frame.typeCode = PixelBufferObj::kTypeShort88;
        GLTextureUploader uploader;
        GLTextureObj texture;
        uploader.Upload(&texture, &frame, false);
        EXPECT_EQ(texture.ColourMode() == GLTextureObj::kModeRGB, !yuvTextures);
        int w = 0, h = 0;
        const std::vector<uint8_t> texels =
            tvtest::ReadTextureRGBA(texture.Target(), texture.TextureName(), &w, &h);
        if (yuvTextures) {
            EXPECT_EQ(w, 2);  // two pairs a row, drawn through the shader
        } else {
            ASSERT_EQ(w, 4);
            ASSERT_EQ(h, 2);
            // The first pixel of each pair has its pair's own chroma (the second one's is the
            // mean of its neighbours').
            for (int i = 0; i < 8; i += 2) {
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(texels[4 * i + c], expected[i / 2][c], 2) << i << " " << c;
            }
        }
        uploader.Delete(&texture);
        uploader.Release();
    }
    YUVTexturesAccepted.store(savedYuv);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
