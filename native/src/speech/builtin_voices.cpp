#include "speech/builtin_voices.h"

#include "engine/kept_tool.h"
#include "engine/tool_runner.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "speech/speech_worker.h"
#include "speech/voices.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

namespace meldo {

namespace fs = std::filesystem;

namespace {

    SpeechWorkerCommand program_worker()
    {
        auto program = platform::executable_path();
        return { program ? program->parent_path() / kSpeechWorkerName : fs::path(), {} };
    }

    struct WorkerSlot {
        std::mutex mutex;
        bool broken = false; // a request ended abnormally while holding the lock
        SpeechWorkerCommand command = program_worker();
        std::unique_ptr<KeptTool> worker;
        std::string loaded_voice; // what the worker said it holds after its last answer
    };

    // Never destroyed: the worker ends with the program anyway.
    WorkerSlot& worker_slot()
    {
        static auto* slot = new WorkerSlot();
        return *slot;
    }

    // The slot's lock for one request; marks it broken when the request leaves by an exception.
    class SlotHold {
    public:
        explicit SlotHold(WorkerSlot& slot)
            : m_slot(slot)
            , m_lock(slot.mutex)
            , m_exceptions(std::uncaught_exceptions())
        {
        }
        ~SlotHold()
        {
            if (std::uncaught_exceptions() > m_exceptions)
                m_slot.broken = true;
        }
        SlotHold(const SlotHold&) = delete;
        SlotHold& operator=(const SlotHold&) = delete;

    private:
        WorkerSlot& m_slot;
        std::lock_guard<std::mutex> m_lock;
        int m_exceptions;
    };

    // One request, with the file the speech goes into, and its answer; nothing when the worker
    // ended (or answered no frame of ours). `speaking` tells whether it had the voice loaded by
    // then.
    std::optional<WorkerAnswer> ask_worker(KeptTool& worker, const WorkerRequest& request,
        const platform::WorkingFile& output, bool& speaking)
    {
        speaking = false;
        if (!write_worker_frame(worker.input(), encode_request(request), output.descriptor()))
            return std::nullopt;
        auto frame = read_worker_frame(worker.output());
        if (frame && is_speaking_note(*frame)) {
            speaking = true;
            frame = read_worker_frame(worker.output());
        }
        if (!frame)
            return std::nullopt;
        return decode_answer(*frame);
    }

    // How long a worker whose answer broke off is given to end, so that how it ended is known.
    // One that merely closed its output is killed then.
    constexpr std::chrono::milliseconds kWorkerEndWait { 2000 };

    // How far the worker had come with the request it was lost on.
    enum class WorkerReached { LoadingVoice, VoiceLoaded };

    // A worker that exits or crashes while loading a voice was most likely ended by the library
    // on a damaged voice. One that ends once it has the voice says nothing about the voice, nor
    // does one that a signal from outside ended (the system's out-of-memory killer, a person's
    // kill): the signal is named then.
    std::string lost_worker_message(std::string_view id, WorkerReached reached, int signal)
    {
        const bool crashed = signal == 0 || platform::is_fault_signal(signal);
        if (reached == WorkerReached::LoadingVoice && crashed)
            return "Голос «" + builtin_voice_name(id)
                + "» не удалось загрузить: файл голоса повреждён или не подходит";
        if (signal)
            return "Озвучка прервалась: " + stopped_by_signal("движок озвучки", signal);
        return "Озвучка неожиданно прервалась: движок озвучки остановился";
    }

} // namespace

Result<double> speak_with_builtin_voice(const fs::path& root, const fs::path& engine_folder,
    std::string_view id, std::string_view text, float speed, const SpeechOutput& output)
{
    // An id is one name inside the voices folder, never a way out of it.
    if (!is_plain_voice_name(id))
        return Error { refused_voice_message(id) };
    const platform::Placed target = TRY(output.place());
    WorkerSlot& slot = worker_slot();
    SlotHold hold(slot);
    if (slot.broken)
        return Error { "Движок озвучки занят" };

    // A worker that ended while idle (killed from outside) is replaced. Once a worker has the
    // request, its end fails the request.
    if (slot.worker && slot.worker->has_ended())
        slot.worker.reset();
    if (!slot.worker) {
        auto started = KeptTool::start(slot.command.exe, slot.command.args);
        if (!started)
            return fail("Не удалось запустить движок озвучки", started.error().message);
        slot.worker = std::move(started).value();
        slot.loaded_voice.clear();
    }

    // The worker writes into a working file beside the output, made here in the folder found
    // for it and handed over open, which takes the output's place once the speech is whole;
    // what killed runs left there goes first. Dropped on any failure, it is removed.
    platform::remove_unheld_working_files_beside(target);
    auto file = platform::WorkingFile::create_beside(target);
    if (!file)
        return output.not_saved(file.error());

    const bool voice_was_loaded = slot.loaded_voice == id;
    bool speaking = false;
    auto answer = ask_worker(*slot.worker,
        { root.string(), engine_folder.string(), std::string(id), std::string(text), speed,
            platform::display_text(output.shown()) },
        *file, speaking);
    if (!answer) {
        const int signal = slot.worker->end_signal(kWorkerEndWait);
        slot.worker.reset();
        slot.loaded_voice.clear();
        const bool had_voice = voice_was_loaded || speaking;
        return Error { lost_worker_message(
            id, had_voice ? WorkerReached::VoiceLoaded : WorkerReached::LoadingVoice, signal) };
    }
    slot.loaded_voice = std::move(answer->loaded_voice);
    if (answer->seconds) {
        if (auto moved = platform::move_into_place(*file); !moved)
            return output.not_saved(moved.error());
    }
    return std::move(answer->seconds);
}

void drop_tts_engine()
{
    WorkerSlot& slot = worker_slot();
    SlotHold hold(slot);
    slot.worker.reset();
    slot.loaded_voice.clear();
}

void use_speech_worker(SpeechWorkerCommand command)
{
    WorkerSlot& slot = worker_slot();
    SlotHold hold(slot);
    slot.command = std::move(command);
}

} // namespace meldo
