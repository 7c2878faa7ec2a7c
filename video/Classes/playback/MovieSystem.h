#pragma once

#include <cstdint>

class QFXMovie;

// The movie factory and the movie system's start and stop: which back-end plays a file, the
// replacement of a player's movie when the back-end changes (the frame cache moves to the new
// movie) and the process-wide default byte budget of new movies.
// Threads: InitMovieSystem and ShutdownMovieSystem while no decode thread runs;
// SetDefaultBufferBudget on the render thread; OpenMovieFile and OpenMovieFileAs on the decode
// thread that owns the slot, with every other thread kept out of the slot's movie. The flags
// and the budget are atomic; nothing else is shared.

// Makes a movie of a back-end type (QFXMovie::kTypeFFmpeg or kTypeGst) with a byte budget,
// budget-adjustable. The back-ends install theirs; tests install synthetic ones.
using MovieMaker = QFXMovie* (*)(int type, uint32_t budget);

// Starts the back-ends and reads "AlwaysUseQuickTime" once; later calls do nothing.
void InitMovieSystem();
bool ShutdownMovieSystem();
bool IsMovieSystemStarted();
// Tests: not started and no "AlwaysUseQuickTime" read, as in a fresh process, so the next
// InitMovieSystem reads the setting again. No decode thread may run.
void ForgetMovieSystemStartForTest();
void SetDefaultBufferBudget(uint32_t bytes);
uint32_t GetDefaultBufferBudget();
// True when "AlwaysUseQuickTime" was set at start: every file opens with FFmpeg first.
bool AlwaysUseFFmpeg();

// null restores the built-in maker.
void SetMovieMaker(MovieMaker maker);

// Opens `path` (none: just makes sure the slot holds a movie of the preferred back-end) in the
// slot's movie or in a new movie of the preferred back-end, which replaces and deletes the
// old one. A path the slot's movie last opened is not opened again. Answers true; the outcome
// shows in the slot movie's IsOpen. A host path opens only when it names an existing regular
// file.
bool OpenMovieFile(QFXMovie** slot, const char* path, uint32_t budget);
// The retry on the second back-end after the first refused `path`: a new movie of `type`
// takes the slot and the frame cache; the slot's movie and `failedMovie` (when given) are
// deleted. Answers true.
bool OpenMovieFileAs(QFXMovie** slot, const char* path, uint32_t budget, int type,
                     QFXMovie* failedMovie);
