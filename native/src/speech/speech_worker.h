#pragma once
// The speech worker: a small executable of its own (kSpeechWorkerName), installed beside the
// program, in which the built-in voices' library runs (tts_engine.h), so that a voice that makes
// the library end its process fails one request instead of ending the program. It links none
// of the window's libraries, so that it starts quickly. It opens no window and prints nothing;
// it answers requests on its standard input and output until its input ends.
//
// The exchange, one request and then its answer, each one frame: a 4-byte little-endian length
// and that many bytes of fields, each field a 4-byte little-endian length and its bytes.
//   request: root, engine folder, voice id, text, speed, output name
//   note:    "speaking"                        once the voice is loaded, before the text is spoken
//   answer:  "ok", seconds, loaded voice      or      "error", message, loaded voice
// The request comes with the file the speech goes into, open (the worker's input is a Unix
// socket): the starter made it, empty, and puts it in the output's place once the answer is
// "ok". The worker writes into that very file and opens none by its name, so that nothing
// renamed meanwhile on the output's path leads its write elsewhere; the output's name is only
// for its messages. The note tells the starter of a worker that ends during the request whether
// it ended while loading the voice or while speaking. Numbers travel as the shortest decimal
// text that reads back exactly; texts and paths as their bytes.

#include "core/result.h"
#include "platform/files.h"
#include "platform/process.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace meldo {

inline constexpr std::string_view kSpeechWorkerName = "tovrin-meldo-speech";

// A frame longer than this is no frame of ours (a text has at most 80,000 bytes).
inline constexpr std::size_t kLongestWorkerFrame = 16 * 1024 * 1024;

struct WorkerRequest {
    std::string root; // the runtime folder
    std::string engine_folder;
    std::string voice;
    std::string text; // checked and trimmed
    float speed = 1.0f;
    std::string output; // how messages name the file the speech goes into
};

struct WorkerAnswer {
    Result<double> seconds = 0.0; // or the request's one failure message
    std::string loaded_voice; // the voice the worker holds afterwards; empty: none
};

std::string encode_request(const WorkerRequest& request);
std::optional<WorkerRequest> decode_request(std::string_view frame);
std::string encode_answer(const WorkerAnswer& answer);
std::optional<WorkerAnswer> decode_answer(std::string_view frame);
std::string encode_speaking_note();
bool is_speaking_note(std::string_view frame);

// One frame's bytes, without the length in front: nothing when the pipe ends first or the length
// is beyond kLongestWorkerFrame. With `handed`, the file handed along with the frame goes there
// (see platform::Pipe::read_exactly).
std::optional<std::string> read_worker_frame(
    platform::Pipe& pipe, platform::HeldFile* handed = nullptr);
// Puts the length in front, and hands the open file `handed` along (-1: none). Fails with the
// system's text.
Result<void> write_worker_frame(platform::Pipe& pipe, std::string_view frame, int handed = -1);

// The worker's whole run, the whole of its main(). Answers its exit code: 0 when its input has
// ended, 1 when the exchange broke, or at once when it was started by hand at a terminal.
int run_speech_worker();

} // namespace meldo
