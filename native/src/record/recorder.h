#pragma once
// Dictation from the default microphone: one recording at a time, started by start_recording()
// and collected by stop_recording(), which levels a quiet recording and leaves it as
// diktovka.wav in the folder the start named.
//
//     auto name = start_recording(tmp / "mic");  // the microphone's name, or a message
//     ...                                        // the user speaks
//     auto file = stop_recording();              // path, level_db and gain, or a message
//
// Whatever the caller keeps with a recording (the folder it goes into) goes in and out with the
// recording itself, under the recorder's lock: a start that comes while an earlier stop still
// settles its file (the microphone already free) can never take the earlier recording's keep,
// nor the earlier stop the new one's.
//
// A recording runs on a thread of its own that owns the audio stream; the audio layer hands
// the samples over on its capture thread. The recording thread writes them to a temporary file
// beside diktovka.wav as they come and keeps their level, so a recording of any length needs
// little memory and the stop only settles the file. The thread is detached: it ends by itself
// once the recording has been stopped, or once nobody can collect it any more (a start that
// stopped waiting for it, a stop that gave up), and then releases the microphone and removes
// its temporary file.
//
// Threads: default_mic_name() and stop_recording() may be called from any thread at any time.
// start_recording() must not run twice at once; the window calls it from its main thread only.
// Any number of stops may run: only one of them finds the recording.

#include "core/result.h"
#include "platform/audio_capture.h"
#include "platform/folder.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace meldo::record {

inline constexpr std::string_view kRecordingFileName = "diktovka.wav";

struct RecordedFile {
    std::string path; // the file written: the folder joined with diktovka.wav
    double level_db; // rms level of the recording before any gain, dB to 32768; -99: silence
    double gain; // the factor every sample was multiplied by; exactly 1 for none
};

// What the caller keeps with one recording: given to the start, handed to the one stop (or end)
// that takes the recording. Opaque here.
using RecordingKeep = std::shared_ptr<void>;

class Recorder {
public:
    explicit Recorder(std::shared_ptr<platform::AudioCapture> capture);
    ~Recorder(); // a running recording ends by itself, as if nobody could collect it
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The default input device's name; nothing when there is none or its name is unknown.
    std::optional<std::string> default_mic_name();

    // The name start_recording() answered for the recording that runs now, while a stop can
    // still collect it; nothing otherwise (no recording, one still starting, one being stopped).
    std::optional<std::string> recording_mic_name();

    // Starts recording the default input device into `folder` (created with its parents) and
    // answers the device's name ("микрофон" when it has none). Waits at most 5 seconds for the
    // recording thread, plus the time the audio layer takes to find the device. Messages:
    // "Запись уже идёт", "Микрофон не найден. ...", "Микрофон не отвечает: <cause>",
    // "Не удалось создать папку: <cause>", "Не удалось записать файл: <cause>",
    // "Микрофон выдаёт неподдерживаемый формат: <type>", "Не удалось начать запись: <cause>",
    // "Микрофон не ответил за 5 секунд". `keep` is held with the recording once it has started;
    // a failed start holds nothing.
    Result<std::string> start_recording(
        const std::filesystem::path& folder, RecordingKeep keep = {});
    // The same into a folder held open, which must be there.
    Result<std::string> start_recording(const platform::Folder& folder, RecordingKeep keep = {});

    // Ends the recording, waiting at most 10 seconds for the recording thread, and settles its
    // file as diktovka.wav in the start's folder. Afterwards there is no recording, whatever the
    // outcome. Messages: "Запись не идёт", "Не удалось получить запись с микрофона",
    // "Запись слишком короткая — скажи хотя бы несколько слов", "Не удалось записать файл:
    // <cause>". A stop that finds the recording hands its keep to `keep`, whatever follows.
    Result<RecordedFile> stop_recording(RecordingKeep* keep = nullptr);

    // Ends the recording, if one runs, without collecting it: the recording thread lets the
    // microphone go and removes its file. Answers the recording's keep; empty when none ran.
    RecordingKeep end_recording();

    // For tests: runs in every stop once the recording has ended and before its file is
    // settled, the moment in which another start may already come.
    void set_stop_pause(std::function<void()> pause);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// The program's recorder, over the system's audio layer; made on first use and never destroyed,
// so a recording may run on while the program ends.
Recorder& program_recorder();

// The program's recorder's operations.
std::optional<std::string> default_mic_name();
std::optional<std::string> recording_mic_name();
Result<std::string> start_recording(const platform::Folder& folder, RecordingKeep keep = {});
Result<RecordedFile> stop_recording(RecordingKeep* keep = nullptr);
RecordingKeep end_recording();

} // namespace meldo::record
