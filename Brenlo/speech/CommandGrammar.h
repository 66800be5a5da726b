#pragma once

// The grammar a command clip is decoded against: the fixed words of the local voice commands
// (scroll, click, type into, choose from; "please" before or after), with the label and text
// slots open to the words the live transcript holds, so that the clip confirms or contradicts
// those words instead of being heard as any English at all.

#include <functional>
#include <string>
#include <vector>

namespace brenlo {

// The words of `live` that can fill a slot: lower case, 1 to 32 letters a to z each, none of the
// commands' own words, each once, and known to the recogniser's dictionary.
std::vector<std::string> slotWords(const std::string& live, const std::function<bool(const std::string&)>& known);

// A JSGF grammar whose one public rule is "command". Without slot words only scrolling can be
// heard.
std::string commandGrammar(const std::vector<std::string>& slotWords);

}  // namespace brenlo
