#include "history/folded_search.h"

#include "core/text.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace meldo::history {

namespace {

    constexpr std::array<std::uint8_t, 256> make_fold()
    {
        std::array<std::uint8_t, 256> fold {};
        for (unsigned b = 0; b < 256; ++b) {
            if (b >= 'A' && b <= 'Z')
                fold[b] = static_cast<std::uint8_t>(b | 0x20);
            else if (b >= 0x80 && b <= 0xBF)
                fold[b] = static_cast<std::uint8_t>(b & 0xCF);
            else if (b == 0xD1)
                fold[b] = 0xD0;
            else
                fold[b] = static_cast<std::uint8_t>(b);
        }
        return fold;
    }

    constexpr std::array<std::uint8_t, 256> kFold = make_fold();

    std::string folded(std::string_view text)
    {
        std::string out(text);
        for (char& c : out)
            c = static_cast<char>(kFold[static_cast<unsigned char>(c)]);
        return out;
    }

    // Small letters that some capital lower-cases to without folding alike, found once by trying
    // every capital. The whole-text mapping adds three: dotted capital I gives "i" and a combining
    // dot, and capital sigma gives final sigma at a word's end.
    const std::unordered_set<char32_t>& unfoldable_small_letters()
    {
        static const std::unordered_set<char32_t> letters = [] {
            std::unordered_set<char32_t> found = { U'i', U'\u0307', U'\u03C2' };
            for (char32_t c = 0; c <= 0x10FFFF; ++c) {
                if (c >= 0xD800 && c <= 0xDFFF)
                    continue;
                char32_t small = lower_char(c);
                if (small != c && folded(to_utf8(c)) != folded(to_utf8(small)))
                    found.insert(small);
            }
            return found;
        }();
        return letters;
    }

} // namespace

std::optional<FoldedWord> FoldedWord::make(std::string_view lowered)
{
    const auto& unfoldable = unfoldable_small_letters();
    for (char32_t c : to_u32(lowered))
        if (unfoldable.contains(c))
            return std::nullopt;
    if (lowered.size() < 2)
        return std::nullopt;
    FoldedWord word;
    word.m_folded = folded(lowered);
    // Shifts by the last two bytes of the window: Cyrillic text folds to few byte values, too
    // few for a shift by one byte to go far.
    const std::size_t length = word.m_folded.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(word.m_folded.data());
    // A pair found nowhere else lets the word start at the window's last byte at the earliest.
    word.m_shift.assign(1 << 16, static_cast<std::uint8_t>(std::min<std::size_t>(length - 1, 255)));
    for (std::size_t end = 1; end + 1 < length; ++end) {
        unsigned pair = bytes[end - 1] << 8 | bytes[end];
        auto shift = std::min<std::size_t>(length - 1 - end, 255);
        word.m_shift[pair] = static_cast<std::uint8_t>(shift);
    }
    return word;
}

bool FoldedWord::may_be_in(std::string_view bytes) const
{
    const std::size_t length = m_folded.size();
    if (bytes.size() < length)
        return false;
    const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* word = reinterpret_cast<const unsigned char*>(m_folded.data());
    const unsigned last_pair = word[length - 2] << 8 | word[length - 1];
    for (std::size_t at = 0; at <= bytes.size() - length;) {
        unsigned pair = kFold[text[at + length - 2]] << 8 | kFold[text[at + length - 1]];
        if (pair == last_pair) {
            std::size_t i = 0;
            while (i + 2 < length && kFold[text[at + i]] == word[i])
                ++i;
            if (i + 2 == length)
                return true;
        }
        at += m_shift[pair];
    }
    return false;
}

} // namespace meldo::history
