#pragma once

#include <string>

// The five data folders of the run-time tree, each ending in '/': the executable's folder
// (from /proc/self/exe) followed by "/data/", "/data/localization/", "/data/effects/",
// "/data/effects/textures/" and "/data/faders/".
// Threads: SetRoot/SetRootFromExecutable on the main thread before other threads start (the
// entry; tests); the folder getters from any thread afterwards. Fields: written only by
// those set-up calls, so readers take no lock.
class DataFolders {
public:
    static constexpr const char* kDataSuffix = "/data/";
    static constexpr const char* kLocalizationSuffix = "/data/localization/";
    static constexpr const char* kEffectsSuffix = "/data/effects/";
    static constexpr const char* kTexturesSuffix = "/data/effects/textures/";
    static constexpr const char* kTransitionsSuffix = "/data/faders/";

    // Puts root (a folder, with or without a trailing '/') in front of every suffix.
    static void SetRoot(const std::string& root);
    // Puts the executable's folder in front of every suffix; false when it cannot be read
    // (the folders then keep their previous root). The folders start out this way.
    static bool SetRootFromExecutable();
    // The executable's folder without a trailing '/', or "" when /proc/self/exe is unreadable.
    static std::string ExecutableFolder();

    static std::string DataFolder();
    static std::string LocalizationFolder();
    static std::string EffectsFolder();
    static std::string TexturesFolder();
    static std::string TransitionsFolder();

    // Builds the folder strings (start-up order); later calls do nothing.
    static void Build();
};
