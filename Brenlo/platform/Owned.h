#pragma once

// Holds a part that a higher layer makes and a lower one only keeps: the lower layer names the
// type without knowing it (a forward declaration), never calls into it, and destroys it through
// the deleter chosen where the type was complete. The window model keeps its Live call this way,
// the session its agent services, so that both stay reachable under their own names.

#include <memory>
#include <utility>

namespace brenlo {

template <typename T>
class Owned {
public:
    Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { reset(); }

    // Makes the part; instantiated only where T is a complete type.
    template <typename... Args>
    T& emplace(Args&&... args) {
        reset();
        part_ = new T(std::forward<Args>(args)...);
        destroy_ = [](T* part) { delete part; };
        return *part_;
    }

    void reset() {
        if (part_) {
            T* part = std::exchange(part_, nullptr);
            destroy_(part);
        }
    }

    explicit operator bool() const { return part_ != nullptr; }
    T* get() const { return part_; }
    T* operator->() const { return part_; }
    T& operator*() const { return *part_; }

private:
    T* part_ = nullptr;
    void (*destroy_)(T*) = nullptr;
};

}  // namespace brenlo
