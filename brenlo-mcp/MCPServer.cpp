/*
 * Answers JSON-RPC messages one line at a time. handle() checks a message in stages, and their
 * order decides the answer: first the envelope, then the id, then ping and initialize, and the
 * tool methods only once initialize has succeeded. A tool call passes through invoke and
 * callResult, and its failures come back as results, not as protocol errors. initialize also sets
 * the peer's name, which later calls send to the browser.
 */
#include "brenlo-mcp/MCPServer.h"

#include <algorithm>
#include <memory>

#include <glib.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "agentwire/BoundedJSON.h"
#include "agentwire/BrenloError.h"
#include "agentwire/Tool.h"
#include "brenlo-mcp/Invoke.h"
#include "brenlo-mcp/Schema.h"

namespace brenlo {

using nlohmann::json;

namespace {

constexpr const char* fallbackName = "Agent";
constexpr const char* invalidJSONValue = "Invalid JSON value.";

json errorResponse(const json& id, int code, const char* message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json resultResponse(const json& id, json result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json errorResult(const std::string& message) {
    // A parser's message quotes the bytes it stopped at, which need not be UTF-8; a response
    // that cannot be written would end the whole run.
    gchar* valid = g_utf8_make_valid(message.data(), static_cast<gssize>(message.size()));
    std::string text(valid);
    g_free(valid);
    return {{"isError", true}, {"content", json::array({{{"type", "text"}, {"text", std::move(text)}}})}};
}

// Gives a shared null for a missing key, so callers test the type alone. find on a value that is
// not an object yields end(), which makes this usable before the object check.
const json& member(const json& object, const char* key) {
    static const json absent;
    auto it = object.find(key);
    return it == object.end() ? absent : *it;
}

}  // namespace

namespace mcp {

std::string fitWireName(std::string_view name) { return fitBytes(name, wireNameLimit); }

// Walks the character boundaries and keeps the last one within the limit. For "abé", which is 4
// bytes, a limit of 3 gives "ab", because the boundary after "é" lies at 4. A name that already
// fits, even an empty one, is returned unchanged.
std::string fitBytes(std::string_view name, std::size_t limit) {
    if (name.size() <= limit) return std::string(name);
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, name.data(), static_cast<int64_t>(name.size()), &status);
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::size_t end = 0;
    if (U_SUCCESS(status)) {
        characters->setText(text, status);
        // Offsets count UTF-8 bytes because the text is UTF-8.
        for (int32_t next = characters->next(); U_SUCCESS(status) && next != icu::BreakIterator::DONE;
             next = characters->next()) {
            if (static_cast<std::size_t>(next) > limit) break;
            end = static_cast<std::size_t>(next);
        }
    }
    utext_close(text);
    // An ICU failure before the first boundary also ends here, since end is then still 0.
    if (end == 0) return fallbackName;
    return std::string(name.substr(0, end));
}

// An image reply keeps only its image: png is tried before jpeg, and the reply's other members are
// dropped.
json callResult(const json& reply) {
    for (const char* format : {"png", "jpeg"}) {
        const json& data = member(reply, format);
        if (data.is_string()) {
            return {{"content",
                     json::array({{{"type", "image"}, {"data", data}, {"mimeType", std::string("image/") + format}}})}};
        }
    }
    if (!reply.is_object()) throw BrenloError(invalidJSONValue);
    std::string text;
    try {
        // dump throws when a string in the reply is not valid UTF-8.
        text = reply.dump();
    } catch (const json::exception&) {
        throw BrenloError(invalidJSONValue);
    }
    return {{"content", json::array({{{"type", "text"}, {"text", std::move(text)}}})}, {"structuredContent", reply}};
}

// GLib allocates both strings, so each is freed after the copy into uuid.
std::string freshUUID() {
    gchar* raw = g_uuid_string_random();
    gchar* upper = g_ascii_strup(raw, -1);
    std::string uuid(upper);
    g_free(upper);
    g_free(raw);
    return uuid;
}

}  // namespace mcp

MCPServer::MCPServer(std::optional<std::string> agent)
    : agent(std::move(agent)), peer(mcp::freshUUID(), fallbackName) {}

json MCPServer::overlongLine() { return errorResponse(nullptr, mcp::parseErrorCode, mcp::parseError); }

std::optional<json> MCPServer::handle(std::string_view line) {
    // Stays null until the request's id has been accepted, so errors found earlier answer with a
    // null id.
    json id = nullptr;
    // The reader applies the same limit; checking again here bounds the parser for callers that
    // bring their own line. Exactly 1,048,576 bytes still pass.
    if (line.size() > mcp::lineLimit) return overlongLine();
    json message = BoundedJSON::parseOrDiscard(line);
    if (message.is_discarded()) return errorResponse(id, mcp::parseErrorCode, mcp::parseError);
    if (!message.is_object() || member(message, "jsonrpc") != "2.0" || !member(message, "method").is_string()) {
        return errorResponse(id, mcp::invalidRequestCode, mcp::invalidRequest);
    }
    // A message without an id is a notification: it gets no answer and is not carried out, even
    // when it names tools/call. An id of null is present, so it goes on to the check below and is
    // refused.
    if (!message.contains("id")) return std::nullopt;
    const json& requestID = message["id"];
    if (!requestID.is_string() && !requestID.is_number()) {
        return errorResponse(id, mcp::invalidRequestCode, mcp::invalidID);
    }
    id = requestID;
    const std::string& method = message["method"].get_ref<const std::string&>();

    // Answered before the initialized check, so a client may ping at any time.
    if (method == "ping") return resultResponse(id, json::object());

    static const json noParams = json::object();
    // Params that are missing or not an object count as empty, and each method then reports the
    // member it lacks.
    const json& given = member(message, "params");
    const json& params = given.is_object() ? given : noParams;

    if (method == "initialize") {
        const json& version = member(params, "protocolVersion");
        if (!version.is_string()) {
            return errorResponse(id, mcp::invalidParamsCode, mcp::missingProtocolVersion);
        }
        std::string name = fallbackName;
        const json& client = member(params, "clientInfo");
        if (agent) {
            name = *agent;
        } else if (client.is_object() && member(client, "name").is_string()) {
            name = mcp::fitBytes(client["name"].get_ref<const std::string&>(), mcp::clientNameLimit);
        }
        // The browser refuses a name over its byte limit, and then every call would fail.
        peer = Peer(peer.id, name);
        // The cut comes after Peer is built, because it is the finished name that must fit. A
        // limit in characters does not bound the bytes: 24 characters of 6 bytes each make 144,
        // over the 128 allowed. A repeated initialize replaces the name but keeps the id.
        peer.name = mcp::fitWireName(peer.name);
        initialized = true;

        const auto& asked = version.get_ref<const std::string&>();
        const auto& supported = mcp::supportedProtocolVersions;
        // asked is a std::string, so the comparison is by content and not by pointer. A version
        // that is not in the list is answered with the latest one, which leaves the client to
        // decide whether to go on.
        bool known = std::find(std::begin(supported), std::end(supported), asked) != std::end(supported);
        return resultResponse(id, {{"protocolVersion", known ? asked : mcp::latestProtocolVersion},
                                   {"capabilities", {{"tools", {{"listChanged", false}}}}},
                                   {"serverInfo", {{"name", mcp::serverName}, {"version", mcp::serverVersion}}},
                                   {"instructions", mcp::instructions}});
    }

    if (!initialized) return errorResponse(id, mcp::notInitializedCode, mcp::initializeFirst);

    if (method == "tools/list") return resultResponse(id, {{"tools", mcp::toolSchemas()}});

    if (method == "tools/call") {
        const json& name = member(params, "name");
        const json& arguments = member(params, "arguments");
        bool known = name.is_string() && Tool::find(name.get_ref<const std::string&>());
        // Absent arguments stand for an empty object, while an explicit null or array is refused;
        // asking contains tells the two apart.
        if (!known || (params.contains("arguments") && !arguments.is_object())) {
            return errorResponse(id, mcp::invalidParamsCode, mcp::unknownToolOrArguments);
        }
        try {
            // callResult below sits in the same try, so a reply that cannot be written also
            // becomes an error result.
            json reply = invoke(name.get<std::string>(), arguments.is_object() ? arguments : json::object(), peer);
            return resultResponse(id, mcp::callResult(reply));
        } catch (const BrenloError& error) {
            return resultResponse(id, errorResult(error.message));
        } catch (const std::exception& error) {
            // Parser errors of a damaged reply reach the agent with the parser's own text.
            return resultResponse(id, errorResult(error.what()));
        }
    }

    return errorResponse(id, mcp::methodNotFoundCode, mcp::methodNotFound);
}

}  // namespace brenlo
