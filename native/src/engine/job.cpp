#include "engine/job.h"

#include "engine/job_table.h"
#include "engine/pipeline.h"
#include "engine/runtime_paths.h"
#include "platform/system.h"
#include "settings/settings.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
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

// Creates the folder's parents, then the job folder itself, exclusively: two jobs whose ids
// give the same name (equal ids, ids alike in their first 40 letters and digits, a
// command-line mode run twice at once) would otherwise share one folder, and the first to end
// would remove it under the other. The second takes "<name>-2", the third "<name>-3", ...
Result<fs::path> create_job_folder(const fs::path& tmp, const std::string& name)
{
    std::error_code ec;
    if (!tmp.empty()) {
        fs::create_directories(tmp, ec);
        if (ec)
            return Error{platform::os_cause(ec.value())};
    }
    for (int n = 1; n <= kMaxFolderSuffix; ++n) {
        fs::path folder = tmp / (n == 1 ? name : name + "-" + std::to_string(n));
        if (fs::create_directory(folder, ec))
            return folder;
        // An existing folder answers false without an error; an existing file with EEXIST.
        if (ec && ec != std::errc::file_exists)
            return Error{platform::os_cause(ec.value())};
    }
    return Error{platform::os_cause(EEXIST)};
}

// The folders of the jobs that run now. Creating a job folder and entering it here happen under
// the lock, and clearing the temporary folder holds it throughout, so a clear never sees a
// job's folder before it is entered.
struct RunningFolders {
    std::mutex lock;
    std::set<fs::path> folders;
};

RunningFolders& running_folders()
{
    static RunningFolders running;
    return running;
}

Result<fs::path> create_running_job_folder(const fs::path& tmp, const std::string& name)
{
    auto& running = running_folders();
    std::lock_guard guard(running.lock);
    auto folder = create_job_folder(tmp, name);
    if (folder)
        running.folders.insert(folder.value());
    return folder;
}

void remove_running_job_folder(const fs::path& folder)
{
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    auto& running = running_folders();
    std::lock_guard guard(running.lock);
    running.folders.erase(folder);
}

} // namespace

std::uint64_t clear_temp_folder(const fs::path& tmp)
{
    auto& running = running_folders();
    std::lock_guard guard(running.lock);
    std::error_code ec;
    fs::directory_iterator listing(tmp, ec);
    if (ec)
        return 0;
    std::vector<fs::path> entries;
    for (auto it = fs::begin(listing); !ec && it != fs::end(listing); it.increment(ec)) {
        if (!running.folders.contains(it->path()))
            entries.push_back(it->path());
    }
    std::uint64_t removed = 0;
    for (const auto& entry : entries) {
        // A folder goes with its contents; a file or a link goes alone (never what it points to).
        std::error_code removal;
        fs::remove_all(entry, removal);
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
        return Error{"Не найдены компоненты программы: " + join(info.missing, "; ")};
    // No file name holds a NUL: the system would read the name only up to it, and so look at
    // (and transcribe) another file.
    const std::string& input_path = request.input_path;
    if (input_path.find('\0') != std::string::npos || !path_exists(fs::path(input_path)))
        return Error{"Файл не найден"};

    PipelineInput input;
    input.settings = request.settings;
    input.job_start = std::chrono::steady_clock::now();
    input.job_id = request.job_id;
    input.input_path = input_path;
    input.denoise = request.denoise;
    input.diarize = request.diarize;
    input.format_keys = request.format_keys;
    input.archive = request.archive;

    enter_job(request.job_id);
    auto folder = create_running_job_folder(request.paths.tmp, job_folder_name(request.job_id));
    if (!folder) {
        remove_job(request.job_id);
        return fail("Не удалось создать временную папку", folder.error().message);
    }
    input.job_folder = folder.value();
    input.paths = request.paths;

    auto result = run_pipeline(input, progress);

    remove_running_job_folder(input.job_folder);
    remove_job(request.job_id);
    return result;
}

} // namespace meldo
