/*
 * Tests TexturePair's copy, crossed copy, swap and clear on its two slots, and that Destroy and
 * Clear on an empty RenderTargetPair leave it empty; the targets are only compared as pointers.
 */
#include "platform/TexturePair.h"
#include "platform/RenderTargetPair.h"

#include <gtest/gtest.h>

namespace {

// Distinct addresses stand for targets; they are never dereferenced.
RenderTargetFBO* const kA = reinterpret_cast<RenderTargetFBO*>(0x1000);
RenderTargetFBO* const kB = reinterpret_cast<RenderTargetFBO*>(0x2000);

TEST(TexturePair, AssignSwapAndClear) {
    const TexturePair src(kA, kB);
    TexturePair p;
    EXPECT_EQ(p.First(), nullptr);
    EXPECT_EQ(p.Second(), nullptr);

    p.Assign(&src);
    EXPECT_EQ(p.First(), kA);
    EXPECT_EQ(p.Second(), kB);
    p.Swap();
    EXPECT_EQ(p.First(), kB);
    EXPECT_EQ(p.Second(), kA);
    // A crossed copy from src gives (kB, kA) whatever p held before.
    p.AssignSwapped(&src);
    EXPECT_EQ(p.First(), kB);
    EXPECT_EQ(p.Second(), kA);
    // From (kB, kA) onto itself the crossed copy yields (kA, kB), so both slots are read before
    // either is written.
    p.AssignSwapped(&p);  // from itself: crossed
    EXPECT_EQ(p.First(), kA);
    EXPECT_EQ(p.Second(), kB);

    // A null source clears both slots, for Assign and AssignSwapped alike.
    p.Assign(nullptr);
    EXPECT_EQ(p.First(), nullptr);
    EXPECT_EQ(p.Second(), nullptr);
    p.Assign(&src);
    p.AssignSwapped(nullptr);
    EXPECT_EQ(p.First(), nullptr);
    EXPECT_EQ(p.Second(), nullptr);
}

TEST(RenderTargetPair, DestroyOnEmptyPairIsHarmless) {
    RenderTargetPair p;
    p.Destroy();
    p.Clear();
    EXPECT_EQ(p.First(), nullptr);
}

}  // namespace
