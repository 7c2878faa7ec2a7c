#pragma once

// The process-wide objects that exist before the entry runs, built in one fixed order by a
// static object of StartupStatics.cpp (C++ orders statics only within one file). Each object
// is a function-local static of its owner, so a use before this order runs builds it early
// and nothing sees an unbuilt object; destruction at exit runs in reverse order of building.
// Threads: main thread only, before the entry and after it returns.
class StartupStatics {
public:
    // Builds every start-up object in order; later calls do nothing. The entry calls it
    // first so this file is linked in even when nothing else from it is used.
    static void Build();
};
