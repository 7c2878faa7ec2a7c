/*
 * Opens a host file for libavformat through a custom I/O context over its own descriptor, so no
 * protocol layer sees the path. Open checks that the path is a readable regular file, wires Read,
 * Seek and Interrupt to the object, refuses nested opens, probes the format from the bytes alone
 * and rejects listed demuxers before opening the input. Every callback checks ShouldStop, which
 * combines the caller's abort flag with the deadline that SetDeadline sets.
 */
#include "playback/ffmpeg/FFmpegInput.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/MonotonicClock.h"

namespace {

// Size of the buffer handed to avio_alloc_context, allocated with av_malloc as libavformat
// requires.
constexpr int kIoBufferBytes = 64 * 1024;

// Demuxers that read further files, locations or programs named inside the file.
constexpr const char* kRefusedDemuxers[] = {
    "concat", "hls", "applehttp", "dash",     "image2",      "imf",   "webm_dash_manifest",  "sdp",
    "rtsp",   "rtp", "sap",       "avisynth", "vapoursynth", "lavfi", "libopenmpt_playlist",
};

// Every open of a further file or location: refused (the demuxer then fails on its own).
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    // Returning an error here makes any demuxer's io_open fail without touching the file system.
    return AVERROR(EPERM);
}

}  // namespace

// The name may list several demuxers separated by commas, and each one is matched whole against
// the list: "mov,mp4,m4a" checks "mov", "mp4" and "m4a", and "hlsx" matches nothing. A null name
// counts as refused.
bool FFmpegInput::IsRefusedDemuxer(const char* name) {
    if (!name) return true;
    const char* p = name;
    while (*p) {
        const char* end = std::strchr(p, ',');
        const size_t len = end ? size_t(end - p) : std::strlen(p);
        for (const char* refused : kRefusedDemuxers) {
            if (std::strlen(refused) == len && std::strncmp(p, refused, len) == 0) return true;
        }
        p += len;
        if (*p == ',') ++p;
    }
    return false;
}

// The format context is closed before the I/O context it reads through. io_->buffer is freed
// rather than the pointer first passed in, because libavformat may have replaced that buffer.
FFmpegInput::~FFmpegInput() {
    if (ctx_) avformat_close_input(&ctx_);  // leaves our own I/O alone
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0) ::close(fd_);
}

void FFmpegInput::SetDeadline(int timeoutMs) {
    // Stores an absolute monotonic time in microseconds: 5000 ms gives now plus 5,000,000 µs.
    deadlineUs_.store(timeoutMs > 0 ? int64_t(MonotonicClock::NowUs()) + int64_t(timeoutMs) * 1000
                                    : 0);
}

bool FFmpegInput::ShouldStop() const {
    if (abort_ && abort_->load()) return true;
    const int64_t deadline = deadlineUs_.load();
    return deadline != 0 && int64_t(MonotonicClock::NowUs()) > deadline;
}

std::string FFmpegInput::StopReason() const {
    return abort_ && abort_->load() ? "the open was called off" : "opening took too long";
}

// A nonzero return tells libavformat to abandon the blocking operation it is in.
int FFmpegInput::Interrupt(void* opaque) {
    return static_cast<FFmpegInput*>(opaque)->ShouldStop() ? 1 : 0;
}

int FFmpegInput::Read(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<FFmpegInput*>(opaque);
    // Returning AVERROR_EXIT stops an in-progress probe or read at once after an abort or timeout.
    if (self->ShouldStop()) return AVERROR_EXIT;
    for (;;) {
        const ssize_t n = ::read(self->fd_, buffer, size_t(size));
        if (n > 0) return int(n);
        // A zero-byte read is the end of the file, which libavformat expects as AVERROR_EOF rather
        // than 0.
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

int64_t FFmpegInput::Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<FFmpegInput*>(opaque);
    // Answers a size query from the size recorded at open, without moving the descriptor.
    if (whence & AVSEEK_SIZE) return self->size_;
    whence &= ~AVSEEK_FORCE;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return AVERROR(EINVAL);
    const off_t at = ::lseek(self->fd_, offset, whence);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

std::unique_ptr<FFmpegInput> FFmpegInput::Open(const std::string& path, const Options& options,
                                               std::string* error, bool* notAFile) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return nullptr;
    };
    if (notAFile) *notAFile = false;
    auto refuseFile = [&](const std::string& why) {
        if (notAFile) *notAFile = true;
        return fail(why);
    };
    std::unique_ptr<FFmpegInput> in(new FFmpegInput());
    in->abort_ = options.abort;
    in->SetDeadline(options.timeoutMs);
    // Non-blocking, so that a FIFO put in a file's place cannot hold the open; only a regular
    // file goes on.
    in->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in->fd_ < 0)
        return refuseFile(std::string("cannot open the file: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(in->fd_, &st) != 0 || !S_ISREG(st.st_mode)) return refuseFile("not a regular file");
    // An empty file is refused without setting *notAFile, because the path itself is a usable
    // file.
    if (st.st_size == 0) return fail("the file is empty");
    in->size_ = st.st_size;
    const int flags = ::fcntl(in->fd_, F_GETFL);
    // Blocking mode is restored only after the regular-file check, so ordinary reads need no retry
    // on EAGAIN.
    if (flags >= 0) ::fcntl(in->fd_, F_SETFL, flags & ~O_NONBLOCK);

    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (!buffer) return fail("out of memory");
    in->io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, in.get(), &FFmpegInput::Read, nullptr,
                                 &FFmpegInput::Seek);
    if (!in->io_) {
        av_free(buffer);
        return fail("out of memory");
    }
    AVFormatContext* ctx = avformat_alloc_context();
    // On this and every later failure, io_ and the descriptor are still owned by `in` and are
    // released by its destructor.
    if (!ctx) return fail("out of memory");
    ctx->pb = in->io_;
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx->interrupt_callback.callback = &FFmpegInput::Interrupt;
    ctx->interrupt_callback.opaque = in.get();
    ctx->io_open = &RefuseNestedOpen;
    ctx->protocol_whitelist = av_strdup("file");

    // The format comes from the bytes alone: the name is never looked at (no image sequence
    // pattern, no extension), so nothing but this file's content decides.
    const AVInputFormat* format = nullptr;
    // The empty file name keeps probing from matching on an extension or an image-sequence
    // pattern.
    int r = av_probe_input_buffer2(in->io_, &format, "", ctx, 0, 0);
    if (r < 0 || !format) {
        avformat_free_context(ctx);
        return fail(in->ShouldStop() ? in->StopReason() : "not a movie file FFmpeg knows");
    }
    if (IsRefusedDemuxer(format->name)) {
        avformat_free_context(ctx);
        return fail(std::string("a ") + format->name + " file refers to other files; not opened");
    }
    // On failure avformat_open_input frees the context (not our I/O).
    r = avformat_open_input(&ctx, "", format, nullptr);
    if (r < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(r, text, sizeof text);
        return fail(in->ShouldStop() ? in->StopReason() : std::string("cannot read it: ") + text);
    }
    in->ctx_ = ctx;
    return in;
}
