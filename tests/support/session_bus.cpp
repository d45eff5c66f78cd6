#include "session_bus.h"

#include <dbus/dbus.h>

#include <stdexcept>
#include <unistd.h>

namespace meldo::test {

SessionBus::SessionBus()
{
    fs::path config = m_dir / "bus.conf";
    write_file(config,
        "<busconfig><type>session</type><listen>unix:dir=" + m_dir.path().string()
            + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
              "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
    auto started = platform::Process::spawn({ "/usr/bin/dbus-daemon",
        { "--config-file=" + config.string(), "--nofork", "--print-address=1" }, {} });
    if (!started)
        throw std::runtime_error("dbus-daemon could not start: " + started.error().message);
    m_daemon = std::move(started).value();
    platform::Pipe out = m_daemon.take_stdout();
    char c;
    while (read(static_cast<int>(out.native()), &c, 1) == 1 && c != '\n')
        m_address += c;
    if (m_address.empty())
        throw std::runtime_error("dbus-daemon gave no address");
    m_env.emplace("DBUS_SESSION_BUS_ADDRESS", m_address);
}

struct StandInFileManager::Connection {
    DBusConnection* bus = nullptr;
};

StandInFileManager::StandInFileManager(const std::string& address)
    : m_connection(std::make_unique<Connection>())
{
    DBusError error;
    dbus_error_init(&error);
    m_connection->bus = dbus_connection_open_private(address.c_str(), &error);
    if (!m_connection->bus || !dbus_bus_register(m_connection->bus, &error)
        || dbus_bus_request_name(m_connection->bus, "org.freedesktop.FileManager1",
               DBUS_NAME_FLAG_DO_NOT_QUEUE, &error)
            != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        std::string message = error.message ? error.message : "no reason";
        dbus_error_free(&error);
        throw std::runtime_error("the stand-in file manager could not start: " + message);
    }
    dbus_connection_set_exit_on_disconnect(m_connection->bus, FALSE);
}

StandInFileManager::~StandInFileManager()
{
    dbus_connection_close(m_connection->bus);
    dbus_connection_unref(m_connection->bus);
}

std::optional<ShowItemsCall> StandInFileManager::next_show_items(std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        dbus_connection_read_write(m_connection->bus, 50);
        while (DBusMessage* message = dbus_connection_pop_message(m_connection->bus)) {
            std::optional<ShowItemsCall> call;
            if (dbus_message_is_method_call(message, "org.freedesktop.FileManager1", "ShowItems")) {
                char** uris = nullptr;
                int count = 0;
                const char* startup = nullptr;
                DBusError error;
                dbus_error_init(&error);
                if (dbus_message_get_args(message, &error, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &uris,
                        &count, DBUS_TYPE_STRING, &startup, DBUS_TYPE_INVALID)) {
                    call = ShowItemsCall { { uris, uris + count }, startup };
                    dbus_free_string_array(uris);
                }
                dbus_error_free(&error);
            }
            dbus_message_unref(message);
            if (call)
                return call;
        }
    }
    return std::nullopt;
}

} // namespace meldo::test
