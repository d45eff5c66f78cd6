#include "export/subtitles.h"

#include "core/format.h"
#include "core/text.h"
#include "export/transcript_text.h"

#include <cstdio>

namespace meldo {

namespace {

    struct SubtitleCue {
        double start = 0;
        double end = 0;
        std::string text; // one line, or two joined by CR LF
    };

    struct Word {
        std::string_view text;
        std::size_t chars;
    };

    bool is_space(char32_t c)
    {
        // The ASCII blanks are by far the commonest; only other characters go to the property
        // table.
        if (c < 0x80)
            return c == ' ' || (c >= '\t' && c <= '\r');
        return is_white_space(c);
    }

    void split_words(std::string_view text, std::vector<Word>& words)
    {
        std::size_t i = 0, word_start = 0, chars = 0;
        bool in_word = false;
        while (i < text.size()) {
            std::size_t at = i;
            char32_t c = next_utf8(text, i).value_or(0xFFFD);
            if (is_space(c)) {
                if (in_word)
                    words.push_back({ text.substr(word_start, at - word_start), chars });
                in_word = false;
            } else {
                if (!in_word) {
                    word_start = at;
                    chars = 0;
                    in_word = true;
                }
                ++chars;
            }
        }
        if (in_word)
            words.push_back({ text.substr(word_start), chars });
    }

    struct Line {
        std::string text;
        std::size_t chars = 0;
    };

    void wrap(const std::vector<Word>& words, std::uint64_t max_length, std::vector<Line>& lines)
    {
        Line current;
        for (const Word& word : words) {
            if (current.chars == 0) {
                current.text.assign(word.text);
                current.chars = word.chars;
            } else if (current.chars + 1 + word.chars > max_length) {
                lines.push_back(std::move(current));
                current = Line { std::string(word.text), word.chars };
            } else {
                current.text += ' ';
                current.text.append(word.text);
                current.chars += 1 + word.chars;
            }
        }
        if (current.chars != 0)
            lines.push_back(std::move(current));
    }

    void append_cues(const Segment& segment, std::string_view subtitle_text,
        std::uint64_t max_length, std::vector<SubtitleCue>& cues)
    {
        std::vector<Word> words;
        split_words(subtitle_text, words);
        if (words.empty())
            return;
        std::vector<Line> lines;
        wrap(words, max_length, lines);

        struct Text {
            std::string text;
            std::size_t chars;
        };
        std::vector<Text> texts;
        std::size_t total = 0;
        for (std::size_t k = 0; k < lines.size(); k += 2) {
            Text cue { std::move(lines[k].text), lines[k].chars };
            if (k + 1 < lines.size()) {
                cue.text += "\r\n";
                cue.text += lines[k + 1].text;
                cue.chars += 2 + lines[k + 1].chars;
            }
            total += cue.chars;
            texts.push_back(std::move(cue));
        }

        double n = total == 0 ? 1.0 : static_cast<double>(total);
        double d = segment.end - segment.start;
        if (!(d >= 0.5)) // also a NaN difference
            d = 0.5;
        double t = segment.start;
        for (auto& cue : texts) {
            double start = t;
            t = t + (static_cast<double>(cue.chars) * d) / n;
            cues.push_back({ start, t, std::move(cue.text) });
        }
    }

} // namespace

std::string srt_time(double seconds)
{
    std::uint64_t ms = whole_units(seconds, 1000.0, Rounding::Nearest);
    std::string millis = std::to_string(ms % 1000);
    return hms_text(ms / 1000) + "," + std::string(3 - millis.size(), '0') + millis;
}

std::string build_srt(const std::vector<Segment>& segments, std::uint64_t max_line_length)
{
    std::vector<SubtitleCue> cues;
    std::string subtitle_text;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        subtitle_text = speaker_prefix(segments, i);
        subtitle_text += segments[i].text;
        append_cues(segments[i], subtitle_text, max_line_length, cues);
    }

    std::string out;
    for (std::size_t k = 0; k < cues.size(); ++k) {
        if (k != 0)
            out += "\r\n";
        out += std::to_string(k + 1);
        out += "\r\n";
        out += srt_time(cues[k].start);
        out += " --> ";
        out += srt_time(cues[k].end);
        out += "\r\n";
        out += cues[k].text;
        out += "\r\n";
    }
    return out;
}

std::string srt_line_to_vtt(std::string_view line)
{
    std::string out(line);
    if (line.find(" --> ") != std::string_view::npos)
        for (char& c : out)
            if (c == ',')
                c = '.';
    return out;
}

std::string vtt_from_srt(std::string_view srt)
{
    std::string out = "WEBVTT\r\n\r\n";
    out.reserve(out.size() + srt.size());
    bool first = true;
    while (!srt.empty()) {
        auto lf = srt.find('\n');
        std::string_view line = srt.substr(0, lf);
        srt.remove_prefix(lf == std::string_view::npos ? srt.size() : lf + 1);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!first)
            out += "\r\n";
        first = false;
        out += srt_line_to_vtt(line);
    }
    return out;
}

} // namespace meldo
