#include "stand_in_tool.h"

#include "test_support.h"

namespace meldo::test {

std::filesystem::path install_stand_in(
    const std::filesystem::path& folder, const std::string& name, std::string_view script)
{
    fs::create_directories(folder);
    fs::path program = folder / name;
    std::error_code ec;
    fs::remove(program, ec);
    fs::create_symlink(stand_in_path(), program);
    write_file(fs::path(program.string() + ".script"), script);
    return program;
}

std::string recogniser_script(std::string_view body)
{
    return "asr-begin\n" + std::string(body) + "asr-end\n";
}

std::string diarizer_script(std::string_view body)
{
    return "diar-begin\ndiar-progress 4\n" + std::string(body);
}

} // namespace meldo::test
