#pragma once
// What an open movie must say about a test clip, as ffprobe counted it; shared by the back-end
// tests. Threads: the test's.

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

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

// The group of pictures a frame belongs to, by ffprobe's keyframes (positions among the shown
// frames): from the keyframe at or before it (frame 1 when an edit list hides the keyframe
// before the first shown frame) to the frame before the next keyframe or the last frame.
inline std::pair<uint32_t, uint32_t> GroupOf(const tvtest::ClipFacts& clip, uint32_t frame) {
    uint32_t first = 1, last = uint32_t(clip.frames);
    for (int k : clip.keyframes) {
        if (uint32_t(k) > frame) {
            last = uint32_t(k) - 1;
            break;
        }
        first = uint32_t(k);
    }
    return {first, last};
}

// Every frame's keyframe bounds against ffprobe's keyframes.
inline void ExpectGroupsOf(QFXMovie& movie, const tvtest::ClipFacts& clip) {
    ASSERT_FALSE(clip.keyframes.empty());
    for (uint32_t f = 1; f <= uint32_t(clip.frames); ++f) {
        uint32_t first = 0, last = 0;
        ASSERT_TRUE(movie.GetKeyframeBounds(f, &first, &last)) << f;
        EXPECT_EQ(std::make_pair(first, last), GroupOf(clip, f)) << f;
    }
    uint32_t first = 0, last = 0;
    EXPECT_FALSE(movie.GetKeyframeBounds(0, &first, &last));
    EXPECT_FALSE(movie.GetKeyframeBounds(uint32_t(clip.frames) + 1, &first, &last));
}
