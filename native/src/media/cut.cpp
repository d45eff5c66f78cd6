#include "media/cut.h"

#include "core/format.h"
#include "core/text.h"
#include "engine/job.h"
#include "engine/tool_runner.h"
#include "media/edit_paths.h"
#include "media/ffmpeg_caps.h"
#include "media/ffmpeg_render.h"
#include "media/video_probe.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/working_paths.h"
#include "runtime/ffmpeg_input.h"
#include "runtime/runtime_paths.h"

#include <algorithm>
#include <array>

namespace meldo {

namespace {

    constexpr std::array<std::u32string_view, 12> kFillerWords = {
        U"э",
        U"ээ",
        U"эм",
        U"мм",
        U"ну",
        U"да",
        U"ммм",
        U"угу",
        U"ага",
        U"так",
        U"вот",
        U"значит",
    };

} // namespace

bool is_filler_phrase(std::string_view text)
{
    // Punctuation is dropped without a gap, so "Ну-ну" becomes the single word "нуну".
    std::u32string kept;
    for (char32_t c : to_u32(text)) {
        if (is_alphabetic(c) || is_numeric(c) || is_white_space(c))
            kept.push_back(c);
    }
    std::u32string lowered = to_u32(to_lower(trim(to_utf8(kept))));
    if (lowered.empty())
        return false;

    std::size_t at = 0;
    while (at < lowered.size()) {
        if (is_white_space(lowered[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < lowered.size() && !is_white_space(lowered[end]))
            ++end;
        std::u32string_view word(lowered.data() + at, end - at);
        if (std::find(kFillerWords.begin(), kFillerWords.end(), word) == kFillerWords.end())
            return false;
        at = end;
    }
    return true;
}

KeptSpans kept_spans(const std::vector<Segment>& segments, Fillers fillers)
{
    KeptSpans spans;
    for (const Segment& segment : segments) {
        if (fillers == Fillers::Drop && is_filler_phrase(segment.text)) {
            ++spans.removed_fillers;
            continue;
        }
        Interval next { std::max(segment.start - kPhraseMargin, 0.0), segment.end + kPhraseMargin };
        if (!spans.intervals.empty() && next.start - spans.intervals.back().end < kMergeGap) {
            // A phrase that overlaps or lies inside the span before it must not shorten that
            // span: the earlier phrase's sound would be cut away.
            Interval& last = spans.intervals.back();
            last.end = std::max(last.end, next.end);
            continue;
        }
        spans.intervals.push_back(next);
    }
    return spans;
}

std::string select_expression(const std::vector<Interval>& intervals)
{
    // FFmpeg refuses an expression nested deeper than about a hundred levels, and each '+' of a
    // plain sum is one level: a long recording has hundreds of spans. Sums of more than
    // kTermsPerSum terms are grouped in parentheses, level by level, so the depth grows with
    // the logarithm of the count; up to kTermsPerSum spans the sum stays plain.
    constexpr std::size_t kTermsPerSum = 16;
    auto sum = [](auto first, auto last) {
        std::string joined;
        for (auto it = first; it != last; ++it)
            joined += (joined.empty() ? "" : "+") + *it;
        return joined;
    };
    std::vector<std::string> terms;
    for (const Interval& interval : intervals)
        terms.push_back("between(t," + fixed_decimals(interval.start, 3) + ","
            + fixed_decimals(interval.end, 3) + ")");
    while (terms.size() > kTermsPerSum) {
        std::vector<std::string> groups;
        for (std::size_t at = 0; at < terms.size(); at += kTermsPerSum) {
            auto end = terms.begin() + std::min(at + kTermsPerSum, terms.size());
            groups.push_back("(" + sum(terms.begin() + at, end) + ")");
        }
        terms = std::move(groups);
    }
    return sum(terms.begin(), terms.end());
}

std::string cut_filter_script(const std::vector<Interval>& intervals, Picture picture)
{
    std::string expression = select_expression(intervals);
    std::string audio = "[0:a]aselect='" + expression + "',asetpts=N/SR/TB[a]";
    if (picture == Picture::Without)
        return audio;
    return "[0:v]select='" + expression + "',setpts=N/FRAME_RATE/TB[v];" + audio;
}

Result<EditResult> render_kept_segments(const std::filesystem::path& path,
    const std::vector<Segment>& segments, Fillers fillers, std::string_view label)
{
    RuntimePaths paths = runtime_paths();
    TRY(check_input_readable(path));
    if (!platform::path_exists(path))
        return Error { "Исходный файл не найден. Возможно, его удалили или переименовали." };

    KeptSpans spans = kept_spans(segments, fillers);
    if (spans.intervals.empty())
        return Error { "В записи не нашлось речи для сохранения" };

    EditResult result;
    result.before = segments.back().end;
    for (const Interval& interval : spans.intervals)
        result.after += interval.end - interval.start;
    result.removed_fillers = spans.removed_fillers;

    std::error_code ignored;
    std::filesystem::path source = std::filesystem::absolute(path, ignored);
    std::filesystem::path ffmpeg = std::filesystem::absolute(paths.ffmpeg, ignored);
    Picture picture = has_video_stream(ffmpeg, source) ? Picture::With : Picture::Without;

    std::filesystem::create_directories(paths.tmp, ignored);
    remove_abandoned_working_files(paths.tmp);
    const platform::WorkingPath listed_script(paths.tmp / run_file_name("cut", ".txt"));
    const std::filesystem::path& script = listed_script.path();
    if (auto written
        = platform::write_file_atomic(script, cut_filter_script(spans.intervals, picture));
        !written)
        return fail("Не удалось подготовить обработку", written.error().message);

    std::filesystem::path output
        = edit_output_path(source, "запись", label, picture == Picture::With ? "mp4" : "mp3");
    FfmpegCaps caps = ffmpeg_caps(ffmpeg);
    std::vector<std::string> args = {
        "-hide_banner",
        "-loglevel",
        "error",
        "-y",
        "-i",
        ffmpeg_input(platform::path_bytes(source)),
        caps.filter_script_option,
        platform::path_bytes(script),
        "-map",
        "[a]",
    };
    if (picture == Picture::With)
        args.insert(args.end(), { "-map", "[v]", "-c:v", caps.h264_encoder, "-b:v", "2500k" });
    args.insert(args.end(),
        { "-c:a", "libmp3lame", "-b:a", "128k", "-f", picture == Picture::With ? "mp4" : "mp3" });

    auto rendered = render_into_place(ffmpeg, args, output, "Не удалось обрезать запись");
    std::filesystem::remove(script, ignored);
    if (!rendered)
        return rendered.error();

    result.path = platform::display_text(output);
    return result;
}

} // namespace meldo
