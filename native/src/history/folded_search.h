#pragma once
// A quick test for the archive search: whether a file might hold a lower-cased word, decided
// on the file's own bytes without lower-casing them. Every byte is folded so that a capital
// and its small letter fold alike wherever their UTF-8 forms differ only in an ASCII letter's
// case, a continuation byte's bits 0x10 and 0x20, or a lead byte 0xD0 against 0xD1: so for
// ASCII, Cyrillic, Latin-1 and many more. A word holding a small letter that some capital
// reaches in another way is left to a full lower-casing. Internal to the history module.
// Pure, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meldo::history {

class FoldedWord {
public:
    // Nothing when the fold cannot stand for lower-casing with this word (already lower-cased)
    // or the word is shorter than two bytes.
    static std::optional<FoldedWord> make(std::string_view lowered);

    // False only when no text written verbatim in `bytes` (valid UTF-8, no escapes) holds the
    // word once lower-cased.
    bool may_be_in(std::string_view bytes) const;

private:
    std::string m_folded; // two bytes at least, as every query word has two characters
    std::vector<std::uint8_t> m_shift; // Horspool's shift for a window's last two bytes
};

} // namespace meldo::history
