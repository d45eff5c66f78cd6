#pragma once
// Dictation from the default microphone: one recording at a time, started by start_recording()
// and collected by stop_recording(), which levels a quiet recording and leaves it as
// diktovka.wav in the folder the start named.
//
//     auto name = start_recording(tmp / "mic");  // the microphone's name, or a message
//     ...                                        // the user speaks
//     auto file = stop_recording();              // path, level_db and gain, or a message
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

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace meldo::record {

inline constexpr std::string_view kRecordingFileName = "diktovka.wav";

// The stop's answer when there is no recording to stop; every other failure of a stop means
// that the recording is gone.
inline constexpr std::string_view kNotRecordingMessage = "Запись не идёт";

struct RecordedFile {
    std::string path; // the file written: the folder joined with diktovka.wav
    double level_db; // rms level of the recording before any gain, dB to 32768; -99: silence
    double gain; // the factor every sample was multiplied by; exactly 1 for none
};

class Recorder {
public:
    explicit Recorder(std::shared_ptr<platform::AudioCapture> capture);
    ~Recorder(); // a running recording ends by itself, as if nobody could collect it
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The default input device's name; nothing when there is none or its name is unknown.
    std::optional<std::string> default_mic_name();

    // Starts recording the default input device into `folder` (created with its parents) and
    // answers the device's name ("микрофон" when it has none). Waits at most 5 seconds for the
    // recording thread, plus the time the audio layer takes to find the device. Messages:
    // "Запись уже идёт", "Микрофон не найден. ...", "Микрофон не отвечает: <cause>",
    // "Не удалось создать папку: <cause>", "Не удалось записать файл: <cause>",
    // "Микрофон выдаёт неподдерживаемый формат: <type>", "Не удалось начать запись: <cause>",
    // "Микрофон не ответил за 5 секунд".
    Result<std::string> start_recording(const std::filesystem::path& folder);

    // Ends the recording, waiting at most 10 seconds for the recording thread, and settles its
    // file as diktovka.wav in the start's folder. Afterwards there is no recording, whatever the
    // outcome. Messages: "Запись не идёт", "Не удалось получить запись с микрофона",
    // "Запись слишком короткая — скажи хотя бы несколько слов", "Не удалось записать файл:
    // <cause>".
    Result<RecordedFile> stop_recording();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// The program's recorder, over the system's audio layer; made on first use and never destroyed,
// so a recording may run on while the program ends.
Recorder& program_recorder();

// The program's recorder's operations.
std::optional<std::string> default_mic_name();
Result<std::string> start_recording(const std::filesystem::path& folder);
Result<RecordedFile> stop_recording();

} // namespace meldo::record
