#include "media/video_probe.h"

#include "core/text.h"
#include "engine/tool_runner.h"
#include "platform/paths.h"

namespace meldo {

bool has_video_stream(const std::filesystem::path& ffmpeg, const std::filesystem::path& media)
{
    auto run = run_tool_to_end(ffmpeg, { "-hide_banner", "-i", platform::path_bytes(media) });
    if (!run)
        return false;
    return decode_utf8_lossy(run->err).find("Video:") != std::string::npos;
}

} // namespace meldo
