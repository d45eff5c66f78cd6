#pragma once
// Is there a newer version? One HTTPS GET of the manifest, a JSON object such as
//   {"version": "1.1.0", "notes": "Быстрее распознаёт длинные записи", "url": "https://…"}
// compared with the running version. Every problem is reported inside the answer; nothing
// here fails. Nothing is cached: each check reads the settings and, when they allow it, asks
// the site anew.
//
// The site can be replaced for tests: TOVRIN_UPDATE_URL names the manifest's address and
// TOVRIN_CA_BUNDLE a PEM file of certificates to trust instead of the system's. Only https
// addresses are fetched, also after a redirect.
//
// Threads: any; update_check blocks the caller for up to 8 seconds.

#include "core/result.h"
#include "core/version.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meldo::commands {

inline constexpr std::string_view kMakerSite = "https://tovrin.example";

struct UpdateInfo {
    bool available = false; // the manifest names a newer version
    std::string current; // the running version
    std::string latest; // the manifest's version as received
    std::string notes;
    std::string url; // where to get it; the maker's site when the manifest names none
    std::string error; // empty after a successful check
};

// {"available":…,"current":…,"latest":…,"notes":…,"url":…,"error":…} in this order.
std::string serialize_update_info(const UpdateInfo& info);

// The check as the page asks for it: answers at once, without a request, when the settings
// switch update checks off.
UpdateInfo check_for_update();

// The answer while the settings switch update checks off.
UpdateInfo switched_off_update_info();

// The request and the comparison, whatever the settings say.
UpdateInfo update_check();

struct Manifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> url;
};

// An object (other keys skipped) or the array [version, notes, url]; `version` is required, a
// repeated key or text after the value is an error. Failure: the reader's description.
Result<Manifest> read_manifest(std::string_view text);

// One number per piece between full stops, each trimmed and read as an unsigned 32-bit
// decimal with an optional "+"; a piece that is no such number counts as 0. "1..3" gives
// [1, 0, 3], "" gives [0].
std::vector<std::uint32_t> parse_version_parts(std::string_view text);

// Compares piece by piece, a missing piece counting as 0; equal versions are not newer.
bool is_newer_version(std::string_view latest, std::string_view current);

} // namespace meldo::commands
