// turnvane-video: the engine process. It reads no command line.
#include <cstdio>

#include "engine/EngineMain.h"

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return EngineMain();
}
