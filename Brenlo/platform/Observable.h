#pragma once

// A field that views can watch. A write that changes the value notifies; an equal write is
// stored silently. `force` stores and notifies whatever the value, for the few fields that
// notify on every write. Whoever must hear every write, equal or not, watches `signalWritten`.

#include <functional>
#include <utility>

#include <sigc++/sigc++.h>

namespace brenlo {

template <typename T>
class Observable {
public:
    Observable() = default;
    explicit Observable(T initial) : value_(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }
    operator const T&() const { return value_; }

    // Stores `value`; returns true (and notifies) only when it differs from the current one.
    bool set(T value) {
        if (value_ == value) {
            written_.emit();
            return false;
        }
        value_ = std::move(value);
        changed_.emit();
        written_.emit();
        return true;
    }
    Observable& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // Stores `value` and notifies even when nothing changed.
    void force(T value) {
        value_ = std::move(value);
        changed_.emit();
        written_.emit();
    }

    // Changes the value in place and notifies when it changed.
    template <typename Fn>
    void modify(Fn&& fn) {
        T next = value_;
        fn(next);
        set(std::move(next));
    }

    // Watching does not change the value, so a read-only view of the field can be watched too.
    sigc::connection observe(std::function<void()> callback) const { return changed_.connect(std::move(callback)); }
    sigc::signal<void()>& signalChanged() const { return changed_; }
    // Emitted after every write, after the change notification when there was one.
    sigc::signal<void()>& signalWritten() const { return written_; }

private:
    T value_{};
    mutable sigc::signal<void()> changed_;
    mutable sigc::signal<void()> written_;
};

}  // namespace brenlo
