#include "playback/MovieSystem.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/RegistrySettings.h"
#include "playback/QFXMovie.h"
#include "playback/ffmpeg/QFXMovieFFmpeg.h"
#include "playback/gst/GstVideoPipeline.h"
#include "playback/gst/QFXMovieGst.h"

namespace {

std::atomic<bool> gStarted{false};
std::atomic<bool> gAlwaysUseFFmpeg{false};
std::atomic<uint32_t> gDefaultBufferBudget{0};

// The built-in back-ends; a type without one makes a movie that opens nothing, so a deck
// shows "not open" instead of failing.
QFXMovie* MakeInertMovie(int type, uint32_t budget) {
    if (type == QFXMovie::kTypeGst) return QFXMovieGst::Make(budget);
    if (type == QFXMovie::kTypeFFmpeg) return QFXMovieFFmpeg::Make(budget);
    return new QFXMovie(budget, true, type);
}

std::atomic<MovieMaker> gMaker{&MakeInertMovie};

QFXMovie* MakeMovie(int type, uint32_t budget) {
    const uint32_t bytes = budget != 0 ? budget : gDefaultBufferBudget.load();
    QFXMovie* movie = gMaker.load()(type, bytes);
    return movie != nullptr ? movie : MakeInertMovie(type, bytes);
}

// Paths come from the host: only an existing regular file is handed to a back-end (no
// devices, pipes or folders, which could block or mislead a demuxer). Empty when the path is
// one; otherwise why not, for the line.
std::string WhyNotARegularFile(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "does not exist";
        if (errno == ELOOP) return "is a link loop";
        return std::string("cannot be examined (") + std::strerror(errno) + ")";
    }
    return S_ISREG(st.st_mode) ? std::string() : std::string("is not a regular file");
}

}  // namespace

void InitMovieSystem() {
    if (gStarted.load()) {
        return;
    }
    // The first back-end's platform starts here, on the main thread, once.
    GstVideoPipeline::InitGStreamer();
    InitQuickTime();
    uint32_t value = 0;
    RegistrySettings::GetDword(u"AlwaysUseQuickTime", value);
    gAlwaysUseFFmpeg.store(value != 0);
    gStarted.store(true);
}

bool ShutdownMovieSystem() { return ShutdownQuickTime(); }

bool IsMovieSystemStarted() { return gStarted.load(); }

void ForgetMovieSystemStartForTest() {
    gStarted.store(false);
    gAlwaysUseFFmpeg.store(false);
}

void SetDefaultBufferBudget(uint32_t bytes) { gDefaultBufferBudget.store(bytes); }

uint32_t GetDefaultBufferBudget() { return gDefaultBufferBudget.load(); }

bool AlwaysUseFFmpeg() { return gAlwaysUseFFmpeg.load(); }

void SetMovieMaker(MovieMaker maker) { gMaker.store(maker != nullptr ? maker : &MakeInertMovie); }

bool OpenMovieFile(QFXMovie** slot, const char* path, uint32_t budget) {
    QFXMovie* current = *slot;
    // The same path again is not reopened while the file there is the one the movie opened;
    // one truncated, written over, replaced or removed since is, so the deck and what the host
    // is told follow the file.
    if (path != nullptr && current != nullptr && current->HasUnchangedFile(path)) {
        return true;
    }
    const int wanted = gAlwaysUseFFmpeg.load() ? QFXMovie::kTypeFFmpeg : QFXMovie::kTypeGst;
    QFXMovie* target = current;
    QFXMovie* made = nullptr;
    if (current == nullptr || current->GetTypeCode() != wanted) {
        VideoBufferManager* manager = current != nullptr ? current->GetBufferManager() : nullptr;
        if (current != nullptr) {
            current->DetachBufferManager();
        }
        made = MakeMovie(wanted, budget);
        made->SetBufferManager(manager);
        target = made;
    }

    if (path != nullptr) {
        if (*path == '\0') {
            // No file: the deck is emptied, nothing to say.
            target->Close();
        } else if (const std::string why = WhyNotARegularFile(path); !why.empty()) {
            if (why == "is not a regular file")
                std::printf("Not a regular file, not opened: %s\n", path);
            else
                std::printf("Not opened: %s %s\n", path, why.c_str());
            // The previous file must not stay on show as if this one had opened.
            target->Close();
        } else if (target->Open(path) == QFXMovie::kOpenFailed && wanted == QFXMovie::kTypeGst) {
            return OpenMovieFileAs(slot, path, budget, QFXMovie::kTypeFFmpeg, made);
        }
    }

    if (made != nullptr) {
        *slot = made;
        delete current;
    }
    return true;
}

bool OpenMovieFileAs(QFXMovie** slot, const char* path, uint32_t budget, int type,
                     QFXMovie* failedMovie) {
    QFXMovie* replaced = *slot;
    VideoBufferManager* manager = nullptr;
    if (failedMovie != nullptr) {
        manager = failedMovie->GetBufferManager();
        // Detached before it dies, so its destructor leaves the cache to the new movie.
        failedMovie->DetachBufferManager();
    } else if (replaced != nullptr) {
        manager = replaced->GetBufferManager();
    }
    if (replaced != nullptr) {
        replaced->DetachBufferManager();
    }
    QFXMovie* made = MakeMovie(type, budget);
    made->SetBufferManager(manager);
    // No further fall-back: a refusal leaves a movie that is not open.
    made->Open(path);
    *slot = made;
    delete replaced;
    if (failedMovie != replaced) {
        delete failedMovie;
    }
    return true;
}
