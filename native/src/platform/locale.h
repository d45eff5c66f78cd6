#pragma once
// The process's one locale decision, taken once at the window's start, before any thread.

namespace meldo::platform {

// The system's messages (strerror texts) and character classes follow the user's environment,
// so a Russian user reads Russian system errors; numbers, sorting and dates stay "C", so no
// file the program writes or reads depends on the user's language.
void use_user_language_for_messages();

} // namespace meldo::platform
