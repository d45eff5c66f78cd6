#include "platform/machine.h"

#include <fstream>

#include <limits.h>
#include <unistd.h>

namespace meldo::platform {

namespace {

    // The first line of a machine id file: 32 hex digits.
    std::string read_id(const char* file)
    {
        std::ifstream in(file);
        std::string id;
        std::getline(in, id);
        if (id.size() != 32 || id.find_first_not_of("0123456789abcdef") != std::string::npos)
            return {};
        return id;
    }

} // namespace

std::string machine_id()
{
    for (const char* file : { "/etc/machine-id", "/var/lib/dbus/machine-id" }) {
        if (auto id = read_id(file); !id.empty())
            return id;
    }
    return "host:" + host_name();
}

std::string host_name()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

} // namespace meldo::platform
