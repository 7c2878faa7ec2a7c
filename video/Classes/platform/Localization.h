#pragma once

// Localized wide texts by key, read once from "<CC>.xml" in the localization folder (CC: the
// two-letter country of the user's locale) or, failing that, from "localization/en.xml" under
// the data folder.
// Threads: Load on the main thread at start-up; GetString on the main thread and then on the
// render thread (effect library), which asks only after the start-up Load has finished. The
// table and flags take no lock: nothing writes them after loading but GetString's insertion
// of a missing key, and the threads above never call it at the same time.

#include <string>

class Localization {
public:
    // Reads the table of the user's country (see CountryCodeFromEnvironment), falling back to
    // English; prints a line and marks the table failed when neither file nor a root element
    // is usable. A file is read only when it is a regular file within a size and nesting bound
    // (anything else is refused at once, with a line); a table already loaded stays when no
    // usable file is found. An entry whose name or text is not valid UTF-8 is skipped with a
    // line.
    static void Load();
    // The text under key; loads first when nothing was loaded or failed yet. A missing key
    // answers "" (and is added with an empty text).
    static std::u16string GetString(const std::u16string& key);

    // The country of the user's locale, from the first non-empty of LC_ALL, LC_MESSAGES and
    // LANG (language[_TERRITORY][.codeset][@modifier]): "de_AT.UTF-8" gives "AT"; "C",
    // "POSIX", none, or no two-letter territory gives "en". The process locale is not changed.
    static std::string CountryCodeFromEnvironment();
    // The country code the last Load used ("en" before any).
    static std::string CountryCode();

    // Tests: nothing loaded, no failure, no table, as in a fresh process.
    static void ForgetForTest();
};
