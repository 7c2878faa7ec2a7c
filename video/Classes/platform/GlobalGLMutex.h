#pragma once

#include "platform/FakeMutex.h"

// The process-wide GL lock: one FakeMutex (tag 2), built during static initialisation and
// never destroyed. Callers only Lock before their first GL call and Unlock after their last;
// it has no effect, since only the one render thread issues GL calls. The brackets stay so the
// GL sections (and their order before each object's own lock) are marked in one place.
// Threads: any (the render thread in practice).
FakeMutex* GlobalGLMutex();
