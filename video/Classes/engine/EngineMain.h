#pragma once
// The process entry and the start-up sequence: data folders, the engine context with the
// application object, localization, the unit graph, the output window with its render thread,
// the callbacks, the main loop, and the orderly teardown at exit.
// Threads: main thread only (the render thread runs the context's callbacks), and one quit
// watch thread that reads only the quit flag and, when the end is stuck, removes the block name.

// Status when the output window cannot be opened (no display, no GL): the engine ends at
// once with this status rather than running without a window for ever.
inline constexpr int kExitNoWindow = 1;
// Status when the engine's own block cannot be made (another engine runs, or another user holds
// its name): the engine ends before it opens a window or reads the host's block.
inline constexpr int kExitNoOwnBlock = 2;

// After a quit signal (SIGTERM, SIGINT, SIGHUP) the orderly end has this long; past it the
// engine removes its block name and exits with status 0 at once.
inline constexpr int kOrderlyEndMs = 1500;

// The entry: ignores SIGPIPE (a dead reader of standard output loses lines, nothing more),
// starts the quit watch, and answers EngineRun's status (0 when the main loop ended).
int EngineMain();
// Starts the thread that, kOrderlyEndMs after a quit signal, removes the engine's block names
// and exits the process with status 0 if it is still running.
void StartQuitWatch();
// Start-up sequence and main loop; 0 when the loop has ended, kExitNoWindow without a window,
// kExitNoOwnBlock without the engine's own block.
int EngineRun();
// The exit handler: EngineContext::Shutdown. Registered twice; the second run does nothing.
void ShutdownAtExit();
