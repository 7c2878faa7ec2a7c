#pragma once
// Gives the named blocks of one test process a prefix of their own, so tests that create the
// same kind run in parallel without meeting each other's blocks.
#include <unistd.h>

#include <cstdlib>
#include <string>

inline std::string UseOwnShmPrefix() {
    const std::string prefix = "tvtest" + std::to_string(getpid()) + "_";
    setenv("TURNVANE_SHM_PREFIX", prefix.c_str(), 1);
    return prefix;
}
