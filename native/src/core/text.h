#pragma once
// Unicode text helpers over ICU: case mapping, character properties, trimming and lossy
// UTF-8 decoding. Everything else in the program goes through here rather than to ICU.
// All texts are UTF-8; all functions are pure and thread-safe.

#include <optional>
#include <string>
#include <string_view>

namespace meldo {

// The one UTF-8 decoder: the character at byte `i`, moving `i` past it. An ill-formed sequence
// gives nothing and moves `i` past its maximal subpart (at least one byte). `i` < size.
std::optional<char32_t> next_utf8(std::string_view text, std::size_t& i);

// The one UTF-8 encoder: writes a Unicode scalar value at `out` (room for 4 bytes), answers the
// number of bytes written.
std::size_t encode_utf8(char32_t c, char* out);

// Bytes as UTF-8; every ill-formed sequence (maximal subpart) becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

std::u32string to_u32(std::string_view utf8); // input is decoded lossily first
std::string to_utf8(std::u32string_view text);
std::string to_utf8(char32_t c);
void append_utf8(std::string& out, char32_t c);

// Full case mappings of a whole text (one character may become several: ß gives SS).
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Simple per-character mappings (one character to one).
char32_t lower_char(char32_t c);
char32_t upper_char(char32_t c);

// Unicode properties.
bool is_white_space(char32_t c);
bool is_uppercase(char32_t c);
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c); // general categories Nd, Nl, No
bool is_alphanumeric(char32_t c); // alphabetic or numeric

// The text without White_Space characters at either end.
std::string_view trim(std::string_view text);

// Number of characters (code points) of valid UTF-8.
std::size_t char_count(std::string_view text);

} // namespace meldo
