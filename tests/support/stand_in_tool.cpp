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

} // namespace meldo::test
