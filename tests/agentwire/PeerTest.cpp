/*
 * Pins what Peer and Request accept and produce: the constructor cleans the name but keeps the id
 * as given, wire() gives the JSON form, and fromWire() rebuilds the object or throws BrenloError.
 * The byte limits apply to the raw name before the constructor cleans it, so a name can pass the
 * check and still come out shorter. Request carries a Peer inside its own JSON and relies on the
 * same round trip.
 */
#include <string>

#include <gtest/gtest.h>

#include "agentwire/BrenloError.h"
#include "agentwire/Peer.h"
#include "agentwire/Request.h"

namespace brenlo {
namespace {

using nlohmann::json;

// Each refused row must carry this one text, whichever field is at fault.
constexpr const char* outdated = "Restart the MCP client with the current Brenlo server.";

struct NameCase {
    const char* label;
    std::string given;
    std::string expected;
};

TEST(PeerTest, SanitisesTheName) {
    // The rows fix an order: drop characters, trim blanks, then cut to 24. "  Field Scout  !!"
    // loses its marks first, so the blanks before them become outer ones and are trimmed. 23 x's
    // with " yz" make 26 characters, and the cut leaves a final blank because nothing trims
    // afterwards.
    const NameCase cases[] = {
        {"blanks around, marks behind", "  Field Scout  !!", "Field Scout"},
        {"only asterisks", "****", "Agent"},
        {"empty", "", "Agent"},
        {"thirty letters keep 24", std::string(30, 'a'), std::string(24, 'a')},
        {"accents, digits, dash, underscore, inner blanks", "Zo\xC3\xAB-2_b  \xC3\xA9t\xC3\xA9",
         "Zo\xC3\xAB-2_b  \xC3\xA9t\xC3\xA9"},
        // A decomposed accent is one character with its letter.
        {"combining accent", "Jose\xCC\x81", "Jose\xCC\x81"},
        {"non-Latin letters and numbers", "\xE6\x97\xA5\xE6\x9C\xAC \xD9\xA3", "\xE6\x97\xA5\xE6\x9C\xAC \xD9\xA3"},
        {"emoji and controls dropped", "\xF0\x9F\xA4\x96 bot\t\n", "bot"},
        {"tabs inside are dropped, not kept as blanks", "a\tb", "ab"},
        {"cut may end with a blank", std::string(23, 'x') + " yz", std::string(23, 'x') + " "},
        // 24 characters of two bytes each stay whole.
        {"cut counts characters",
         [] {
             // Thirty of these take 60 bytes; a cut at 24 bytes would keep only 12 of them.
             std::string s;
             for (int i = 0; i < 30; ++i) s += "\xC3\xA9";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 24; ++i) s += "\xC3\xA9";
             return s;
         }()},
        {"invalid UTF-8 dropped", "ok\xFF\xFE", "ok"},
    };
    for (const auto& c : cases) {
        Peer peer("id-1", c.given);
        EXPECT_EQ(peer.name, c.expected) << c.label;
        EXPECT_EQ(peer.id, "id-1") << c.label;
    }
}

TEST(PeerTest, WireFormIsIdAndName) {
    // The outer blanks show that an id is not trimmed the way a name is.
    Peer peer(" id with blanks ", "Coder");
    EXPECT_EQ(peer.wire(), json({{"id", " id with blanks "}, {"name", "Coder"}}));
    EXPECT_EQ(Peer::fromWire(peer.wire()), peer);
}

TEST(PeerTest, FromWireChecksIdAndNameBytes) {
    const std::string name128(128, 'n');
    // Limits are in bytes: 1 to 64 for the id, 0 to 128 for the name. An empty name passes because
    // the constructor turns it into "Agent"; an empty id has no such fallback.
    struct Case {
        const char* label;
        json wire;
        bool accepted;
    } cases[] = {
        {"plain", {{"id", "A"}, {"name", "Bot"}}, true},
        {"id of 64 bytes", {{"id", std::string(64, 'i')}, {"name", "Bot"}}, true},
        {"id of 65 bytes", {{"id", std::string(65, 'i')}, {"name", "Bot"}}, false},
        {"id of 22 three-byte characters (66 bytes)",
         {{"id",
           [] {
               std::string s;
               for (int i = 0; i < 22; ++i) s += "\xE2\x82\xAC";
               return s;
           }()},
          {"name", "Bot"}},
         false},
        {"empty id", {{"id", ""}, {"name", "Bot"}}, false},
        {"name of 128 bytes", {{"id", "A"}, {"name", name128}}, true},
        {"name of 129 bytes", {{"id", "A"}, {"name", name128 + "n"}}, false},
        {"empty name", {{"id", "A"}, {"name", ""}}, true},
        {"id not a string", {{"id", 5}, {"name", "Bot"}}, false},
        {"name missing", {{"id", "A"}}, false},
        {"id missing", {{"name", "Bot"}}, false},
        {"not an object", json::array({"A", "Bot"}), false},
        {"absent", json(), false},
    };
    for (const auto& c : cases) {
        try {
            // Only BrenloError is caught below, so a JSON type error escaping from here fails the
            // test instead of counting as a refusal.
            Peer::fromWire(c.wire);
            EXPECT_TRUE(c.accepted) << c.label;
        } catch (const BrenloError& e) {
            EXPECT_FALSE(c.accepted) << c.label;
            EXPECT_EQ(e.message, outdated) << c.label;
        }
    }
    // 128 bytes pass the wire check, and only then is the name cut to 24 characters.
    EXPECT_EQ(Peer::fromWire({{"id", "A"}, {"name", name128}}).name, std::string(24, 'n'));
    EXPECT_EQ(Peer::fromWire({{"id", "A"}, {"name", " ?? "}}).name, "Agent");
}

TEST(PeerTest, RequestRoundTripsAndRefusesMalformedOnes) {
    Request request{"browser_open", {{"url", "https://example.com/"}}, Peer("P-1", "Coder")};
    json wire = request.wire();
    EXPECT_EQ(wire, json({{"name", "browser_open"},
                          {"arguments", {{"url", "https://example.com/"}}},
                          {"peer", {{"id", "P-1"}, {"name", "Coder"}}}}));
    EXPECT_EQ(Request::fromWire(wire), request);

    // A valid peer, so that the rows using it fail only for the fault noted beside them.
    const json peer = {{"id", "P-1"}, {"name", "Coder"}};
    const json malformed[] = {
        {{"arguments", json::object()}, {"peer", peer}},                             // no name
        {{"name", 7}, {"arguments", json::object()}, {"peer", peer}},                // name not text
        {{"name", "browser_tabs"}, {"peer", peer}},                                  // no arguments
        {{"name", "browser_tabs"}, {"arguments", json::array()}, {"peer", peer}},    // arguments not an object
        {{"name", "browser_tabs"}, {"arguments", json::object()}},                   // no peer
        {{"name", "browser_tabs"}, {"arguments", json::object()}, {"peer", "P-1"}},  // peer not an object
    };
    for (const auto& m : malformed) EXPECT_THROW(Request::fromWire(m), BrenloError) << m.dump();
}

}  // namespace
}  // namespace brenlo
