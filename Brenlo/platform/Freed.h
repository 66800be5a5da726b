#pragma once

// Owns a C value that one function frees (a GVariant, GBytes, GList, string vector, main loop,
// ...), at the place it is made: `Freed<GVariant, g_variant_unref> reply(...)`. GObjects have
// GObjectPtr, errors and single strings GErrorHolder and GCharHolder (GObjectPtr.h).

#include <memory>

namespace brenlo {

template <auto release>
struct FreeWith {
    template <typename T>
    void operator()(T* value) const {
        release(value);
    }
};

template <typename T, auto release>
using Freed = std::unique_ptr<T, FreeWith<release>>;

}  // namespace brenlo
