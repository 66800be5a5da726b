#pragma once

// Readers of one field of a JSON object, of one kind: a Boolean (`bool`), a text (`std::string`),
// a whole number (any integer type: JSON integers only, 1.5 and 1e3 are not one, and only those
// the type holds) or any number (`double`).
//
// Each reader says in its name what a field of another kind means, because readers differ there:
// - `lenient`: it reads as missing. For what a page, an agent or the user's own file may carry,
//   where an odd field only means the default.
// - `strict`: an optional field, missing or null, reads as none; of another kind it fails the
//   whole record. For a peer's messages and our own records, where a wrong field means the
//   sender is not speaking the format.
// - `required`: strict, and missing or null fails the record too.
// A value that is not an object has no fields: every field of it reads as missing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

namespace brenlo::JsonFields {

// `value` as a T, or none when it is of another kind (null included) or out of T's range.
template <typename T>
std::optional<T> as(const nlohmann::json& value) {
    if constexpr (std::is_same_v<T, bool>) {
        if (value.is_boolean()) return value.get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (value.is_string()) return value.get_ref<const std::string&>();
    } else if constexpr (std::is_integral_v<T>) {
        if (value.is_number_unsigned()) {
            auto whole = value.get<std::uint64_t>();
            if (std::in_range<T>(whole)) return static_cast<T>(whole);
        } else if (value.is_number_integer()) {
            auto whole = value.get<std::int64_t>();
            if (std::in_range<T>(whole)) return static_cast<T>(whole);
        }
    } else {
        static_assert(std::is_same_v<T, double>, "a field is read as bool, std::string, an integer or double");
        if (value.is_number()) return value.get<double>();
    }
    return std::nullopt;
}

// The field `key` as a T; none when it is missing, null or of another kind.
template <typename T>
std::optional<T> lenient(const nlohmann::json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    return as<T>(*found);
}

// An optional field read strictly: `out` is none when the field is missing or null, its value when
// it is a T; false (and `out` untouched) when it is of another kind.
template <typename T>
[[nodiscard]] bool strict(const nlohmann::json& object, std::string_view key, std::optional<T>& out) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        out.reset();
        return true;
    }
    auto value = as<T>(*found);
    if (!value) return false;
    out = std::move(value);
    return true;
}

// A required field: true with `out` set when it is a T; false (and `out` untouched) when it is
// missing, null or of another kind.
template <typename T>
[[nodiscard]] bool required(const nlohmann::json& object, std::string_view key, T& out) {
    auto value = lenient<T>(object, key);
    if (!value) return false;
    out = std::move(*value);
    return true;
}

}  // namespace brenlo::JsonFields
