#include "engine/job.h"

#include "engine/job_table.h"
#include "engine/pipeline.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "platform/working_paths.h"
#include "runtime/ffmpeg_input.h"
#include "runtime/runtime_paths.h"
#include "settings/settings.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace meldo {

namespace {

    namespace fs = std::filesystem;

    constexpr std::size_t kFolderIdLimit = 40;
    // Far more jobs than can run at once; reaching it means the folder is full of leftovers.
    constexpr int kMaxFolderSuffix = 1000;

    bool is_ascii_alnum(char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }

    std::string join(const std::vector<std::string>& items, std::string_view separator)
    {
        std::string text;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0)
                text += separator;
            text += items[i];
        }
        return text;
    }

    constexpr std::string_view kJobFolderPrefix = "job_";

    struct JobFolder {
        platform::WorkingPath path; // listed, so that a forced end removes it
        platform::FolderLock lock; // held while the job runs; holds the folder open
    };

    // Creates the job folder in the user's own temporary folder, exclusively: two jobs whose ids
    // give the same name (equal ids, ids alike in their first 40 letters and digits, a
    // command-line mode run twice at once) would otherwise share one folder, and the first to end
    // would remove it under the other. The second takes "<name>-2", the third "<name>-3", ...
    // A folder that another job's clean-up removed between its creation and its lock is given up
    // for the next name; any other failure ends the search with its cause.
    Result<JobFolder> create_job_folder(const platform::Folder& tmp, const std::string& name)
    {
        clear_working_files(tmp);
        for (int n = 1; n <= kMaxFolderSuffix; ++n) {
            std::string folder = n == 1 ? name : name + "-" + std::to_string(n);
            platform::WorkingPath listed(tmp, folder);
            if (auto made = TRY(platform::FolderLock::create(tmp, folder)))
                return JobFolder { std::move(listed), std::move(*made) };
        }
        return Error { platform::os_cause(EEXIST) };
    }

} // namespace

std::uint64_t clear_working_files(
    const platform::Folder& tmp, std::span<const platform::WorkingName> names)
{
    std::vector<std::string> folders = platform::names_in(tmp);
    std::erase_if(
        folders, [](const std::string& name) { return !name.starts_with(kJobFolderPrefix); });
    // A job folder the program made (it carries the mark) and that no living process holds, with
    // everything in it, or an empty one, which a clean-up killed after the mark left. A folder the
    // user made, whatever its name, is never touched, nor anything of another user's.
    std::uint64_t removed = 0;
    for (const std::string& folder : folders)
        removed += platform::FolderLock::remove_left_behind(tmp, folder);
    if (!names.empty())
        removed += platform::remove_unheld_working_files(tmp, names);
    return removed;
}

std::string ascii_alnum_prefix(std::string_view text, std::size_t limit)
{
    std::string kept;
    for (char c : text) {
        if (kept.size() == limit)
            break;
        if (is_ascii_alnum(c))
            kept += c;
    }
    return kept;
}

std::string job_folder_name(std::string_view job_id)
{
    return "job_" + ascii_alnum_prefix(job_id, kFolderIdLimit);
}

JobRequest job_request_defaults(std::string job_id, std::string input_path)
{
    JobRequest request;
    request.job_id = std::move(job_id);
    request.input_path = std::move(input_path);
    request.settings = load_settings();
    request.paths = runtime_paths();
    return request;
}

Result<TranscriptionResult> run_job(const JobRequest& request, const ProgressCallback& progress)
{
    RuntimeInfo info = check_components(request.paths);
    if (!info.ok)
        return Error { "Не найдены компоненты программы: " + join(info.missing, "; ") };
    // No file name holds a NUL: the system would read the name only up to it, and so look at
    // (and transcribe) another file.
    const std::string& input_path = request.input_path;
    if (input_path.find('\0') != std::string::npos)
        return Error { std::string(kFileNotFound) };
    // The recording is opened once, and every tool reads that very file.
    PipelineInput input { request, {}, std::chrono::steady_clock::now() };
    if (!input.recording.is_open())
        input.recording = TRY(open_recording(fs::path(input_path), kFileNotFound));

    enter_job(request.job_id);
    auto folder = [&]() -> Result<JobFolder> {
        platform::Folder tmp = TRY(open_own_temp(request.paths.tmp));
        auto made = create_job_folder(tmp, job_folder_name(request.job_id));
        if (!made)
            return fail("Не удалось создать временную папку", made.error().message);
        return made;
    }();
    if (!folder) {
        remove_job(request.job_id);
        return std::move(folder).take_error();
    }
    input.job_folder = folder->lock.folder();

    auto result = run_pipeline(input, progress);

    std::move(folder->lock).remove_folder();
    remove_job(request.job_id);
    return result;
}

} // namespace meldo
