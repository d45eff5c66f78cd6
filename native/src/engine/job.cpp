#include "engine/job.h"

#include "engine/job_table.h"
#include "engine/pipeline.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "runtime/ffmpeg_input.h"
#include "runtime/runtime_paths.h"
#include "settings/settings.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>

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

    // Names that the other parts of the program leave in the temporary folder: the dictation's
    // folder with its recording, the speech played in the window, a media edit's working file
    // ("cut-<16 hex digits>.txt", "subs-<16 hex digits>.srt") that a killed edit left.
    constexpr std::string_view kDictationFolderName = "mic";
    constexpr std::string_view kDictationFileName = "diktovka.wav";
    constexpr std::string_view kSpeechFileName = "ozvuchka.wav";

    bool is_edit_run_file(std::string_view name)
    {
        using Shape = std::pair<std::string_view, std::string_view>;
        for (auto [base, extension] : { Shape { "cut-", ".txt" }, Shape { "subs-", ".srt" } }) {
            if (name.size() != base.size() + 16 + extension.size() || !name.starts_with(base)
                || !name.ends_with(extension))
                continue;
            std::string_view hex = name.substr(base.size(), 16);
            return hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
        }
        return false;
    }

    // Removes a job folder that the program made (it carries the mark) and that no living
    // process holds, with everything in it; the lock is kept while it goes, so no job can take
    // it meanwhile. A folder the user made, whatever its name, is never touched.
    bool remove_abandoned_job_folder(const fs::directory_entry& entry)
    {
        std::error_code ec;
        if (!entry.path().filename().native().starts_with(kJobFolderPrefix) || entry.is_symlink(ec)
            || !entry.is_directory(ec))
            return false;
        auto lock = platform::FolderLock::try_lock(entry.path());
        if (!lock)
            return false;
        fs::remove_all(entry.path(), ec);
        return !ec;
    }

    // Job folders that a job killed half-way left behind (with its converted audio, hundreds of
    // megabytes for a long recording).
    void remove_abandoned_job_folders(const fs::path& tmp)
    {
        std::error_code ec;
        for (fs::directory_iterator it(tmp.empty() ? fs::path(".") : tmp, ec), end;
             !ec && it != end; it.increment(ec))
            remove_abandoned_job_folder(*it);
    }

    // The dictation's recording and the program's abandoned temporary files in its folder; the
    // folder itself goes when nothing else is left in it.
    bool clear_dictation_folder(const fs::path& folder)
    {
        std::error_code ec;
        bool removed = fs::remove(folder / kDictationFileName, ec);
        std::vector<fs::path> abandoned;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (platform::is_abandoned_temp_file(it->path().filename().native()))
                abandoned.push_back(it->path());
        }
        for (const auto& path : abandoned)
            removed |= fs::remove(path, ec);
        removed |= fs::remove(folder, ec); // only when empty
        return removed;
    }

    struct JobFolder {
        fs::path path;
        platform::FolderLock lock; // held while the job runs
    };

    // Creates the folder's parents, then the job folder itself, exclusively: two jobs whose ids
    // give the same name (equal ids, ids alike in their first 40 letters and digits, a
    // command-line mode run twice at once) would otherwise share one folder, and the first to end
    // would remove it under the other. The second takes "<name>-2", the third "<name>-3", ...
    // A folder that another job's clean-up removed between its creation and its lock is given up
    // for the next name.
    Result<JobFolder> create_job_folder(const fs::path& tmp, const std::string& name)
    {
        std::error_code ec;
        if (!tmp.empty()) {
            fs::create_directories(tmp, ec);
            if (ec)
                return Error { platform::os_cause(ec.value()) };
        }
        remove_abandoned_job_folders(tmp);
        for (int n = 1; n <= kMaxFolderSuffix; ++n) {
            fs::path folder = tmp / (n == 1 ? name : name + "-" + std::to_string(n));
            if (fs::create_directory(folder, ec)) {
                auto lock = platform::FolderLock::mark(folder);
                if (lock && lock->still_in_place())
                    return JobFolder { std::move(folder), std::move(*lock) };
                continue;
            }
            // An existing folder answers false without an error; an existing file with EEXIST.
            if (ec && ec != std::errc::file_exists)
                return Error { platform::os_cause(ec.value()) };
        }
        return Error { platform::os_cause(EEXIST) };
    }

} // namespace

std::uint64_t clear_temp_folder(const fs::path& tmp)
{
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    std::uint64_t removed = 0;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().native();
        std::error_code removal;
        bool file = entry.is_regular_file(removal) && !entry.is_symlink(removal);
        bool gone = false;
        if (name.starts_with(kJobFolderPrefix))
            gone = remove_abandoned_job_folder(entry);
        else if (name == kDictationFolderName && entry.is_directory(removal)
            && !entry.is_symlink(removal))
            gone = clear_dictation_folder(entry.path());
        else if (file
            && (name == kSpeechFileName || is_edit_run_file(name)
                || platform::is_abandoned_temp_file(name)))
            gone = fs::remove(entry.path(), removal);
        removed += gone;
    }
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
        return Error { "Файл не найден" };
    TRY(check_input_readable(fs::path(input_path)));
    if (!platform::path_exists(fs::path(input_path)))
        return Error { "Файл не найден" };

    PipelineInput input { request, {}, std::chrono::steady_clock::now() };

    enter_job(request.job_id);
    auto folder = create_job_folder(request.paths.tmp, job_folder_name(request.job_id));
    if (!folder) {
        remove_job(request.job_id);
        return fail("Не удалось создать временную папку", folder.error().message);
    }
    input.job_folder = folder->path;

    auto result = run_pipeline(input, progress);

    std::error_code ignored;
    fs::remove_all(input.job_folder, ignored);
    remove_job(request.job_id);
    return result;
}

} // namespace meldo
