#pragma once
// What an open movie must say about a test clip, as ffprobe counted it; shared by the back-end
// tests. Threads: the test's.

#include <gtest/gtest.h>

#include "playback/QFXMovie.h"
#include "support/TestClips.h"

inline void ExpectMovieMatchesClip(QFXMovie& movie, const tvtest::ClipFacts& clip) {
    EXPECT_TRUE(movie.IsOpen());
    EXPECT_EQ(movie.GetWidth(), clip.width);
    EXPECT_EQ(movie.GetHeight(), clip.height);
    EXPECT_EQ(movie.GetFrameCount(), clip.frames);
    EXPECT_NEAR(movie.GetFrameRate(), clip.Fps(), 1e-9);
    EXPECT_NEAR(movie.GetLength(), clip.frames / clip.Fps(), 1e-9);
}
