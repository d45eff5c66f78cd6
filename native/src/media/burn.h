#pragma once
// Burning subtitles into a copy of a video: the phrases become SRT cues (build_srt) that
// FFmpeg's subtitles filter draws in a fixed white-on-black-outline style while the picture is
// encoded again as H.264 (8-bit 4:2:0) on a steady grid of frames (see steady_picture.h), held
// as long as the sound lasts, so that every cue is on screen for its whole time over a still,
// a picture that ends early or one with a hole. The sound is the first audio track, the one
// that was transcribed: copied when MP4 holds it (a damaged last packet of a file cut short
// left out), else encoded to AAC. Cover art is no picture; other streams, a camera's time code
// among them, are left out.
// The source is never changed; the new file "<stem> — с субтитрами.mp4" is written beside it,
// replacing a file of that name.
//
// Runs FFmpeg (the probe, a read of how long the two streams last, then the burn) to its end on
// the calling thread and reports no progress; only closing the job table (the window's close)
// ends it. The copy is written under a temporary name beside it and takes its place only once
// it holds the picture, the sound and the length those two streams have in the source, as far
// as it holds them (see ffmpeg_render.h). Burns at the same time are independent: each writes
// its own subtitle file in the temporary folder, where FFmpeg runs.

#include "core/records.h"
#include "core/result.h"
#include "media/edit_result.h"
#include "platform/files.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace meldo {

inline constexpr std::string_view kSubtitleStyle
    = "FontName=Arial,FontSize=15,PrimaryColour=&H00FFFFFF,OutlineColour=&H00000000,"
      "BorderStyle=1,Outline=1,Shadow=0,MarginV=18";

// The video filter that draws the subtitle file named `srt_name`, a bare name in FFmpeg's
// working folder.
std::string subtitles_filter(std::string_view srt_name);

// Refuses, before anything long is done (a transcription first), a file that burning would
// refuse for want of a picture: one that FFmpeg lists with sound and no picture. A file FFmpeg
// cannot read (no FFmpeg at all, a damaged file) passes, for the caller's own checks to name
// the cause. Failures: "Это аудиозапись без картинки — вшивать субтитры не во что", "Не удалось
// вшить субтитры: FFmpeg остановлен сигналом {signal}".
Result<void> check_has_picture(const platform::HeldFile& source);

// The file render_burned_subtitles writes for `source`, once it is known that the edit can
// write it there (edit_paths.h: check_edit_output), for the same look before the work.
Result<std::filesystem::path> check_burned_subtitles_output(const platform::HeldFile& source);

// `sub_line` is the longest subtitle line in characters, used as given. The answer's `before`
// and `after` are the end of the last phrase (0 for none), `removed_fillers` 0.
// Failures: "Нет доступа к файлу: {}", "Исходный файл не найден", "Не удалось прочитать файл: {}"
// (see open_recording), "Не удалось создать временную папку: {}", "Это аудиозапись без картинки —
// вшивать субтитры не во что", "Не удалось подготовить субтитры: {}", "Не удалось запустить
// обработку: {}", "Не удалось вшить субтитры: {}" (FFmpeg's last error line, "неизвестная
// ошибка", "FFmpeg записал неполный файл", "кадр размером {W}×{H} не поддерживается
// кодировщиком H.264", or "FFmpeg остановлен сигналом {signal}" from any of its runs), "Не
// удалось записать файл: {output}: {cause}"
// (an output that cannot be written, a full disk).
Result<EditResult> render_burned_subtitles(const std::filesystem::path& path,
    const std::vector<Segment>& segments, std::uint64_t sub_line);
// The same of a recording the caller opened once; its path names the output.
Result<EditResult> render_burned_subtitles(
    const platform::HeldFile& source, const std::vector<Segment>& segments, std::uint64_t sub_line);

} // namespace meldo
