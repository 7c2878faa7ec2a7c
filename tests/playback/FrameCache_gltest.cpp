#include <gtest/gtest.h>

#include "FrameCacheTestKit.h"
#include "platform/GLTextureCaps.h"
#include "playback/TextureUploader.h"
#include "playback/VideoBufferManager2Tier.h"
#include "support/GLTestContext.h"

namespace {

using fctest::StampedBuffer;

// The frame number a BGRA texel of a stamped buffer carries.
uint32_t FrameOfTexels(const std::vector<uint8_t>& rgba) {
    if (rgba.size() < 4) return 0;
    return uint32_t(rgba[2]) | uint32_t(rgba[1]) << 8 | uint32_t(rgba[0]) << 16 | uint32_t(rgba[3]) << 24;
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

    // A flush keeps the GL names but the next upload of a frame makes a fresh texture.
    manager.Flush();
    manager.AddPixelBuffer(new StampedBuffer(0x010205));
    before = after = nullptr;
    manager.GetFrameTextures(0x010205, &before, &after, &bd, &ad);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(after, nullptr);
    EXPECT_TRUE(before->HasValidData());
    EXPECT_EQ(FrameOfTexels(tvtest::ReadTextureRGBA(before->Target(), before->TextureName())), 0x010205u);
    before->itemLock.Unlock();
    EXPECT_EQ(manager.GetCounters().uploads, 3u);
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
        for (int i = 0; i < cache.GetCapacity(); ++i) textures.push_back(cache.GetByIndex(i)->TextureName());
        for (GLuint t : textures) EXPECT_TRUE(glIsTexture(t));

        cache.SetLength(4);
        EXPECT_FALSE(glIsBuffer(staging));
        for (GLuint t : textures) EXPECT_FALSE(glIsTexture(t));

        uploadAll(41, 50);
        staging = uploader->Staging().Name();
        textures.clear();
        for (int i = 0; i < cache.GetCapacity(); ++i) textures.push_back(cache.GetByIndex(i)->TextureName());
        EXPECT_TRUE(glIsBuffer(staging));
    }
    EXPECT_FALSE(glIsBuffer(staging));
    for (GLuint t : textures) EXPECT_FALSE(glIsTexture(t));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
