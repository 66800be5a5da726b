#pragma once

// Files shipped inside the executable (page scripts, pages, images), read by name.

#include <string>

namespace brenlo::Resources {

// The UTF-8 text of the named resource; empty when it is missing or not valid UTF-8.
std::string text(const std::string& name);

}  // namespace brenlo::Resources
