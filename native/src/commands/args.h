#pragma once
// Reads one call's arguments by key, in the order the command asks for them. The first that
// cannot be read ends the reading: `read` answers false from then on, and failure() gives the
// text the page receives:
//   invalid args `<key>` for command `<command>`: <reason>
// where the reason is "command <command> missing required key <key>", "command <command>
// expected a value for key <key> but the IPC call used a bytes payload", or the JSON reader's
// message for a value of the wrong kind. Keys the command does not ask for are ignored;
// arguments that are not a JSON object count as missing every key; arguments the shell could not
// read (a repeated key, a lone surrogate, nesting too deep) fail at the first key with the
// reader's message. Strings are taken as they stand: nothing is trimmed or tested here.
//
// This is the only place where the commands read JSON; the call's arguments come parsed. One
// thread at a time.

#include "commands/call.h"
#include "commands/kept_record.h"
#include "core/json.h"
#include "core/records.h"
#include "core/result.h"
#include "settings/settings.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meldo::commands {

class Args {
public:
    // The call must outlive the reader.
    Args(std::string_view command, const Call& call);

    bool read(std::string_view key, std::string& out);
    bool read(std::string_view key, bool& out);
    bool read(std::string_view key, float& out); // any JSON number
    bool read(std::string_view key, std::vector<std::string>& out);
    bool read(std::string_view key, std::vector<Segment>& out);
    bool read(std::string_view key, Settings& out);
    // A missing key and null both give none.
    bool read(std::string_view key, std::optional<std::string>& out);
    // A list of {key, part, text}: part missing or null for none, text null for none.
    bool read(std::string_view key, std::vector<PageTextChange>& out);

    // After a read that answered false.
    const Error& failure() const { return m_failure; }

private:
    enum class Presence { Required, Optional };
    // The key's value, or null when it fails (failure set) or, optional, is missing.
    const json::Value* find(std::string_view key, Presence presence);
    bool fail(std::string_view key, std::string reason);
    template <class T> bool take(std::string_view key, Result<T> value, T& out);

    std::string_view m_command;
    const Call& m_call;
    bool m_failed = false;
    Error m_failure;
};

} // namespace meldo::commands
