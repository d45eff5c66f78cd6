// Stand-in for the external tools (FFmpeg, the sherpa-onnx programs) in tests: it records how
// it was called and does what a small script tells it. Plain C++ and POSIX, no project code.
//
// Finding the script, first that applies (<name> is the base name of argv[0], so copies or
// links of this program under several tool names can each behave differently):
//   1. STAND_IN_SCRIPT=<file>        that file, whatever the name;
//   2. STAND_IN_SCRIPT_DIR=<folder>  <folder>/<name>.script;
//   3. <argv[0]>.script              a file beside the program, named like it plus ".script".
// A script that does not exist counts as an empty one: the program exits with 0.
//
// Argument log: when STAND_IN_LOG names a file, each run first appends to it
//     --- <name>
//     <argument 1>
//     <argument 2> ...
// one argument per line (argv[1] on), with backslash, CR and LF written as \\, \r and \n.
// The script command `log FILE` appends the same block to another file.
//
// Script: one command per line; empty lines and lines starting with '#' are skipped.
//   TEXT  is the rest of the line, with the escapes \\ \n \r \t \xHH (any byte, also invalid
//         UTF-8).
//   FILE  is one word naming a path: arg:N (the N-th argument, from 1; arg:-1 is the last),
//         after:FLAG (the argument after the first one equal to FLAG), prefix:P (the rest of the
//         first argument starting with P), anything else is the path itself.
// Commands:
//   out TEXT / err TEXT            TEXT and a line feed to standard output / standard error
//   out-raw TEXT / err-raw TEXT    TEXT alone
//   out-fill MB / err-fill MB      MB megabytes (MB x 1048576 bytes) of 1024-byte filler lines
//   out-args                       every argument on a line of its own, to standard output
// Lines of the speech tools, each on the stream where the real tool writes it:
//   asr-begin                      the recogniser's configuration lines and "Started", on
//                                  standard error
//   phrase START END TEXT          a phrase "%.3f -- %.3f: TEXT", on standard error
//   phrases COUNT                  COUNT phrases "<i>.600 -- <i>.900: фраза <i+1>" for i from 0,
//                                  on standard error
//   asr-end                        the recogniser's timing lines, on standard error
//   diar-begin                     the diarizer's configuration line and "Started", on standard
//                                  output
//   diar-progress COUNT            COUNT lines "progress <p>%" up to 100.00%, on standard error
//   turn START END LABEL           a turn "%.3f -- %.3f LABEL", on standard output
//   out-cwd                        the working folder and a line feed
//   log-cwd FILE                   appends the working folder and a line feed to FILE
//   out-env NAME                   the variable's value (empty when unset) and a line feed
//   out-clock                      the monotonic clock in nanoseconds and a line feed
//   sleep MS                       waits MS milliseconds
//   wait-for FILE                  waits until FILE exists (a test lets the tool go on)
//   log FILE                       appends the argument block (see above) to FILE
//   copy FROM TO                   copies a file
//   write FILE N / append FILE N   creates (truncates) / appends N filler bytes
//   write-text FILE TEXT           creates the file with TEXT
//   write-pid FILE                 creates the file with the process id in decimal
//   require FILE [CODE]            when FILE does not exist: a line on standard error, exit CODE
//                                  (default 1)
//   exit CODE                      ends at once with CODE
//   kill-self SIGNAL               ends by the signal (given as its number), as the system's
//                                  out-of-memory killer or a person's kill ends a tool
// The script's end exits with 0. A command that cannot be done prints "stand-in: ..." to
// standard error and exits with 70.
//
// Example (a denoiser that copies its input):
//   log /tmp/calls.txt
//   sleep 200
//   copy prefix:--input-wav= prefix:--output-wav=
//   err done\r\n\xff

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<std::string> g_args; // argv[1] on
std::string g_name; // base name of argv[0]

[[noreturn]] void give_up(const std::string& why)
{
    std::string line = "stand-in: " + why + "\n";
    ssize_t ignored = write(2, line.data(), line.size());
    (void)ignored;
    std::exit(70);
}

void write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t done = write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            std::exit(71); // the reader has gone; nothing left to tell
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
}

void write_all(int fd, const std::string& text) { write_all(fd, text.data(), text.size()); }

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string unescape(const std::string& text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
            continue;
        }
        char next = text[++i];
        switch (next) {
        case 'n':
            bytes += '\n';
            break;
        case 'r':
            bytes += '\r';
            break;
        case 't':
            bytes += '\t';
            break;
        case '\\':
            bytes += '\\';
            break;
        case 'x':
            if (i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
                bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
                i += 2;
                break;
            }
            give_up("bad \\x escape in: " + text);
        default:
            bytes += '\\';
            bytes += next;
        }
    }
    return bytes;
}

std::string escape_line(const std::string& text)
{
    std::string line;
    for (char c : text) {
        if (c == '\\')
            line += "\\\\";
        else if (c == '\r')
            line += "\\r";
        else if (c == '\n')
            line += "\\n";
        else
            line += c;
    }
    return line;
}

