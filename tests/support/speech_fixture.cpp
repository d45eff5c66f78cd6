#include "speech_fixture.h"

#include "platform/process.h"

#include <gtest/gtest.h>

namespace meldo::test {

namespace {

    std::uint32_t little_endian(std::string_view bytes, std::size_t at, int size)
    {
        std::uint32_t value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    }

} // namespace

fs::path speech_library_source()
{
    return source_dir().parent_path() / "node_modules" / "sherpa-onnx-linux-x64";
}

void install_speech_libraries(const fs::path& folder)
{
    fs::create_directories(folder);
    for (const char* name : { "libsherpa-onnx-c-api.so", "libonnxruntime.so" }) {
        fs::path library = speech_library_source() / name;
        ASSERT_TRUE(fs::exists(library)) << library << " is missing: run npm ci";
        fs::create_symlink(library, folder / name);
    }
}

void make_test_voice(const fs::path& folder, std::string_view id, int sample_rate)
{
    auto run = platform::run_to_end("/usr/bin/python3",
        { (source_dir() / "support" / "make_test_voice.py").string(), folder.string(),
            std::string(id), "--sample-rate", std::to_string(sample_rate) });
    ASSERT_TRUE(run) << run.error().message;
    ASSERT_EQ(run->exit_code, 0) << run->err;
}

WavInfo read_wav_header(std::string_view bytes)
{
    WavInfo info;
    EXPECT_GE(bytes.size(), 44u);
    if (bytes.size() < 44)
        return info;
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(little_endian(bytes, 4, 4), bytes.size() - 8);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(little_endian(bytes, 20, 2), 1u); // PCM
    EXPECT_EQ(bytes.substr(36, 4), "data");
    info.channels = static_cast<std::uint16_t>(little_endian(bytes, 22, 2));
    info.sample_rate = little_endian(bytes, 24, 4);
    info.bits = static_cast<std::uint16_t>(little_endian(bytes, 34, 2));
    info.data_bytes = little_endian(bytes, 40, 4);
    EXPECT_EQ(info.data_bytes, bytes.size() - 44);
    return info;
}

} // namespace meldo::test
