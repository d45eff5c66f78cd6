// The speech WAV: header, levelling and rounding of the samples; the file it goes into.

#include "speech/speech_wav.h"
#include "speech_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace meldo {
namespace {

    std::int16_t sample_at(const std::string& wav, std::size_t index)
    {
        std::size_t at = 44 + 2 * index;
        return static_cast<std::int16_t>(
            static_cast<unsigned char>(wav[at]) | (static_cast<unsigned char>(wav[at + 1]) << 8));
    }

    TEST(SpeechWav, header_is_mono_16_bit_at_the_engine_rate)
    {
        std::vector<float> samples = { 0.0f, 0.5f, -0.5f };
        std::string wav = encode_speech_wav(samples, 22050);
        ASSERT_EQ(wav.size(), 44u + 6u);
        auto info = test::read_wav_header(wav);
        EXPECT_EQ(info.sample_rate, 22050u);
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.bits, 16);
        EXPECT_EQ(wav.substr(28, 4), std::string("\x44\xac\x00\x00", 4)); // bytes per second
    }

    TEST(SpeechWav, loudest_sample_by_peak)
    {
        struct Case {
            float peak;
            std::int16_t loudest;
        };
        const Case cases[] = {
            { 0.0005f, 16 }, // quiet noise is not raised: 0.0005 x 32767
            { 0.05f, 13106 }, // raised eight times
            { 0.11875f, 31128 }, { 0.5f, 31128 }, { 1.9f, 31128 }, // lowered by half
        };
        for (const auto& c : cases) {
            std::vector<float> samples = { c.peak / 2, -c.peak, c.peak };
            std::string wav = encode_speech_wav(samples, 22050);
            EXPECT_EQ(sample_at(wav, 2), c.loudest) << c.peak;
            EXPECT_EQ(sample_at(wav, 1), -c.loudest) << c.peak;
        }
    }

    TEST(SpeechWav, not_a_number_and_infinity_give_silence_not_garbage)
    {
        const float nan = std::nanf("");
        std::vector<float> samples = { nan, 0.5f, -2.0f };
        std::string wav = encode_speech_wav(samples, 16000);
        EXPECT_EQ(sample_at(wav, 0), 0);
        EXPECT_EQ(sample_at(wav, 1), 7782); // 0.5 x 0.475 (the gain of peak 2) x 32767
        EXPECT_EQ(sample_at(wav, 2), -31128);

        std::vector<float> infinite = { INFINITY, 0.5f };
        std::string loud = encode_speech_wav(infinite, 16000);
        EXPECT_EQ(sample_at(loud, 0), 0);
        EXPECT_EQ(sample_at(loud, 1), 0);
    }

    TEST(SpeechWav, no_samples_make_a_bare_header)
    {
        std::string wav = encode_speech_wav({}, 22050);
        EXPECT_EQ(wav.size(), 44u);
        EXPECT_EQ(test::read_wav_header(wav).data_bytes, 0u);
    }

    TEST(SpeechWav, unwritable_file_names_the_path)
    {
        test::TempDir dir;
        auto placed = SpeechOutput(dir / "missing" / "x.wav").place();
        ASSERT_FALSE(placed);
        EXPECT_EQ(placed.error().message,
            "Не удалось сохранить " + (dir / "missing" / "x.wav").string()
                + ": No such file or directory (os error 2)");
    }

} // namespace
} // namespace meldo
