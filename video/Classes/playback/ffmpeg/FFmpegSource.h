#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "playback/ffmpeg/FFmpegInput.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// One open file of the FFmpeg back-end: its demuxer, the video stream's codec and where the
// decoder stands. Made by DecoderFFmpeg::Probe, owned by the decoder from SetTrack on; freeing
// it frees the codec, the packet, the frame, the scaler and the file.
// Threads: the decode thread only (the decoder lock guards it once the decoder holds it).
struct FFmpegSource {
    FFmpegSource() = default;
    ~FFmpegSource();
    FFmpegSource(const FFmpegSource&) = delete;
    FFmpegSource& operator=(const FFmpegSource&) = delete;

    std::string path;  // as the host gave it, for the lines that name the file
    std::unique_ptr<FFmpegInput> input;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    int stream = -1;
    int timeBaseNum = 0;  // of the stream
    int timeBaseDen = 1;

    // Stream facts, from decoded frames where they can be.
    int width = 0;
    int height = 0;
    int fpsNum = 0;
    int fpsDen = 1;
    uint32_t frameCount = 0;
    bool noRate = false;  // the file gives no frame rate: its first picture stands for it all
    int64_t origin = 0;   // the first frame's stamp: frame 1 starts here
    int64_t firstPacketStamp = 0;          // of the first keyframe packet; no seek aims before it
    int64_t firstPacketShown = INT64_MIN;  // that packet's presentation stamp; INT64_MIN: none
    int indexEntriesAtOpen = 0;       // the stream's index as the header gave it, before any read
    int reorderDelay = 0;             // frames a picture may come out after its packet went in
    bool indexByDecodeStamp = false;  // the demuxer's keyframe index holds decode stamps
    bool dropBroken = false;          // the codec gives broken pictures too, flagged (H.264)

    // Where the decoder stands.
    uint32_t lastOut = 0;      // highest frame number out since the last seek; 0: none
    int64_t lastFedStamp = 0;  // decode stamp of the last packet sent
    bool needSeek = true;      // the codec holds nothing usable (opened, drained, failed)
    bool needKeyframe = true;  // flushed or new: only a keyframe may be sent next

    // What the pass (the packets read since the last seek) knows of the numbers it read.
    int64_t passKeyShown = INT64_MIN;  // the keyframe it began at, shown at; INT64_MIN: unknown
    uint32_t passFloor = 0;            // numbers up to it may have packets from before the pass
    bool passJudges = false;           // every packet of the pass had its presentation stamp
    uint32_t passCrossed = 0;          // the pass read every packet of the numbers up to it
    std::vector<int64_t> passLatest;   // the latest stamps read by the pass, ascending
};
