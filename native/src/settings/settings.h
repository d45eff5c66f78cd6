#pragma once
// The user's settings: one record kept in one JSON file. Nothing is cached: every caller
// reads the file afresh, so a saved change takes effect from the next job or command on.
// Loading is lenient (anything wrong gives all defaults, silently); reading the page's value
// is strict and reports the reader's message. Any thread may call any of these.

#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace meldo {

// One rule of the replacement list: `from` is matched without regard to case.
struct Replacement {
    std::string from;
    std::string to;

    bool operator==(const Replacement&) const = default;
};

struct Settings {
    std::uint64_t threads = 0; // 0: automatic, see effective_threads
    bool denoise = false;
    bool diarize = false;
    std::string formats = "docx";
    std::string save_mode = "near"; // only "folder" selects save_dir
    std::string save_dir;
    bool open_folder_after = false;
    std::uint64_t sub_line = 42; // readers clamp it with clamped_sub_line
    std::vector<Replacement> replacements;
    std::string theme = "light";
    bool keep_history = true;
    bool check_updates = true;

    bool operator==(const Settings&) const = default;
};

// <config base>/Tovrin/meldo/settings.json (see platform::config_base). Touches no file.
std::filesystem::path settings_path();

Settings settings_default();

// Never fails and never writes.
Settings load_settings();

// `threads`, or the processors this process may use, or 2 when that count cannot be had.
std::uint64_t effective_threads(const Settings& settings);

// Characters per subtitle line within 20..120.
std::uint64_t clamped_sub_line(const Settings& settings);

// Strict reading: keys left out take the defaults; a problem gives the reader's message.
Result<Settings> settings_from_json(const json::Value& value);

void write_json(json::Writer& out, const Settings& settings);
std::string settings_to_json(const Settings& settings); // compact, for the page
std::string settings_file_text(const Settings& settings); // pretty, for the file

// Creates the folder with its parents and replaces the file atomically.
// "Не удалось создать папку настроек: {}" / "Не удалось сохранить настройки: {}".
Result<void> save_settings(const Settings& settings);

} // namespace meldo
