#include <gtest/gtest.h>

#include <thread>

#include "platform/DataFolders.h"
#include "platform/GlobalGLMutex.h"
#include "platform/StartupStatics.h"

TEST(StartupStatics, GlobalGLMutexIsOneDoNothingLock) {
    StartupStatics::Build();
    StartupStatics::Build();
    FakeMutex* gl = GlobalGLMutex();
    ASSERT_NE(gl, nullptr);
    EXPECT_EQ(gl, GlobalGLMutex());
    gl->Lock();
    bool takenElsewhere = false;
    std::thread other([&] { takenElsewhere = GlobalGLMutex()->TryLock(); });
    other.join();
    EXPECT_TRUE(takenElsewhere);
    gl->Unlock();
    EXPECT_FALSE(DataFolders::DataFolder().empty());
}
