#include "engine/job.h"

#include "engine/job_table.h"
#include "engine/pipeline.h"
#include "platform/folder_lock.h"
#include "platform/paths.h"
#include "platform/system.h"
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

    // Job folders whose lock can be taken belong to no living process: a job killed half-way left
    // them (with its converted audio, hundreds of megabytes for a long recording). The folders of
    // running jobs, in this process or another, are locked and stay.
    void remove_abandoned_job_folders(const fs::path& tmp)
    {
        std::error_code ec;
        for (fs::directory_iterator it(tmp.empty() ? fs::path(".") : tmp, ec), end;
             !ec && it != end; it.increment(ec)) {
            const fs::path& folder = it->path();
            if (!folder.filename().native().starts_with("job_") || it->is_symlink(ec)
                || !it->is_directory(ec))
                continue;
            if (auto lock = platform::FolderLock::try_lock(folder)) {
                std::error_code ignored;
                fs::remove_all(folder, ignored);
            }
        }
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
                auto lock = platform::FolderLock::try_lock(folder);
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
        std::error_code removal;
        // A folder whose lock is held is the folder of a running job, in this process or
        // another; the lock is kept while its folder goes, so no job can take it meanwhile.
        std::optional<platform::FolderLock> lock;
        if (entry.is_directory(removal) && !entry.is_symlink(removal)) {
            lock = platform::FolderLock::try_lock(entry.path());
            if (!lock)
                continue;
        }
        // A folder goes with its contents; a file or a link goes alone (never what it points to).
        fs::remove_all(entry.path(), removal);
        if (!removal)
            ++removed;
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
    if (input_path.find('\0') != std::string::npos || !platform::path_exists(fs::path(input_path)))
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
