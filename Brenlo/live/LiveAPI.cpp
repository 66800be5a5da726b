/*
 * Turns a local SDP offer, a key and a few call settings into the HTTP request that opens a voice
 * call, and turns the reply into the SDP answer or a thrown Failure. The caller sends what
 * request() returns, then hands the status and body to answer(); both directions pass through
 * validSDP. With control on, the session also carries the browser tool list and its own model
 * instructions. Nothing is kept between calls except two tables built on first use.
 */
#include "Brenlo/live/LiveAPI.h"

#include <algorithm>
#include <array>

#include <unicode/utf8.h>

#include "Brenlo/platform/Characters.h"
#include "Brenlo/platform/JsonFields.h"
#include "agentwire/BoundedJSON.h"

namespace brenlo::LiveAPI {

namespace {

// request() refuses any other timing, even when fast is set and the value would be replaced by
// "high".
constexpr std::array<std::string_view, 3> timings{"low", "medium", "high"};

struct Parameter {
    const char* name;
    const char* description;
};

// schema() puts "browser_" before the name, so "open" is offered to the model as "browser_open".
struct ToolSpec {
    const char* name;
    const char* description;
    std::vector<Parameter> parameters;
};

constexpr Parameter refParameter{"ref", "Exact ref from the most recent browser_controls result."};

const std::vector<ToolSpec>& toolSpecs() {
    static const std::vector<ToolSpec> specs{
        {"open", "Open an HTTPS website in a fresh tab or the Start Page.", {{"url", "An HTTPS URL."}}},
        {"search", "Search the web using the user's search engine.", {{"query", "The requested search terms."}}},
        {"controls",
         "List visible links, buttons and fields on the current page. Refresh after navigation.",
         {{"filter", "Part of a control label, or empty for a broad list."}}},
        {"click", "Click one visible button, link or toggle.", {refParameter}},
        {"fill",
         "Replace the contents of an ordinary text field. Does not submit.",
         {refParameter, {"text", "Text supplied by the caller."}}},
        {"select", "Choose an option in a dropdown.", {refParameter, {"option", "Exact option label."}}},
        {"submit", "Request native review to submit the form containing this control.", {refParameter}},
        {"scroll", "Move the page.", {{"direction", "up, down, top or bottom"}}},
        {"history", "Move in this tab's navigation history.", {{"direction", "back or forward"}}},
    };
    return specs;
}

// Every parameter becomes a required string and extra properties are forbidden, as strict function
// schemas demand. An optional value therefore has to be sent empty, as the filter of "controls"
// is.
nlohmann::json schema(const ToolSpec& spec) {
    nlohmann::json properties = nlohmann::json::object();
    std::vector<std::string> required;
    for (const auto& parameter : spec.parameters) {
        properties[parameter.name] = {{"type", "string"}, {"description", parameter.description}};
        required.emplace_back(parameter.name);
    }
    // Gives the order nlohmann::json's default objects use for their keys: ref, option of "select"
    // becomes option, ref.
    std::sort(required.begin(), required.end());
    return {
        {"type", "function"},
        {"name", std::string("browser_") + spec.name},
        {"description", spec.description},
        {"parameters",
         {{"type", "object"}, {"properties", properties}, {"required", required}, {"additionalProperties", false}}},
        {"strict", true},
    };
}

bool lineBreak(UChar32 c) {
    switch (c) {
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x85:
        case 0x2028:
        case 0x2029: return true;
        default: return false;
    }
}

// Apart from the one line feed, the pieces are joined without a separator, so any other spacing
// must be in the constants themselves.
std::string voiceInstructions(bool control, bool fast) {
    std::string text = introduction;
    text += control ? delegationParagraph : noControlsSentence;
    text += '\n';
    if (!fast)
        text += naturalPace;
    else
        text += control ? briskDelegationParagraph : briskPace;
    text += paceNote;
    return text;
}

// Without control, fast and priority have no effect here. With it, the priority tier needs both
// flags; priority alone still gives "default".
nlohmann::json delegation(bool control, bool fast, bool priority) {
    if (!control) return {{"type", "client"}};
    return {
        {"type", "responses"},
        {"responses",
         {
             {"model", controlModel},
             {"tools", tools()},
             {"tool_choice", "auto"},
             {"parallel_tool_calls", false},
             {"service_tier", fast && priority ? "priority" : "default"},
             {"instructions", controlInstructions},
         }},
    };
}

}  // namespace

// The length limits are inclusive, and a key matching both prefixes is refused. Only printable
// ASCII without spaces passes, which keeps line breaks out of the Authorization header.
bool validKey(std::string_view key) {
    if (!key.starts_with(secretKeyPrefix) || key.starts_with(adminKeyPrefix)) return false;
    if (key.size() < shortestKey || key.size() > longestKey) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte >= 0x21 && byte <= 0x7E;
    });
}

