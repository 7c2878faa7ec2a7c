/*
 * Drives GLCaps' framebuffer decision through a fake GLCapsSource whose answers are plain fields;
 * the fixture clears the cache and installs the fake before each test, and removes both
 * afterwards. The tables fix each rule of CanUseFramebuffers: the framebuffer extension, a
 * video-memory floor between 45 and 46 MB, and an exact, case-sensitive vendor match that is
 * waived for Mesa version strings unless the vendor is forced. Other tests check that the checks
 * stop at the first failure, that a computed answer is cached so the source is not asked again,
 * and that a call without a context answers false without caching.
 */
#include "platform/GLCaps.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// A driver described by a few numbers; counts every question it is asked.
class FakeCaps : public GLCapsSource {
public:
    bool context = true;
    std::set<GLExtension> extensions{GLExtension::FramebufferObject};
    // 64 is above the 45/46 MB floor, so with the extension set and this vendor the default fake
    // passes every check.
    unsigned videoMB = 64;
    const char* vendor = "Mesa/X.org";
    const char* version = nullptr;
    bool vendorForced = false;
    // Only the five counted overrides bump this; Version and VendorForced do not, so a count of 0
    // shows that none of the driver queries ran.
    int calls = 0;

    bool HasCurrentContext() override {
        ++calls;
        return context;
    }
    bool HasExtension(GLExtension e) override {
        ++calls;
        return extensions.count(e) != 0;
    }
    unsigned VideoMemoryMB() override {
        ++calls;
        return videoMB;
    }
    const char* Vendor() override {
        ++calls;
        return vendor;
    }
    int MaxTextureSize() override {
        ++calls;
        return 4096;
    }
    const char* Version() override { return version; }
    bool VendorForced() override { return vendorForced; }
};

class GLCapsDecision : public ::testing::Test {
protected:
    void SetUp() override {
        // Forget runs first so that an answer cached by an earlier test, on another source, cannot
        // decide this one.
        GLCaps::Forget();
        GLCaps::SetSource(&fake);
    }
    void TearDown() override {
        GLCaps::SetSource(nullptr);
        GLCaps::Forget();
    }
    FakeCaps fake;
};

struct Case {
    const char* what;
    bool fbo;
    unsigned videoMB;
    const char* vendor;
    bool usable;
};

