#include "platform/library.h"

#include <dlfcn.h>

#include <cassert>
#include <string>
#include <utility>

namespace meldo::platform {

namespace {

    // dlerror() keeps its text per thread and forgets it once read.
    Error loader_error(const char* what)
    {
        if (const char* text = dlerror(); text && *text)
            return Error { text };
        return Error { std::string(what) + " failed, but system did not report the error" };
    }

} // namespace

Result<Library> Library::load(const std::filesystem::path& path)
{
    (void)dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return loader_error("dlopen");
    return Library(handle);
}

Library::Library(Library&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr))
{
}

Library& Library::operator=(Library&& other) noexcept
{
    if (this != &other) {
        unload();
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

Library::~Library() { unload(); }

void Library::unload()
{
    if (m_handle)
        dlclose(std::exchange(m_handle, nullptr));
}

Result<void*> Library::find(const char* name) const
{
    assert(m_handle);
    // A function's address is never null: null without a text is still a failure.
    (void)dlerror();
    void* address = dlsym(m_handle, name);
    if (!address)
        return loader_error("dlsym");
    return address;
}

} // namespace meldo::platform
