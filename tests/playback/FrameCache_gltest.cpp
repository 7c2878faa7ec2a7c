#include <gtest/gtest.h>

#include "FrameCacheTestKit.h"
#include "platform/GLTextureCaps.h"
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

}  // namespace
