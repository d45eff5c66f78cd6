#pragma once
// A private session bus for tests: dbus-daemon with a configuration that lets anyone own any
// name and can start no service, pointed to by DBUS_SESSION_BUS_ADDRESS while it lives; and a
// stand-in file manager on it that records what it is asked to show.

#include "platform/process.h"
#include "test_support.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace meldo::test {

class SessionBus {
public:
    SessionBus();
    const std::string& address() const { return m_address; }

private:
    TempDir m_dir;
    platform::Process m_daemon;
    std::string m_address;
    std::optional<ScopedEnv> m_env;
};

struct ShowItemsCall {
    std::vector<std::string> uris;
    std::string startup_id;
};

// Owns org.freedesktop.FileManager1 on the bus while it lives.
class StandInFileManager {
public:
    explicit StandInFileManager(const std::string& address);
    ~StandInFileManager();
    StandInFileManager(const StandInFileManager&) = delete;
    StandInFileManager& operator=(const StandInFileManager&) = delete;

    // The next ShowItems call that arrives within `limit`.
    std::optional<ShowItemsCall> next_show_items(std::chrono::milliseconds limit);

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};

} // namespace meldo::test
