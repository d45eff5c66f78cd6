#pragma once
// A value or one message for the user. Failures that reach the user are one Russian
// sentence ("phrase: cause"); a cancelled job fails with exactly "__canceled__".

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace meldo {

struct Error {
    std::string message;
};

inline constexpr std::string_view kCanceled = "__canceled__";

// "phrase" + ": " + cause, the form of every failure the user reads.
inline Error fail(std::string_view phrase, std::string_view cause)
{
    std::string text;
    text.reserve(phrase.size() + 2 + cause.size());
    text.append(phrase).append(": ").append(cause);
    return Error { std::move(text) };
}

template <class T> class [[nodiscard]] Result {
public:
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_state(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() &
    {
        assert(ok());
        return std::get<0>(m_state);
    }
    const T& value() const&
    {
        assert(ok());
        return std::get<0>(m_state);
    }
    T&& value() &&
    {
        assert(ok());
        return std::get<0>(std::move(m_state));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const
    {
        assert(!ok());
        return std::get<1>(m_state);
    }
    Error take_error() &&
    {
        assert(!ok());
        return std::get<1>(std::move(m_state));
    }
    T release_value() && { return std::move(*this).value(); }

private:
    std::variant<T, Error> m_state;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
        , m_failed(true)
    {
    }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const Error& error() const
    {
        assert(m_failed);
        return m_error;
    }
    Error take_error() &&
    {
        assert(m_failed);
        return std::move(m_error);
    }
    void release_value() && { }

private:
    Error m_error;
    bool m_failed = false;
};

} // namespace meldo

// The value of a Result, or a return of its error from the calling function:
//     Settings settings = TRY(settings_from_json(value));
//     TRY(write_file(path, bytes));
// The calling function must answer a Result (of any type) or an Error.
#define TRY(expression)                                                                            \
    ({                                                                                             \
        auto&& meldo_try_result = (expression);                                                    \
        if (!meldo_try_result)                                                                     \
            return std::move(meldo_try_result).take_error();                                       \
        std::move(meldo_try_result).release_value();                                               \
    })
