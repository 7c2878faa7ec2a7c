#pragma once

#include <cstdint>
#include <string>

// The engine's user settings: lines "Name=value" in $XDG_CONFIG_HOME/Kolvex/TurnvaneVideo1.0.conf
// (XDG_CONFIG_HOME unset, empty or relative: ~/.config). The engine only reads them.
// Threads: main thread during start-up; no state is kept between calls.
class RegistrySettings {
public:
    // Reads a 32-bit value (decimal, or hex with "0x"). The settings folder is created when
    // missing, the file and value never are. A missing, unparsable or out-of-range value
    // answers false and leaves value untouched, so the caller keeps its default. When a name
    // appears on several lines the last one counts.
    static bool GetDword(const std::u16string& name, std::uint32_t& value);
    // Reads a text value, blanks around it removed; the same rules otherwise.
    static bool GetString(const std::u16string& name, std::string& value);

    // The folder that holds the settings file, and the file itself.
    static std::string SettingsFolder();
    static std::string SettingsFile();
};
