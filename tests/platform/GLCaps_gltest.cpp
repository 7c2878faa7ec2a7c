/*
 * Runs GLCaps against the real driver under the test context. Every query behind
 * CanUseFramebuffers answers yes. An answer computed while a context is current still holds after
 * the context is released, even though HasCurrentContext then turns false.
 */
#include "platform/GLCaps.h"

#include "support/GLTestContext.h"

namespace {

using GLCapsOnLlvmpipe = tvtest::GLTest;

TEST_F(GLCapsOnLlvmpipe, RealDriverOffersFramebuffers) {
    EXPECT_TRUE(GLCaps::HasCurrentContext());
    EXPECT_TRUE(GLCaps::HasFramebufferObject());
    EXPECT_TRUE(GLCaps::GLSLUsable());
    EXPECT_GT(GLCaps::VideoMemoryMB(), GLCaps::kMinVideoMemoryMB);
    EXPECT_TRUE(GLCaps::IsNotIntel());
    EXPECT_TRUE(GLCaps::CanUseFramebuffers());
    EXPECT_GE(GLCaps::QueryMaxTextureSize(), 2048);
}

TEST_F(GLCapsOnLlvmpipe, AnswerStaysAfterContextIsGone) {
    ASSERT_TRUE(GLCaps::CanUseFramebuffers());
    gl_->ReleaseCurrent();
    EXPECT_FALSE(GLCaps::HasCurrentContext());
    EXPECT_TRUE(GLCaps::CanUseFramebuffers());
}

}  // namespace
