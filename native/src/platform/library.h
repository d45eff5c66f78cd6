#pragma once
// A shared library loaded at run time by its full path, with its functions looked up by name.
//
//     auto library = Library::load("/opt/x/libfoo.so");          // fails with the loader's text
//     auto create = library->function<Foo* (const Config*)>("FooCreate");
//
// The library stays loaded as long as its Library object lives (and as long as any other
// Library holds the same file); addresses looked up through it are valid only that long.
// Loading and look-ups may be called from any thread; a Library belongs to one owner.
//
// Failures carry the loader's own text ("/opt/x/libfoo.so: cannot open shared object file: No
// such file or directory"), or "dlopen failed, but system did not report the error" and
// "dlsym failed, but system did not report the error" when it gives none.

#include "core/result.h"

#include <filesystem>
#include <type_traits>

namespace meldo::platform {

class Library {
public:
    // Loads the file itself (no search), resolving all its symbols now; the libraries it needs
    // are found by the system's usual rules, those loaded already being reused.
    static Result<Library> load(const std::filesystem::path& path);

    Library() = default;
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library(); // unloads

    bool is_loaded() const { return m_handle != nullptr; }

    // The function of that name, typed by the caller, who must know its true signature.
    template <class Signature> Result<Signature*> function(const char* name) const
    {
        static_assert(std::is_function_v<Signature>, "give a function type: int(const char*)");
        auto address = find(name);
        if (!address)
            return std::move(address).take_error();
        return reinterpret_cast<Signature*>(*address);
    }

private:
    explicit Library(void* handle)
        : m_handle(handle)
    {
    }
    Result<void*> find(const char* name) const;
    void unload();

    void* m_handle = nullptr;
};

} // namespace meldo::platform
