#pragma once
// Handing things over to the desktop: showing a file in the file manager, opening a link in
// the default browser.
//
// Programs started here run on their own: they are not waited for, never pass through a
// shell (every argument reaches the program as it stands), and leave no zombie behind (they
// are started through an intermediate process that ends at once, so the system adopts them).
// Any thread may call anything here; each call blocks only for the moment of the start.
//
// Failures carry the system's text alone ("No such file or directory (os error 2)").

#include "core/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace meldo::platform {

// Shows the file selected in its folder: the desktop's file manager is asked over the session
// bus (org.freedesktop.FileManager1.ShowItems with the file's file:// URI) when one is running
// or can be started by the bus; otherwise `xdg-open` opens the file's folder. The path is not
// tested: a file that does not exist still opens its folder (or the current one). Slashes at
// the end of the path are dropped first: "/a/b.txt/" shows b.txt in /a.
Result<void> reveal_in_file_manager(const std::filesystem::path& file);

// Opens the link with the desktop's default handler: `xdg-open` with the link as its one
// argument. The caller decides which links are allowed.
Result<void> open_with_desktop(std::string_view link);

// Starts the program (looked up with find_program when its name has no slash) with the arguments,
// its standard input and outputs on /dev/null, and does not wait for it. Fails when the program
// cannot be found or started; what it does afterwards is not seen.
Result<void> spawn_detached(std::string_view program, const std::vector<std::string>& args);

// "file://" and the absolute path, every byte outside A-Z a-z 0-9 - . _ ~ / percent-encoded.
std::string file_uri(const std::filesystem::path& path);

} // namespace meldo::platform
