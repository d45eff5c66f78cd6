#pragma once
// Parses an archive file into simdjson's tree under the rules of the project's JSON library:
// one value, blanks, tabs, CR and LF around it, no byte-order mark, strings of valid UTF-8 with
// surrogate pairs joined, no limit on nesting (the entry reader walks the tree with a stack of
// its own, never by recursion). Numbers keep the kinds that library gives them:
// an integer without fraction or exponent is unsigned, or negative when it has a minus sign
// ("-0" included), or floating point when it does not fit 64 bits. Internal to the history
// module.
//
// One JsonTree per thread; the tree it answers lives until its next parse. Numbers are
// classified by `number()`, which must see every number of the tree once, in document order
// (a walk that skips a part counts its numbers with `skip_numbers`).

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meldo::history {

enum class NumberKind : std::uint8_t { Unsigned, Negative, Float };

struct Number {
    NumberKind kind;
    std::uint64_t unsigned_value = 0; // Unsigned only
    std::int64_t negative_value = 0; // Negative only
    double value = 0; // every kind
};

// Whether the text's memory goes on for kPadding bytes past its end, which the parser reads
// (whatever they hold); otherwise the text is copied.
enum class Padding : std::uint8_t { Missing, Present };

class JsonTree {
public:
    static constexpr std::size_t kPadding = simdjson::SIMDJSON_PADDING;

    // The root value, or nothing with `error()` saying why.
    std::optional<simdjson::dom::element> parse(std::string_view text, Padding padding);
    const std::string& error() const { return m_error; }

    // The next number of the tree in document order; `element` must be that number.
    Number number(simdjson::dom::element element);

    // Counts the numbers of a part of the tree that is not classified.
    void skip_numbers(std::size_t count) { m_ordinal += count; }

    // Lets go of the memory of a large text's tree; the next parse allocates again.
    void release_if_large();

private:
    bool is_negative_zero(std::size_t ordinal);

    simdjson::dom::parser m_parser;
    std::string_view m_text; // as the caller gave it
    std::string m_rewritten; // the text with every integer past 64 bits made a fraction
    std::size_t m_ordinal = 0; // numbers classified or skipped so far
    std::optional<std::vector<std::size_t>> m_negative_zeros; // ordinals, found when needed
    std::string m_error;
};

} // namespace meldo::history
