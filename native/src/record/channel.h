#pragma once
// A channel that carries at most one message from one sender to one receiver.
//
// The receiver waits for the message with a time-out. A sender that goes away without having
// sent wakes a waiting receiver at once: no message will come. A send after the receiver has
// gone fails, and the message is freed with the sender's copy; a message sent but never
// received is freed with the receiver. Each end belongs to one thread at a time; the two ends
// may be on different threads.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace meldo::record {

template <class T> struct ChannelState {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<T> message;
    bool sender_gone = false;
    bool receiver_gone = false;
};

template <class T> class Sender {
public:
    explicit Sender(std::shared_ptr<ChannelState<T>> state)
        : m_state(std::move(state))
    {
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept
    {
        if (this != &other) {
            Sender gone(std::move(*this));
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Sender()
    {
        if (!m_state)
            return;
        std::lock_guard guard(m_state->lock);
        m_state->sender_gone = true;
        m_state->changed.notify_all();
    }

    // False when the receiver has gone (the message is then freed here).
    bool send(T message)
    {
        std::lock_guard guard(m_state->lock);
        if (m_state->receiver_gone)
            return false;
        m_state->message.emplace(std::move(message));
        m_state->changed.notify_all();
        return true;
    }

    // False once nobody can receive any more.
    bool receiver_alive() const
    {
        std::lock_guard guard(m_state->lock);
        return !m_state->receiver_gone;
    }

private:
    std::shared_ptr<ChannelState<T>> m_state;
};

template <class T> class Receiver {
public:
    explicit Receiver(std::shared_ptr<ChannelState<T>> state)
        : m_state(std::move(state))
    {
    }
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept
    {
        if (this != &other) {
            Receiver gone(std::move(*this));
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Receiver()
    {
        if (!m_state)
            return;
        std::optional<T> dropped;
        std::lock_guard guard(m_state->lock);
        m_state->receiver_gone = true;
        dropped = std::move(m_state->message);
        m_state->message.reset();
    }

    // The message, or nothing when `limit` passed or the sender went away without sending.
    std::optional<T> receive_for(std::chrono::milliseconds limit)
    {
        std::unique_lock guard(m_state->lock);
        m_state->changed.wait_for(
            guard, limit, [&] { return m_state->message || m_state->sender_gone; });
        std::optional<T> message = std::move(m_state->message);
        m_state->message.reset();
        return message;
    }

private:
    std::shared_ptr<ChannelState<T>> m_state;
};

template <class T> std::pair<Sender<T>, Receiver<T>> make_channel()
{
    auto state = std::make_shared<ChannelState<T>>();
    return { Sender<T>(state), Receiver<T>(state) };
}

} // namespace meldo::record
