#pragma once

// An owning reference to a GObject (or anything released with g_object_unref).

#include <utility>

#include <glib-object.h>

namespace brenlo {

template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a `_new` result).
    static GObjectPtr adopt(T* object) {
        GObjectPtr p;
        p.object_ = object;
        return p;
    }
    // Adds a reference of its own.
    static GObjectPtr retain(T* object) {
        GObjectPtr p;
        p.object_ = object ? static_cast<T*>(g_object_ref(object)) : nullptr;
        return p;
    }
    GObjectPtr(const GObjectPtr& o) : object_(o.object_ ? static_cast<T*>(g_object_ref(o.object_)) : nullptr) {}
    GObjectPtr(GObjectPtr&& o) noexcept : object_(std::exchange(o.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr o) noexcept {
        std::swap(object_, o.object_);
        return *this;
    }
    ~GObjectPtr() { reset(); }

    void reset() {
        if (auto* o = std::exchange(object_, nullptr)) g_object_unref(o);
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    T* release() { return std::exchange(object_, nullptr); }
    bool operator==(const GObjectPtr& o) const { return object_ == o.object_; }

private:
    T* object_ = nullptr;
};

template <typename T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>::adopt(object);
}

// Frees a GError when it goes out of scope.
struct GErrorHolder {
    GError* error = nullptr;
    GErrorHolder() = default;
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;
    ~GErrorHolder() { g_clear_error(&error); }
    GError** out() {
        g_clear_error(&error);
        return &error;
    }
    explicit operator bool() const { return error != nullptr; }
    GError* operator->() const { return error; }
};

// Frees a g_malloc'ed C string when it goes out of scope.
struct GCharHolder {
    char* text = nullptr;
    explicit GCharHolder(char* t = nullptr) : text(t) {}
    GCharHolder(const GCharHolder&) = delete;
    GCharHolder& operator=(const GCharHolder&) = delete;
    ~GCharHolder() { g_free(text); }
    const char* c_str() const { return text ? text : ""; }
};

}  // namespace brenlo
