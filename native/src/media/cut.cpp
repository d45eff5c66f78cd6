#include "media/cut.h"

#include "core/format.h"
#include "core/text.h"
#include "engine/tool_runner.h"
#include "media/edit_paths.h"
#include "media/edit_source.h"
#include "media/ffmpeg_caps.h"
#include "media/ffmpeg_render.h"
#include "media/steady_picture.h"
#include "media/video_probe.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "runtime/ffmpeg_error.h"
#include "runtime/ffmpeg_input.h"
#include "runtime/runtime_paths.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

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

namespace {

    // FFmpeg refuses an expression nested deeper than about a hundred levels, and each '+' of a
    // plain sum is one level: a long recording has hundreds of spans. Sums of more than
    // kTermsPerSum terms are grouped in parentheses, level by level, so the depth grows with
    // the logarithm of the count; up to kTermsPerSum terms the sum stays plain.
    std::string nested_sum(std::vector<std::string> terms)
    {
        constexpr std::size_t kTermsPerSum = 16;
        auto sum = [](auto first, auto last) {
            std::string joined;
            for (auto it = first; it != last; ++it)
                joined += (joined.empty() ? "" : "+") + *it;
            return joined;
        };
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

    // Times as FFmpeg is given them: to the millisecond, so that the sums below add up exactly
    // the spans it cuts.
    double to_milliseconds(double seconds) { return std::round(seconds * 1000) / 1000; }
    std::string seconds_text(double seconds) { return fixed_decimals(seconds, 3); }

    // "[0:a:0]asegment=timestamps=0.120|1.680|2.820|5.680[p0][p1][p2][p3][p4];[p0]anullsink;
    // [p1]asetpts=PTS-STARTPTS[k1];[p2]anullsink;...;[k1][k3]concat=n=2:v=0:a=1[a]": the sound
    // split to the sample at every span's ends, every other piece kept. Each sample passes one
    // branch, so a long recording's hundreds of spans cost no more than a few.
    std::string cut_sound(const std::vector<Interval>& intervals, const MediaStreams& streams)
    {
        std::string bounds;
        for (const Interval& interval : intervals) {
            bounds += (bounds.empty() ? "" : "|") + seconds_text(to_milliseconds(interval.start))
                + "|" + seconds_text(to_milliseconds(interval.end));
        }
        std::string split = "[0:a:0]";
        if (streams.sound_channels_unnamed)
            split += sound_folded_to_mono() + ",";
        split += std::string(kSoundOnFileTimeline) + ",asegment=timestamps=" + bounds;
        std::string pieces;
        std::string joined;
        for (std::size_t i = 0; i <= 2 * intervals.size(); ++i) {
            std::string label = "[p" + std::to_string(i) + "]";
            split += label;
            if (i % 2 == 0) {
                pieces += ";" + label + "anullsink";
            } else {
                std::string kept = "[k" + std::to_string(i) + "]";
                pieces += ";" + label + "asetpts=PTS-STARTPTS" + kept;
                joined += kept;
            }
        }
        return split + pieces + ";" + joined + "concat=n=" + std::to_string(intervals.size())
            + ":v=0:a=1[a]";
    }

    // The spans cut off at `end`, those that begin there or later dropped.
    std::vector<Interval> within(std::vector<Interval> intervals, double end)
    {
        std::erase_if(intervals, [&](const Interval& interval) { return interval.start >= end; });
        for (Interval& interval : intervals)
            interval.end = std::min(interval.end, end);
        return intervals;
    }

    // The spans in time order with those that touch or overlap joined, as the sound's split
    // needs them; phrases come in time order, so this changes nothing for a transcript.
    std::vector<Interval> ordered(std::vector<Interval> intervals)
    {
        std::ranges::sort(intervals, {}, &Interval::start);
        std::vector<Interval> joined;
        for (const Interval& interval : intervals) {
            if (!joined.empty()
                && to_milliseconds(interval.start) <= to_milliseconds(joined.back().end))
                joined.back().end = std::max(joined.back().end, interval.end);
            else
                joined.push_back(interval);
        }
        return joined;
    }

} // namespace

std::vector<FrameSpan> picture_frames(const std::vector<Interval>& intervals, double rate)
{
    // A tolerance for times in milliseconds times a rate, which land a hair off whole frames.
    constexpr double kHair = 1e-6;
    auto frame_at_or_after = [&](double seconds) { return std::ceil(seconds * rate - kHair); };
    auto frame_showing = [&](double seconds) { return std::floor(seconds * rate + kHair); };
    // The cut's frame whose middle is the first at or after `seconds` of the cut.
    auto middle_at_or_after
        = [&](double seconds) { return frame_at_or_after(seconds - 0.5 / rate); };
    std::vector<FrameSpan> frames;
    double kept = 0; // seconds of the cut before this span
    for (const Interval& interval : intervals) {
        double start = to_milliseconds(interval.start);
        double end = to_milliseconds(interval.end);
        // The cut's frames [first, last) are those whose middle lies under this span's sound,
        // and each shows the source's frame of the same moment, to the nearest frame...
        double first = middle_at_or_after(kept);
        double shift = std::round((start - kept) * rate);
        kept += end - start;
        double last = middle_at_or_after(kept);
        if (last <= first)
            continue;
        // ...but only a frame the source shows within the span: one that starts in it, or the
        // one on screen when it starts.
        shift = std::max(shift, frame_showing(start) - first);
        shift = std::min(shift, frame_at_or_after(end) - last);
        // Each source frame is taken once, in order, even where two spans share one.
        if (!frames.empty())
            shift = std::max(shift, frames.back().end - first);
        frames.push_back({ first + shift, last + shift });
    }
    // Sound shorter than half a frame still has a picture: the frame on screen as it starts.
    if (frames.empty() && !intervals.empty()) {
        double shown = frame_showing(to_milliseconds(intervals.front().start));
        frames.push_back({ shown, shown + 1 });
    }
    return frames;
}

std::string cut_filter_script(const std::vector<Interval>& spans, const MediaStreams& streams)
{
    std::vector<Interval> intervals = ordered(spans);
    std::string sound = cut_sound(intervals, streams);
    if (!streams.picture)
        return sound;
    // The picture on its steady grid, up to the last frame a span takes; the cut's frames are
    // those the spans take, one after another, the n-th shown at n / rate.
    double rate = steady_frame_rate(streams);
    std::vector<FrameSpan> frames = picture_frames(intervals, rate);
    std::vector<std::string> terms;
    for (const FrameSpan& span : frames)
        terms.push_back("between(pts," + fixed_decimals(span.first, 0) + ","
            + fixed_decimals(span.end - 1, 0) + ")");
    return "[0:" + std::to_string(*streams.picture) + "]"
        + steady_picture(streams, rate, frames.back().end) + ",select='"
        + nested_sum(std::move(terms)) + "',setpts=N[v];" + sound;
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

    constexpr std::string_view failure = "Не удалось обрезать запись";
    std::error_code ignored;
    std::filesystem::path recording = std::filesystem::absolute(path, ignored);
    std::filesystem::path ffmpeg = std::filesystem::absolute(paths.ffmpeg, ignored);
    auto opened = open_edit_source(ffmpeg, recording, paths.tmp);
    if (!opened)
        return fail(failure, opened.error().message);
    const EditSource& source = *opened;
    const MediaStreams& streams = source.streams;
    const std::optional<int>& picture = streams.picture;
    const HeldLengths& held = source.held;
    // Nothing is kept past the end of the sound the file holds: the last phrase's margin, or a
    // phrase that a recogniser's rounding put past it, would add picture without sound.
    if (held.sound) {
        spans.intervals = within(std::move(spans.intervals), *held.sound);
        if (spans.intervals.empty())
            return Error { "В записи не нашлось речи для сохранения" };
    }

    // The lengths of the two files, as a player plays them: the span the recording covers,
    // however long its silence after the last phrase, and the cut's.
    EditResult result;
    result.before = held.covered().value_or(segments.back().end);
    for (const Interval& interval : spans.intervals)
        result.after += interval.end - interval.start;
    result.removed_fillers = spans.removed_fillers;

    auto script = TRY(write_ffmpeg_script(paths.tmp, kCutScript,
        cut_filter_script(spans.intervals, streams), "Не удалось подготовить обработку"));

    std::filesystem::path output
        = edit_output_path(recording, "запись", label, picture ? "mp4" : "mp3");
    TRY(check_output_is_not_source(output, recording));
    FfmpegCaps caps = TRY(ffmpeg_caps(ffmpeg));
    std::vector<std::string> args = { "-hide_banner" };
    args.insert(args.end(), std::begin(kFfmpegLogOptions), std::end(kFfmpegLogOptions));
    // A picture that changes size mid-file (a meeting that adapts its resolution) is scaled to
    // its first size within the graph (see steady_picture.h), which FFmpeg must not set up
    // afresh: that would start the cut's sound and picture over from the file's start.
    args.insert(args.end(), { "-y", "-reinit_filter:v", "0" });
    args.insert(args.end(), source.input_options.begin(), source.input_options.end());
    args.insert(args.end(),
        {
            "-i",
            ffmpeg_input(platform::path_bytes(source.path)),
            caps.filter_script_option,
            platform::path_bytes(script.path()),
            "-map",
            "[a]",
        });
    if (picture) {
        args.insert(args.end(), { "-map", "[v]" });
        std::ranges::copy(h264_output_args(caps), std::back_inserter(args));
    }
    args.insert(args.end(), { "-c:a", "libmp3lame", "-b:a", "128k" });
    // A rate MP4 does not take is raised to one it does; an MP3 file keeps the source's.
    if (picture && streams.sound_rate > 0 && streams.sound_rate < kLowestMp4Mp3Rate)
        args.insert(args.end(), { "-ar", std::to_string(kLowestMp4Mp3Rate) });
    // The recording's chapters name times the cut no longer has; a camera's time code would
    // become a track of its own.
    args.insert(args.end(), { "-map_chapters", "-1" });
    if (picture)
        args.insert(args.end(), { "-write_tmcd", "0" });
    args.insert(args.end(), { "-f", picture ? "mp4" : "mp3" });

    // The new file is the kept spans laid end to end.
    ExpectedOutput expected { .picture = picture.has_value(), .seconds = result.after };
    auto rendered = render_into_place(ffmpeg, args, output, failure, expected);
    if (!rendered)
        return with_unencodable_size_named(rendered.error(), ffmpeg, streams, failure);

    // The picture's last frame makes a video a little longer than the spans. An MP3 file plays
    // the spans to the sample, while its listing counts the encoder's delay and padding too.
    if (picture && rendered->seconds)
        result.after = *rendered->seconds;
    result.path = platform::display_text(output);
    return result;
}

} // namespace meldo
