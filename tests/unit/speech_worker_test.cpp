// The frames between the program and its speech worker: what is sent arrives byte for byte,
// and what is no frame of ours is refused instead of being half read.

#include "speech/speech_worker.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace meldo {
namespace {

    std::string field(std::string_view bytes)
    {
        std::string out;
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<char>((bytes.size() >> shift) & 0xFF));
        return out.append(bytes);
    }

    TEST(SpeechWorker, requests_and_answers_arrive_byte_for_byte)
    {
        const WorkerRequest request { "/r\xff/runtime", "", "dmitri", std::string("да\0нет\n", 11),
            0.3f, "отчёт.wav" };
        auto read = decode_request(encode_request(request));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->root, request.root);
        EXPECT_EQ(read->engine_folder, "");
        EXPECT_EQ(read->voice, "dmitri");
        EXPECT_EQ(read->text, request.text);
        EXPECT_EQ(read->speed, 0.3f);
        EXPECT_EQ(read->output, "отчёт.wav");

        auto spoken = decode_answer(encode_answer({ 0.1 + 0.2, "dmitri" }));
        ASSERT_TRUE(spoken && spoken->seconds);
        EXPECT_EQ(*spoken->seconds, 0.1 + 0.2);
        EXPECT_EQ(spoken->loaded_voice, "dmitri");

        auto failed = decode_answer(encode_answer({ Error { "Не найден голос: /x" }, "" }));
        ASSERT_TRUE(failed && !failed->seconds);
        EXPECT_EQ(failed->seconds.error().message, "Не найден голос: /x");
        EXPECT_EQ(failed->loaded_voice, "");

        // The note between them is told apart from an answer.
        EXPECT_TRUE(is_speaking_note(encode_speaking_note()));
        EXPECT_FALSE(decode_answer(encode_speaking_note()));
        EXPECT_FALSE(is_speaking_note(encode_answer({ 1.5, "speaking" })));
        EXPECT_FALSE(is_speaking_note(field("speaking") + "x"));
    }

    TEST(SpeechWorker, what_is_no_frame_of_ours_is_refused)
    {
        const std::string whole = field("ok") + field("1.5") + field("dmitri");
        const std::string answers[] = {
            "", whole.substr(0, whole.size() - 1), // cut short
            whole + "x", // a byte too many
            field("ok") + field("1.5"), // a field missing
            field("ok") + field("1,5") + field("dmitri"), // no number
            field("ok") + field("1.5 ") + field("dmitri"),
            field("fine") + field("1.5") + field("dmitri"), // no status of ours
        };
        for (const auto& frame : answers)
            EXPECT_FALSE(decode_answer(frame)) << frame;
        EXPECT_TRUE(decode_answer(whole));

        const std::string request
            = field("/r") + field("/e") + field("dmitri") + field("да") + field("1") + field("o");
        EXPECT_TRUE(decode_request(request));
        EXPECT_FALSE(decode_request(request.substr(0, request.size() - 1)));
        EXPECT_FALSE(decode_request(field("/r") + field("/e") + field("dmitri") + field("да")
            + field("fast") + field("o")));
    }

    TEST(SpeechWorker, a_frame_longer_than_any_of_ours_is_not_read)
    {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        platform::Pipe reader(ends[0]);
        platform::Pipe writer(ends[1]);
        ASSERT_TRUE(write_worker_frame(writer, "hello"));
        EXPECT_EQ(read_worker_frame(reader), "hello");
        ASSERT_TRUE(writer.write_all("\xff\xff\xff\x7f"));
        EXPECT_EQ(read_worker_frame(reader), std::nullopt);
        writer.close();
        EXPECT_EQ(read_worker_frame(reader), std::nullopt);
    }

} // namespace
} // namespace meldo