// An offer needs an audio section, an application section and an SCTP port; an answer needs only
// the audio.
bool validSDP(std::string_view sdp, bool offer) {
    if (sdp.size() > largestDescription) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(sdp.data());
    const auto length = static_cast<int32_t>(sdp.size());
    bool first = true, audio = false, application = false, sctpPort = false;
    // Lines are cut at code points, never at bytes: the second byte of U+0085 also ends ordinary
    // letters such as "Å".
    int32_t start = 0;
    // Runs once past the last byte so that a final line without a break is still checked. In
    // "v=0\r\nm=audio 9", CR ends the first line at 3, LF makes an empty line, and the pass at i =
    // 14 takes bytes 5 to 14.
    for (int32_t i = 0; i <= length;) {
        // U8_NEXT moves i past the code point, so end keeps the position before it and the break
        // stays out of the line.
        int32_t end = i;
        bool atBreak = i == length;
        if (!atBreak) {
            UChar32 c;
            U8_NEXT(bytes, i, length, c);
            // A negative code point means malformed UTF-8.
            if (c < 0) return false;
            atBreak = lineBreak(c);
        } else {
            ++i;
        }
        if (!atBreak) continue;
        std::string_view line = sdp.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        start = i;
        // Skipped before the version check, so blank lines may precede "v=0".
        if (line.empty()) continue;
        if (first) {
            if (line != "v=0") return false;
            first = false;
        }
        audio = audio || line.starts_with("m=audio ");
        application = application || line.starts_with("m=application ");
        sctpPort = sctpPort || line.starts_with("a=sctp-port:");
    }
    if (first || !audio) return false;
    return !offer || (application && sctpPort);
}

// Throws Failure on bad input, testing the offer and timing before the key: when both are wrong,
// the configuration message wins.
Request request(std::string_view key, std::string_view offer, std::string_view timing, bool control, bool fast,
                bool priority) {
    if (!validSDP(offer, true) || std::find(timings.begin(), timings.end(), timing) == timings.end())
        throw Failure(invalidConfigurationMessage);
    // Trimming comes first because validKey would refuse surrounding spaces.
    std::string trimmedKey = characters::trimmed(key);
    if (!validKey(trimmedKey)) throw Failure(chooseKeyMessage);

    nlohmann::json session{
        {"model", voiceModel},
        {"store", false},
        {"speech_eagerness", fast ? std::string_view("high") : timing},
        {"delegation", delegation(control, fast, priority)},
        {"instructions", voiceInstructions(control, fast)},
    };
    nlohmann::json body{
        {"session", std::move(session)},
        {"transport", {{"type", "webrtc"}, {"sdp", offer}}},
    };

    Request out;
    out.method = "POST";
    out.url = endpoint;
    out.headers = {{"Authorization", "Bearer " + trimmedKey}, {"Content-Type", "application/json"}};
    // dump() throws on invalid UTF-8; validSDP has already ruled that out for the offer.
    out.body = body.dump();
    out.timeout = requestTimeout;
    return out;
}

std::string answer(int status, std::string_view body) {
    if (status >= 200 && status <= 299) {
        auto reply = BoundedJSON::parseOrDiscard(body, largestResponse);
        // On a value that is not an object, find() gives end(), so such a reply ends in the same
        // invalid-answer failure as a missing transport.
        auto transport = reply.find("transport");
        std::optional<std::string> sdp;
        if (transport != reply.end()) sdp = JsonFields::lenient<std::string>(*transport, "sdp");
        if (!sdp || !validSDP(*sdp, false)) throw Failure(invalidAnswerMessage);
        return *sdp;
    }
    switch (status) {
        case 401: throw Failure(rejectedKeyMessage);
        case 403:
        case 404: throw Failure(modelAccessMessage);
        case 429: throw Failure(quotaMessage);
        default: throw Failure(statusMessagePrefix + std::to_string(status) + ").");
    }
}

// Built once from toolSpecs(), in its order; delegation() copies the list into each session with
// control.
const nlohmann::json& tools() {
    static const nlohmann::json list = [] {
        auto out = nlohmann::json::array();
        for (const auto& spec : toolSpecs()) out.push_back(schema(spec));
        return out;
    }();
    return list;
}

}  // namespace brenlo::LiveAPI
