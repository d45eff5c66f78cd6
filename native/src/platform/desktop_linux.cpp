#include "platform/desktop.h"

#include "platform/child_posix.h"
#include "platform/process.h"
#include "platform/system.h"

#include <cerrno>
#include <mutex>
#include <optional>

#include <dbus/dbus.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace meldo::platform {

namespace fs = std::filesystem;

namespace {

    // Questions to the bus daemon itself answer at once; a bus that takes longer is not used.
    constexpr int kBusTimeoutMs = 1000;

    constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";

    using child::close_fd;

    // --- the session bus -------------------------------------------------------------------------

    // The session bus's address: the variable when set, else the user's bus socket. libdbus's own
    // fallback would launch a bus of its own, which is not wanted on a desktop that has none.
    std::optional<std::string> session_bus_address()
    {
        if (auto address = env_text("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty())
            return address;
        auto runtime_dir = env_text("XDG_RUNTIME_DIR");
        if (!runtime_dir || runtime_dir->empty())
            return std::nullopt;
        fs::path socket = fs::path(*runtime_dir) / "bus";
        struct stat info;
        if (stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
            return std::nullopt;
        char* escaped = dbus_address_escape_value(socket.c_str());
        if (!escaped)
            return std::nullopt;
        std::string address = std::string("unix:path=") + escaped;
        dbus_free(escaped);
        return address;
    }

    struct BusError {
        DBusError error;
        BusError() { dbus_error_init(&error); }
        ~BusError() { dbus_error_free(&error); }
    };

    struct MessageRef {
        DBusMessage* message = nullptr;
        ~MessageRef()
        {
            if (message)
                dbus_message_unref(message);
        }
    };

    // A private connection of its own, closed when done: nothing else in the program shares it.
    class Bus {
    public:
        explicit Bus(const std::string& address)
        {
            static std::once_flag threads_ready;
            std::call_once(threads_ready, [] { dbus_threads_init_default(); });
            BusError error;
            m_connection = dbus_connection_open_private(address.c_str(), &error.error);
            if (!m_connection)
                return;
            dbus_connection_set_exit_on_disconnect(m_connection, FALSE);
            if (!dbus_bus_register(m_connection, &error.error)) {
                close();
            }
        }
        ~Bus() { close(); }
        Bus(const Bus&) = delete;
        Bus& operator=(const Bus&) = delete;

        bool is_open() const { return m_connection != nullptr; }

        // A call to the bus daemon with one string argument, or none.
        MessageRef ask_daemon(const char* method, const char* argument)
        {
            MessageRef call { dbus_message_new_method_call(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method) };
            MessageRef reply;
            if (!call.message)
                return reply;
            if (argument
                && !dbus_message_append_args(
                    call.message, DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID))
                return reply;
            BusError error;
            reply.message = dbus_connection_send_with_reply_and_block(
                m_connection, call.message, kBusTimeoutMs, &error.error);
            return reply;
        }

        // Someone owns the name now, or the bus can start its owner.
        bool can_reach(const char* name)
        {
            MessageRef owner = ask_daemon("NameHasOwner", name);
            dbus_bool_t has_owner = FALSE;
            BusError error;
            if (owner.message
                && dbus_message_get_args(
                    owner.message, &error.error, DBUS_TYPE_BOOLEAN, &has_owner, DBUS_TYPE_INVALID)
                && has_owner)
                return true;

            MessageRef listing = ask_daemon("ListActivatableNames", nullptr);
            char** names = nullptr;
            int count = 0;
            BusError list_error;
            if (!listing.message
                || !dbus_message_get_args(listing.message, &list_error.error, DBUS_TYPE_ARRAY,
                    DBUS_TYPE_STRING, &names, &count, DBUS_TYPE_INVALID))
                return false;
            bool found = false;
            for (int i = 0; i < count && !found; ++i)
                found = std::string_view(names[i]) == name;
            dbus_free_string_array(names);
            return found;
        }

        // Sends the call without waiting for its answer: the file manager may take its time.
        bool send_without_reply(DBusMessage* message)
        {
            dbus_message_set_no_reply(message, TRUE);
            if (!dbus_connection_send(m_connection, message, nullptr))
                return false;
            dbus_connection_flush(m_connection);
            return true;
        }

    private:
        void close()
        {
            if (!m_connection)
                return;
            dbus_connection_close(m_connection);
            dbus_connection_unref(m_connection);
            m_connection = nullptr;
        }

        DBusConnection* m_connection = nullptr;
    };

    bool show_item_over_bus(const std::string& uri)
    {
        auto address = session_bus_address();
        if (!address)
            return false;
        Bus bus(*address);
        if (!bus.is_open() || !bus.can_reach(kFileManagerName))
            return false;
        MessageRef call { dbus_message_new_method_call(
            kFileManagerName, "/org/freedesktop/FileManager1", kFileManagerName, "ShowItems") };
        if (!call.message)
            return false;
        const char* item = uri.c_str();
        const char** items = &item;
        const char* startup_id = "";
        if (!dbus_message_append_args(call.message, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &items, 1,
                DBUS_TYPE_STRING, &startup_id, DBUS_TYPE_INVALID))
            return false;
        return bus.send_without_reply(call.message);
    }

} // namespace

std::string file_uri(const fs::path& path)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    const std::string& bytes = ec ? path.native() : absolute.native();
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri += ch;
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

Result<void> spawn_detached(std::string_view program, const std::vector<std::string>& args)
{
    for (const auto& arg : args) {
        if (arg.find('\0') != std::string::npos)
            return Error { os_cause(EINVAL) };
    }
    // A name with a slash is the program's own path; any other is looked up on PATH.
    std::optional<fs::path> exe = program.find('/') != std::string_view::npos
        ? std::optional<fs::path>(program)
        : find_program(program);
    if (!exe)
        return Error { os_cause(ENOENT) };

    // Everything the children need is built here: after fork they may not allocate.
    child::Argv argv(exe->native(), args);
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    int report[2] = { -1, -1 };
    auto close_all = [&] {
        for (int* fd : { &null_fd, &report[0], &report[1] })
            close_fd(*fd);
    };
    if (null_fd < 0 || pipe2(report, O_CLOEXEC) != 0 || !child::raise_above_standard(null_fd)
        || !child::raise_above_standard(report[0]) || !child::raise_above_standard(report[1])) {
        int error = errno;
        close_all();
        return Error { os_cause(error) };
    }

    // The intermediate process starts the program and ends at once; the program, left without
    // its parent, is adopted by the system, which reaps it. The intermediate one is reaped
    // below, so nothing stays behind as a zombie.
    pid_t middle = fork();
    if (middle < 0) {
        int error = errno;
        close_all();
        return Error { os_cause(error) };
    }
    if (middle == 0) {
        setsid();
        pid_t program_pid = fork();
        if (program_pid == 0)
            child::exec_child(argv.exe(), argv.data(),
                { .in = null_fd, .out = null_fd, .err = null_fd, .report = report[1] });
        if (program_pid < 0) {
            int error = errno;
            ssize_t ignored = write(report[1], &error, sizeof error);
            (void)ignored;
        }
        _exit(0);
    }

    close_fd(null_fd);
    close_fd(report[1]);
    int child_error = child::read_exec_report(report[0]);
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) { }
    if (child_error != 0)
        return Error { os_cause(child_error) };
    return {};
}

Result<void> reveal_in_file_manager(const fs::path& given)
{
    if (given.native().find('\0') != std::string::npos)
        return Error { os_cause(EINVAL) };
    // "/a/b.txt/" names the item b.txt in /a, as "/a/b.txt" does; only "/" stays as it is.
    // "." and ".." are settled first: "/a/b.txt/." is b.txt itself and "/a/b.txt/.." is /a, so
    // the folder below is never the file.
    std::string trimmed = given.lexically_normal().native();
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const fs::path file(trimmed);
    if (!file.empty() && show_item_over_bus(file_uri(file)))
        return {};
    // The folder as an absolute path, so that a name such as "-x" is never read as an option.
    std::error_code ec;
    fs::path folder = file.parent_path();
    fs::path absolute = fs::absolute(folder.empty() ? fs::path(".") : folder, ec);
    const std::string& shown = ec ? folder.native() : absolute.native();
    // xdg-open runs what it is given; through a link a "folder" can still be a file.
    struct stat info;
    if (::stat(shown.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
        return Error { os_cause(ENOTDIR) };
    return spawn_detached("xdg-open", { shown });
}

Result<void> open_with_desktop(std::string_view link)
{
    return spawn_detached("xdg-open", { std::string(link) });
}

} // namespace meldo::platform
