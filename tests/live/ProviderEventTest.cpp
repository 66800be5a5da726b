// The provider's data-channel messages as the call engine reads them.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/live/ProviderEvent.h"

namespace brenlo {
namespace {

using Kind = ProviderEvent::Kind;
using nlohmann::json;

TEST(ProviderEvent, EachMessageIsOneKindAndOnlyNamedEventsArePassedOn) {
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    struct Case {
        const char* label;
        std::string text;
        Kind kind;
        std::string type;
        json fields;
        std::optional<std::string> tier;
    };
    const std::vector<Case> cases = {
        {"session confirmed", R"({"type":"started","tier":"priority"})", Kind::started, "", json::object(), "priority"},
        {"a tier that is no text", R"({"type":"started","tier":2})", Kind::started, "", json::object(), std::nullopt},
        {"failed", R"({"type":"failed","reason":"x"})", Kind::failed, "", json::object(), std::nullopt},
        {"closed", R"({"type":"closed"})", Kind::closed, "", json::object(), std::nullopt},
        {"transcript", R"({"type":"session.input_transcript.delta","delta":"Hi","start":0,"end":5})", Kind::passedOn,
         "session.input_transcript.delta", {{"delta", "Hi"}, {"start", 0}, {"end", 5}}, std::nullopt},
        {"tool start", R"({"type":"toolStart","id":"c1"})", Kind::passedOn, "toolStart", {{"id", "c1"}}, std::nullopt},
        {"unknown type", R"({"type":"session.updated"})", Kind::ignored, "", json::object(), std::nullopt},
        {"type not text", R"({"type":["started"]})", Kind::ignored, "", json::object(), std::nullopt},
        {"no object", R"(["toolStart"])", Kind::ignored, "", json::object(), std::nullopt},
        {"not JSON", "{\"type\":", Kind::ignored, "", json::object(), std::nullopt},
        {"too deep", R"({"type":"toolStart","arguments":)" + deep + "}", Kind::ignored, "", json::object(),
         std::nullopt},
        {"an event, a NUL and garbage", std::string(R"({"type":"closed"})") + std::string(1, '\0') + "{",
         Kind::ignored, "", json::object(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ProviderEvent event = ProviderEvent::decode(c.text);
        EXPECT_EQ(event.kind, c.kind);
        EXPECT_EQ(event.type, c.type);
        EXPECT_EQ(event.fields, c.fields);
        EXPECT_EQ(event.tier, c.tier);
    }
}

}  // namespace
}  // namespace brenlo