std::string argument_block()
{
    std::string block = "--- " + g_name + "\n";
    for (const auto& arg : g_args)
        block += escape_line(arg) + "\n";
    return block;
}

void append_to(const std::string& path, const std::string& bytes)
{
    // One write on an O_APPEND descriptor, so runs that log at once do not interleave.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        give_up("cannot open " + path + ": " + std::strerror(errno));
    write_all(fd, bytes);
    close(fd);
}

void write_new(const std::string& path, const std::string& bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        give_up("cannot create " + path + ": " + std::strerror(errno));
    write_all(fd, bytes);
    close(fd);
}

std::string select_path(const std::string& word)
{
    auto starts = [&](const char* prefix) { return word.rfind(prefix, 0) == 0; };
    if (starts("arg:")) {
        long n = std::strtol(word.c_str() + 4, nullptr, 10);
        long count = static_cast<long>(g_args.size());
        long index = n > 0 ? n - 1 : count + n;
        if (n == 0 || index < 0 || index >= count)
            give_up("no argument " + word);
        return g_args[static_cast<std::size_t>(index)];
    }
    if (starts("after:")) {
        std::string flag = word.substr(6);
        for (std::size_t i = 0; i + 1 < g_args.size(); ++i) {
            if (g_args[i] == flag)
                return g_args[i + 1];
        }
        give_up("no argument after " + flag);
    }
    if (starts("prefix:")) {
        std::string prefix = word.substr(7);
        for (const auto& arg : g_args) {
            if (arg.rfind(prefix, 0) == 0)
                return arg.substr(prefix.size());
        }
        give_up("no argument starting with " + prefix);
    }
    return word;
}

std::string filler(std::size_t size)
{
    std::string bytes(size, 'x');
    for (std::size_t i = 1023; i < size; i += 1024)
        bytes[i] = '\n';
    return bytes;
}

void write_filler(int fd, long megabytes)
{
    const std::string block = filler(1 << 20);
    for (long i = 0; i < megabytes; ++i)
        write_all(fd, block);
}

// Splits "word rest" at the first blank.
void split(const std::string& line, std::string& word, std::string& rest)
{
    auto blank = line.find(' ');
    word = line.substr(0, blank);
    rest = blank == std::string::npos ? "" : line.substr(blank + 1);
}

long number(const std::string& text)
{
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || (*end != '\0' && *end != ' '))
        give_up("not a number: " + text);
    return value;
}

// The value of the first argument that starts with `prefix`, or an empty text.
std::string arg_after(const std::string& prefix)
{
    for (const auto& arg : g_args) {
        if (arg.rfind(prefix, 0) == 0)
            return arg.substr(prefix.size());
    }
    return "";
}

// "%.3f -- %.3f", as the speech tools write the times of a phrase or a turn.
std::string timed(const std::string& start, const std::string& end)
{
    auto seconds = [](const std::string& text) {
        char* stop = nullptr;
        double value = std::strtod(text.c_str(), &stop);
        if (text.empty() || *stop != '\0')
            give_up("not a time: " + text);
        return value;
    };
    char text[128];
    std::snprintf(text, sizeof text, "%.3f -- %.3f", seconds(start), seconds(end));
    return text;
}