TEST_F(GLCapsDecision, DecisionTable) {
    const Case cases[] = {
        {"vendor exactly Intel", true, 64, "Intel", false},
        {"longer Intel vendor", true, 64, "Intel Open Source Technology Center", true},
        {"Intel prefix without space", true, 64, "IntelX", true},
        {"vendor in lower case", true, 64, "intel", true},
        {"no vendor string", true, 64, nullptr, true},
        {"45 MB", true, 45, "Mesa/X.org", false},
        {"46 MB", true, 46, "Mesa/X.org", true},
        {"unreadable video memory", true, 0, "Mesa/X.org", false},
        {"no framebuffer extension", false, 512, "Mesa/X.org", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row must be decided afresh; without Forget, the first row's cached answer would be
        // returned for all of them.
        GLCaps::Forget();
        fake.extensions.clear();
        if (c.fbo) fake.extensions.insert(GLExtension::FramebufferObject);
        fake.videoMB = c.videoMB;
        fake.vendor = c.vendor;
        EXPECT_EQ(GLCaps::CanUseFramebuffers(), c.usable);
    }
}

// The vendor rule meant the Windows driver of its day: Mesa's Intel drivers report "Intel" too
// and keep their framebuffers; a vendor forced through Mesa's setting (the tests' stand-in for
// that driver) is still refused.
TEST_F(GLCapsDecision, VendorRuleSparesMesaUnlessTheVendorIsForced) {
    const struct {
        const char* what;
        const char* vendor;
        const char* version;
        bool forced;
        bool usable;
    } cases[] = {
        {"Mesa's Intel driver", "Intel", "4.6 (Compatibility Profile) Mesa 22.3.6", false, true},
        {"Mesa with the vendor forced", "Intel", "4.5 (Compatibility Profile) Mesa 22.3.6", true,
         false},
        {"another driver", "Intel", "4.6.0 - Build 31.0.101.4255", false, false},
        {"no version string", "Intel", nullptr, false, false},
        {"forced to another vendor", "Mesa/X.org", "4.5 Mesa 22.3.6", true, true},
        {"lower-case mesa is not Mesa", "Intel", "4.6 mesa", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GLCaps::Forget();
        fake.vendor = c.vendor;
        fake.version = c.version;
        fake.vendorForced = c.forced;
        // The extension and the 64 MB default pass in every row, so only the vendor rule decides,
        // and IsNotIntel and CanUseFramebuffers must agree.
        EXPECT_EQ(GLCaps::IsNotIntel(), c.usable);
        EXPECT_EQ(GLCaps::CanUseFramebuffers(), c.usable);
    }
}

TEST_F(GLCapsDecision, TestsStopAtFirstFailure) {
    // Without the extension neither video memory nor vendor is asked.
    class Strict : public FakeCaps {
    public:
        unsigned VideoMemoryMB() override {
            ADD_FAILURE() << "video memory read";
            return 64;
        }
        const char* Vendor() override {
            ADD_FAILURE() << "vendor read";
            return "x";
        }
    } strict;
    strict.extensions.clear();
    GLCaps::SetSource(&strict);
    EXPECT_FALSE(GLCaps::CanUseFramebuffers());
    // The fake goes back in before strict leaves scope, so GLCaps does not hold a pointer to a
    // destroyed source until TearDown.
    GLCaps::SetSource(&fake);
}

TEST_F(GLCapsDecision, SecondCallAsksNothing) {
    for (bool usable : {true, false}) {
        GLCaps::Forget();
        fake.vendor = usable ? "Mesa/X.org" : "Intel";
        EXPECT_EQ(GLCaps::CanUseFramebuffers(), usable);
        // The second call drops the context and swaps the vendor to the opposite verdict, so only
        // a cached first answer can return the same result with calls still 0.
        fake.calls = 0;
        fake.context = false;  // also from a thread without a context
        fake.vendor = usable ? "Intel" : "Mesa/X.org";
        EXPECT_EQ(GLCaps::CanUseFramebuffers(), usable);
        EXPECT_EQ(fake.calls, 0);
        fake.context = true;
    }
}

TEST_F(GLCapsDecision, WithoutContextAnswersFalseAndDoesNotCache) {
    fake.context = false;
    EXPECT_FALSE(GLCaps::CanUseFramebuffers());
    fake.context = true;
    EXPECT_TRUE(GLCaps::CanUseFramebuffers());
}

TEST_F(GLCapsDecision, ExtensionFlagsComeFromTheSource) {
    fake.extensions = {GLExtension::ShadingLanguage100, GLExtension::Multitexture};
    EXPECT_TRUE(GLCaps::GLSLUsable());
    EXPECT_TRUE(GLCaps::HasMultitexture());
    EXPECT_FALSE(GLCaps::HasFramebufferObject());
    EXPECT_FALSE(GLCaps::HasTextureRectangle());
    EXPECT_FALSE(GLCaps::HasAppleYCbCr422());
    EXPECT_FALSE(GLCaps::HasBlendColor());
}

// Without the fixture, no fake is installed, so these run the real queries on a thread with no GL
// context and all answer false or 0.
TEST(GLCapsReal, WithoutAnyContextAnswersFalse) {
    GLCaps::Forget();
    EXPECT_FALSE(GLCaps::HasCurrentContext());
    EXPECT_FALSE(GLCaps::CanUseFramebuffers());
    EXPECT_EQ(GLCaps::QueryContextVideoMemoryMB(), 0u);
}

}  // namespace
