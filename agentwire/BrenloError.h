#pragma once

// The one error of the browser and of brenlo-mcp: a single sentence that reaches the user or the
// agent unchanged.

#include <stdexcept>
#include <string>

namespace brenlo {

struct BrenloError : std::exception {
    std::string message;
    explicit BrenloError(std::string m) : message(std::move(m)) {}
    const char* what() const noexcept override { return message.c_str(); }
    bool operator==(const BrenloError& o) const { return message == o.message; }
};

}  // namespace brenlo