void run_command(const std::string& line)
{
    std::string word, rest;
    split(line, word, rest);
    if (word == "out" || word == "err") {
        write_all(word == "out" ? 1 : 2, unescape(rest) + "\n");
    } else if (word == "out-raw" || word == "err-raw") {
        write_all(word == "out-raw" ? 1 : 2, unescape(rest));
    } else if (word == "out-fill" || word == "err-fill") {
        write_filler(word == "out-fill" ? 1 : 2, number(rest));
    } else if (word == "asr-begin") {
        write_all(2,
            "VadModelConfig(silero_vad=SileroVadModelConfig(model=\""
                + arg_after("--silero-vad-model=")
                + "\", threshold=0.5, min_silence_duration=0.5, min_speech_duration=0.25, "
                  "max_speech_duration=20, window_size=512), sample_rate=16000, num_threads=1, "
                  "provider=\"cpu\", debug=False)\n"
                  "OfflineRecognizerConfig(model_config=OfflineModelConfig(transducer="
                  "OfflineTransducerModelConfig(encoder_filename=\""
                + arg_after("--encoder=") + "\"), tokens=\"" + arg_after("--tokens=")
                + "\", num_threads=" + arg_after("--num-threads=")
                + ", model_type=\"nemo_transducer\"), decoding_method=\"greedy_search\")\n"
                  "Creating recognizer ...\nRecognizer created!\nStarted\n");
    } else if (word == "phrase") {
        std::string start, end, text;
        split(rest, start, text);
        split(std::string(text), end, text);
        write_all(2, timed(start, end) + ": " + unescape(text) + "\n");
    } else if (word == "phrases") {
        std::string lines;
        for (long i = 0, count = number(rest); i < count; ++i) {
            lines += std::to_string(i) + ".600 -- " + std::to_string(i) + ".900: фраза "
                + std::to_string(i + 1) + "\n";
            if (lines.size() > 65536 || i + 1 == count) {
                write_all(2, lines);
                lines.clear();
            }
        }
    } else if (word == "asr-end") {
        write_all(2,
            "num threads: " + arg_after("--num-threads=")
                + "\ndecoding method: greedy_search\nElapsed seconds: 0.412 s\n"
                  "Real time factor (RTF): 0.412 / 2.500 = 0.165\n");
    } else if (word == "diar-begin") {
        write_all(1,
            "OfflineSpeakerDiarizationConfig(segmentation=OfflineSpeakerSegmentationModelConfig("
            "pyannote=OfflineSpeakerSegmentationPyannoteModelConfig(model=\""
                + arg_after("--segmentation.pyannote-model=")
                + "\")), embedding=SpeakerEmbeddingExtractorConfig(model=\""
                + arg_after("--embedding.model=")
                + "\"), clustering=FastClusteringConfig(num_clusters=-1, threshold=0.5), "
                  "min_duration_on=0.3, min_duration_off=0.5)\nStarted\n");
    } else if (word == "diar-progress") {
        long count = number(rest);
        for (long i = 1; i <= count; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "progress %.2f%%\n", 100.0 * i / count);
            write_all(2, line);
        }
    } else if (word == "turn") {
        std::string start, end, label;
        split(rest, start, label);
        split(std::string(label), end, label);
        write_all(1, timed(start, end) + " " + label + "\n");
    } else if (word == "out-args") {
        for (const auto& arg : g_args)
            write_all(1, arg + "\n");
    } else if (word == "out-cwd") {
        char buffer[4096];
        if (!getcwd(buffer, sizeof buffer))
            give_up(std::string("getcwd: ") + std::strerror(errno));
        write_all(1, std::string(buffer) + "\n");
    } else if (word == "log-cwd") {
        char buffer[4096];
        if (!getcwd(buffer, sizeof buffer))
            give_up(std::string("getcwd: ") + std::strerror(errno));
        append_to(select_path(rest), std::string(buffer) + "\n");
    } else if (word == "out-env") {
        const char* value = std::getenv(rest.c_str());
        write_all(1, std::string(value ? value : "") + "\n");
    } else if (word == "out-clock") {
        timespec now = {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
        write_all(1, std::to_string(ns) + "\n");
    } else if (word == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(number(rest)));
    } else if (word == "wait-for") {
        struct stat info;
        for (std::string path = select_path(rest); stat(path.c_str(), &info) != 0;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else if (word == "log") {
        append_to(select_path(rest), argument_block());
    } else if (word == "copy") {
        std::string from, to;
        split(rest, from, to);
        std::ifstream in(select_path(from), std::ios::binary);
        if (!in)
            give_up("cannot read " + select_path(from));
        std::ostringstream bytes;
        bytes << in.rdbuf();
        write_new(select_path(to), bytes.str());
    } else if (word == "write" || word == "append") {
        std::string file, count;
        split(rest, file, count);
        std::string bytes = filler(static_cast<std::size_t>(number(count)));
        if (word == "write")
            write_new(select_path(file), bytes);
        else
            append_to(select_path(file), bytes);
    } else if (word == "write-text") {
        std::string file, text;
        split(rest, file, text);
        write_new(select_path(file), unescape(text));
    } else if (word == "write-pid") {
        write_new(select_path(rest), std::to_string(getpid()));
    } else if (word == "require") {
        std::string file, code;
        split(rest, file, code);
        std::string path = select_path(file);
        struct stat info;
        if (stat(path.c_str(), &info) != 0) {
            write_all(2, "missing: " + path + "\n");
            std::exit(code.empty() ? 1 : static_cast<int>(number(code)));
        }
    } else if (word == "exit") {
        std::exit(static_cast<int>(number(rest)));
    } else if (word == "kill-self") {
        ::kill(getpid(), static_cast<int>(number(rest)));
        pause(); // a signal the stand-in does not die of ends nothing: it waits to be killed
    } else {
        give_up("unknown command: " + word);
    }
}

std::string script_path(const std::string& argv0)
{
    if (const char* file = std::getenv("STAND_IN_SCRIPT"); file && *file)
        return file;
    if (const char* dir = std::getenv("STAND_IN_SCRIPT_DIR"); dir && *dir)
        return std::string(dir) + "/" + g_name + ".script";
    return argv0 + ".script";
}

} // namespace

int main(int argc, char** argv)
{
    std::string argv0 = argc > 0 ? argv[0] : "stand-in";
    g_name = argv0.substr(argv0.rfind('/') + 1);
    g_args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);

    if (const char* log = std::getenv("STAND_IN_LOG"); log && *log)
        append_to(log, argument_block());

    std::ifstream script(script_path(argv0), std::ios::binary);
    std::string line;
    while (std::getline(script, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        run_command(line);
    }
    return 0;
}
