/*
 * Checks how release details from the update service become a StoreUpdate: version texts, failure
 * sentences and the parsing of a whole feed reply. The parser tests start from one valid reply for
 * an installed 1.1.0 that offers 1.2.0 with a patch, change it, and pass it through parse as
 * serialized text. Rejections are thrown as StoreUpdate::Failure, which failureOf turns into a
 * comparable value, while an empty optional from the parser means that there is no update. A bad
 * patch offer at the top level costs only the patch, whereas a bad release makes the whole reply
 * invalid.
 */
#include <array>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Brenlo/updates/StoreUpdate.h"
#include "BuildConfig.h"
#include "tests/support/UpdateServiceStandIn.h"

using namespace brenlo;
using brenlo::testing::UpdateServiceStandIn;
using json = nlohmann::json;

namespace {

// Each digest repeats a different letter, so a parser that put one into the wrong field would fail
// the comparison. All three have the 64 lower-case hexadecimal digits the parser asks for.
const std::string archiveDigest(64, 'a');
const std::string patchDigest(64, 'b');
const std::string previousDigest(64, 'c');

// Gives the kind of the failure that the call throws, or nullopt when it returns normally. Another
// exception type is not caught here and reaches the test framework, so it cannot pass for an
// expected rejection.
std::optional<StoreUpdate::Failure::Kind> failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const StoreUpdate::Failure& failure) {
        return failure.kind;
    }
    return std::nullopt;
}

TEST(StoreUpdateComponents, AcceptsOnlyThreePlainNumbers) {
    struct Case {
        const char* text;
        std::optional<std::array<std::int64_t, 3>> components;
    };
    // The rows sit on both sides of each limit. "0.0.0" shows that a lone zero is not a leading
    // zero, while "01.2.3" is refused. 9223372036854775807 is the largest signed 64-bit value and
    // passes, and the longer row of nines must be refused instead of wrapping round. "-0.1.2" is
    // refused for its sign even though its value would be zero.
    const Case cases[] = {
        {"1.2.3", std::array<std::int64_t, 3>{1, 2, 3}},
        {"10.0.12", std::array<std::int64_t, 3>{10, 0, 12}},
        {"0.0.0", std::array<std::int64_t, 3>{0, 0, 0}},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"01.2.3", std::nullopt},
        {"+1.2.3", std::nullopt},
        {"1..2.3", std::nullopt},
        {"1.2.x", std::nullopt},
        {"", std::nullopt},
        {"1.2.-3", std::nullopt},
        {"-0.1.2", std::nullopt},
        {"1.2.3 ", std::nullopt},
        {" 1.2.3", std::nullopt},
        {"1.2.3.", std::nullopt},
        {"1.2.99999999999999999999", std::nullopt},
        {"1.2.9223372036854775807", std::array<std::int64_t, 3>{1, 2, 9223372036854775807}},
    };
    for (const auto& c : cases) {
        // The quotes around the text make a leading or trailing space visible in a failure
        // message, and they show the empty text as a pair of quotes.
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        if (c.components) {
            EXPECT_EQ(StoreUpdate::components(c.text), *c.components);
        } else {
            // The result of the call is dropped on purpose, since only the thrown kind matters. A
            // text that was accepted would give nullopt here and fail the comparison.
            EXPECT_EQ(failureOf([&] { StoreUpdate::components(c.text); }), StoreUpdate::Failure::invalid);
        }
    }
}

TEST(StoreUpdateFailure, EveryCaseShowsItsSentence) {
    using F = StoreUpdate::Failure;
    // The sentences are written out here, not taken from constants of the class, so a change of
    // wording has to be made in both places.
    const std::pair<F::Kind, const char*> cases[] = {
        {F::invalid, "Kestova returned unexpected release details."},
        {F::damaged, "The update didn’t match the expected size or checksum. No file was saved."},
        {F::unpublished, "There’s no public Linux release of Brenlo yet."},
        {F::offline, "Couldn’t reach the Kestova App Store. Try again later."},
        {F::changed, "The saved ZIP is missing or has changed. Download another copy."},
        {F::authenticity, "The update publisher or app signature could not be verified. Installation stopped."},
        {F::location, "To update in place, move the standalone TROM app to a writable folder, then relaunch it."},
        {F::install, "Couldn’t prepare the update. The current app is unchanged."},
        {F::blocked,
         "The system didn’t approve this build for automatic installation. Your current app is unchanged. The ZIP is "
         "in Downloads. Install & Restart requires a release accepted by the system."},
    };
    // The description and what() must carry the same text, so code that sees only a std::exception
    // shows the same sentence. A second failure built from the same kind must compare equal and
    // hash alike, which unordered containers need to find a key again.
    for (const auto& [kind, text] : cases) {
        F failure(kind);
        EXPECT_EQ(failure.errorDescription(), text);
        EXPECT_STREQ(failure.what(), text);
        EXPECT_EQ(failure, F(kind));
        EXPECT_EQ(std::hash<F>()(failure), std::hash<F>()(F(kind)));
    }
    EXPECT_NE(F(F::invalid), F(F::offline));
}

// The parser against one valid reply and one change per rule.
class StoreUpdateParse : public ::testing::Test {
protected:
    UpdateServiceStandIn service;
    const std::string installed = "1.1.0";

    // Builds the reply anew on each call, so a test may change its copy freely. The release has id
    // 7, 5000 bytes and the archive digest. The patch has id 3 and 900 bytes, leads from the
    // installed version to the release, and sits at the top level as "preferred_patch", not inside
    // "latest".
    json validReply() const {
        json latest = service.release("1.2.0", 7, 5000, archiveDigest);
        json reply = UpdateServiceStandIn::feed(installed, latest);
        reply["preferred_patch"] = service.patch(installed, latest, 3, 900, patchDigest, previousDigest);
        return reply;
    }

    // Serializes the reply first, so the parser receives text as it would from the network. The
    // installed version and the service's base address are the two outside facts that the reply is
    // checked against.
    std::optional<StoreUpdate> parse(const json& reply) const {
        return StoreUpdate::parse(reply.dump(), installed, service.base());
    }
};

TEST_F(StoreUpdateParse, AValidReplyGivesTheReleaseWithItsPatch) {
    auto release = parse(validReply());
    ASSERT_TRUE(release);
    EXPECT_EQ(release->version, "1.2.0");
    // The target comes from the build configuration, so the test holds on each platform it is
    // built for.
    EXPECT_EQ(release->target, build::targetSlug);
    EXPECT_EQ(release->releaseNotes, "Faster tabs.");
    EXPECT_EQ(release->filename, std::string("Brenlo-1.2.0-") + build::targetSlug + ".zip");
    EXPECT_EQ(release->size, 5000);
    EXPECT_EQ(release->sha256, archiveDigest);
    // Both addresses carry id 7, the id given to the release, and start with the service's own
    // base address. The table below covers ids that differ and other hosts.
    EXPECT_EQ(release->downloadURL, service.base() + "download.php?id=7");
    EXPECT_EQ(release->sha256URL, service.base() + "sha256.php?id=7");
    ASSERT_TRUE(release->patch);
    EXPECT_EQ(release->patch->algorithm, "bsdiff");
    EXPECT_EQ(release->patch->formatVersion, 1);
    EXPECT_EQ(release->patch->sourceVersion, installed);
    EXPECT_EQ(release->patch->targetVersion, "1.2.0");
    EXPECT_EQ(release->patch->sourceSha256, previousDigest);
    // The patch must lead to the very archive the release describes, so its target digest equals
    // the release digest. The digest of the patch file itself is a separate value.
    EXPECT_EQ(release->patch->targetSha256, archiveDigest);
    EXPECT_EQ(release->patch->sha256, patchDigest);
    EXPECT_EQ(release->patch->size, 900);
    EXPECT_EQ(release->patch->downloadURL, service.base() + "patch-download.php?id=3");
    EXPECT_EQ(release->patch->platform, std::optional<std::string>(build::targetSlug));
}

TEST_F(StoreUpdateParse, EachRuleDecidesTheResult) {
    // The four outcomes in order: a thrown failure, a valid reply without an update, a release
    // that needs a full download, and a release with a usable patch.
    enum Expected { invalid, noUpdate, withoutPatch, withPatch };
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        Expected expected;
    };
    // The host differs while path and query stay right, so the rows that use it can fail only on
    // where the address points.
    const std::string other = "https://elsewhere.test/";
    // A row changes one thing in a fresh valid reply and names the outcome. Sizes show the limits:
    // for the release 33,554,432 bytes (32 × 1024 × 1024) pass and one more fails, and for the
    // patch 33 bytes pass and 32 do not. A patch of 5000 bytes is dropped too, because it must be
    // smaller than the 5000-byte release. The size 5000.0 is serialized with its decimal point, so
    // it arrives as a fraction even though its value is whole.
    const Case cases[] = {
        // The feed itself, tested even without an update.
        {"status other than success", [](json& r) { r["status"] = "error"; }, invalid},
        {"status missing", [](json& r) { r.erase("status"); }, invalid},
        {"status null", [](json& r) { r["status"] = nullptr; }, invalid},
        {"another app", [](json& r) { r["app"]["slug"] = "other"; }, invalid},
        {"app not an object", [](json& r) { r["app"] = "brenlo"; }, invalid},
        {"another target", [](json& r) { r["target"] = "mac-arm64"; }, invalid},
        {"current version of another copy, no update",
         [](json& r) {
             r["update_available"] = false;
             // The parser was told that 1.1.0 is installed, so a reply about 1.0.9 answers a
             // question this copy did not ask. It is refused even though it offers nothing.
             r["current_version"] = "1.0.9";
         },
         invalid},
        {"no update", [](json& r) { r["update_available"] = false; }, noUpdate},
        {"no update, no latest",
         [](json& r) {
             r["update_available"] = false;
             r.erase("latest");
         },
         noUpdate},
        {"update_available as text", [](json& r) { r["update_available"] = "true"; }, invalid},
        {"update_available missing", [](json& r) { r.erase("update_available"); }, invalid},
        {"a malformed latest even without update",
         [](json& r) {
             r["update_available"] = false;
             // A number written as text breaks the release. The row shows that "latest" is
             // examined whenever it is present, not just when an update is announced.
             r["latest"]["size"] = "5000";
         },
         invalid},
        // The release.
        {"update without latest", [](json& r) { r.erase("latest"); }, invalid},
        {"update with a null latest", [](json& r) { r["latest"] = nullptr; }, invalid},
        {"release of another target", [](json& r) { r["latest"]["target"] = "mac-arm64"; }, invalid},
        {"offered version equals the installed one",
         [](json& r) {
             r["latest"]["version"] = "1.1.0";
             // The file name moves along with the version here and in the next two rows. Otherwise
             // the name rule could reject the reply and hide whether the version rule works.
             r["latest"]["filename"] = std::string("Brenlo-1.1.0-") + build::targetSlug + ".zip";
         },
         invalid},
        {"offered version older",
         [](json& r) {
             r["latest"]["version"] = "1.0.9";
             r["latest"]["filename"] = std::string("Brenlo-1.0.9-") + build::targetSlug + ".zip";
         },
         invalid},
        {"offered version breaks the rule",
         [](json& r) {
             r["latest"]["version"] = "1.2";
             r["latest"]["filename"] = std::string("Brenlo-1.2-") + build::targetSlug + ".zip";
         },
         invalid},
        {"file name of another target", [](json& r) { r["latest"]["filename"] = "Brenlo-1.2.0-mac-arm64.zip"; },
         invalid},
        {"release notes missing", [](json& r) { r["latest"].erase("release_notes"); }, invalid},
        {"size 0", [](json& r) { r["latest"]["size"] = 0; }, invalid},
        {"size 33,554,432", [](json& r) { r["latest"]["size"] = 33554432; }, withPatch},
        {"size 33,554,433", [](json& r) { r["latest"]["size"] = 33554433; }, invalid},
        {"size as a fraction", [](json& r) { r["latest"]["size"] = 5000.0; }, invalid},
        {"size beyond 64 bits", [](json& r) { r["latest"]["size"] = 18446744073709551615u; }, invalid},
        {"upper-case digest", [](json& r) { r["latest"]["sha256"] = std::string(64, 'A'); }, invalid},
        {"digest one digit short", [](json& r) { r["latest"]["sha256"] = std::string(63, 'a'); }, invalid},
        {"download id 7, digest id 8", [&](json& r) { r["latest"]["sha256_url"] = service.base() + "sha256.php?id=8"; },
         invalid},
        {"download on another host", [&](json& r) { r["latest"]["download_url"] = other + "download.php?id=7"; },
         invalid},
        {"digest on another host", [&](json& r) { r["latest"]["sha256_url"] = other + "sha256.php?id=7"; }, invalid},
        {"download with an extra query item",
         [&](json& r) { r["latest"]["download_url"] = service.base() + "download.php?id=7&x=1"; }, invalid},
        {"download id 0",
         [&](json& r) {
             r["latest"]["download_url"] = service.base() + "download.php?id=0";
             // Both ids change together, so they still agree with each other and the zero itself
             // must cause the refusal. The leading-zero row below does the same with "07".
             r["latest"]["sha256_url"] = service.base() + "sha256.php?id=0";
         },
         invalid},
        {"download id with a leading zero",
         [&](json& r) {
             r["latest"]["download_url"] = service.base() + "download.php?id=07";
             r["latest"]["sha256_url"] = service.base() + "sha256.php?id=07";
         },
         invalid},
        {"unknown keys",
         [](json& r) {
             // Keys the parser does not know are ignored at both levels, so the service can add
             // fields without breaking installed copies.
             r["served_by"] = "edge-3";
             r["latest"]["channel"] = "stable";
         },
         withPatch},
        // The patch inside the release must be well formed, but the top-level offer is what counts.
        {"malformed patch inside the release",
         [](json& r) {
             r["latest"]["patch"] = {{"algorithm", "bsdiff"}};
         },
         invalid},
        {"null patch inside the release", [](json& r) { r["latest"]["patch"] = nullptr; }, withPatch},
        {"patch inside the release replaced by the offer",
         [](json& r) {
             r["latest"]["patch"] = r["preferred_patch"];
             // The inner patch says 800 bytes and the top-level offer still says 900. The check
             // after the loop's switch compares with the offer, so taking the inner one would
             // fail.
             r["latest"]["patch"]["size"] = 800;
         },
         withPatch},
        {"well-formed patch inside the release, no offer",
         [](json& r) {
             r["latest"]["patch"] = r["preferred_patch"];
             // The inner patch is complete and would be usable, but without a top-level offer the
             // release must come without a patch.
             r.erase("preferred_patch");
         },
         withoutPatch},
        // The offered patch only decides whether the release comes with one.
        {"no offer", [](json& r) { r.erase("preferred_patch"); }, withoutPatch},
        {"null offer", [](json& r) { r["preferred_patch"] = nullptr; }, withoutPatch},
        {"malformed offer", [](json& r) { r["preferred_patch"].erase("sha256"); }, withoutPatch},
        {"offer that is not an object", [](json& r) { r["preferred_patch"] = "bsdiff"; }, withoutPatch},
        {"offer as large as the release", [](json& r) { r["preferred_patch"]["size"] = 5000; }, withoutPatch},
        {"offer larger than the release", [](json& r) { r["preferred_patch"]["size"] = 6000; }, withoutPatch},
        {"offer of 32 bytes", [](json& r) { r["preferred_patch"]["size"] = 32; }, withoutPatch},
        {"offer of 33 bytes", [](json& r) { r["preferred_patch"]["size"] = 33; }, withPatch},
        {"offer from another version", [](json& r) { r["preferred_patch"]["source_version"] = "1.0.0"; }, withoutPatch},
        {"offer to another version", [](json& r) { r["preferred_patch"]["target_version"] = "1.3.0"; }, withoutPatch},
        {"offer of another algorithm", [](json& r) { r["preferred_patch"]["algorithm"] = "courgette"; }, withoutPatch},
        {"offer of another format", [](json& r) { r["preferred_patch"]["format_version"] = 2; }, withoutPatch},
        {"offer for another platform", [](json& r) { r["preferred_patch"]["platform"] = "mac-arm64"; }, withoutPatch},
        {"offer for another target", [](json& r) { r["preferred_patch"]["target"] = "mac-arm64"; }, withoutPatch},
        {"offer for another app", [](json& r) { r["preferred_patch"]["app_slug"] = "other"; }, withoutPatch},
        {"offer without the optional keys",
         [](json& r) {
             r["preferred_patch"].erase("platform");
             // Null is treated like a missing key for this optional field. The rows above show
             // that a value which is present must still match.
             r["preferred_patch"]["target"] = nullptr;
             r["preferred_patch"].erase("app_slug");
         },
         withPatch},
        {"offer to another archive", [](json& r) { r["preferred_patch"]["target_sha256"] = std::string(64, 'd'); },
         withoutPatch},
        {"offer with an upper-case digest", [](json& r) { r["preferred_patch"]["sha256"] = std::string(64, 'B'); },
         withoutPatch},
        {"offer with a short source digest",
         [](json& r) { r["preferred_patch"]["source_sha256"] = std::string(63, 'c'); }, withoutPatch},
        {"offer on another host",
         [&](json& r) { r["preferred_patch"]["download_url"] = other + "patch-download.php?id=3"; }, withoutPatch},
        {"offer with id 0",
         [&](json& r) { r["preferred_patch"]["download_url"] = service.base() + "patch-download.php?id=0"; },
         withoutPatch},
        {"offer with another query key",
         [&](json& r) { r["preferred_patch"]["download_url"] = service.base() + "patch-download.php?xx=3"; },
         withoutPatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json reply = validReply();
        c.change(reply);
        std::optional<StoreUpdate> release;
        // The release is assigned inside the guarded call, so after a failure it stays empty and
        // the kind alone tells what happened.
        auto failure = failureOf([&] { release = parse(reply); });
        switch (c.expected) {
            case invalid: EXPECT_EQ(failure, StoreUpdate::Failure::invalid); break;
            case noUpdate:
                EXPECT_FALSE(failure);
                EXPECT_FALSE(release);
                break;
            case withoutPatch:
                EXPECT_FALSE(failure);
                // A fatal assertion leaves the whole test, so the rows after it do not run. It is
                // needed here because the next line reads through the optional.
                ASSERT_TRUE(release);
                EXPECT_FALSE(release->patch);
                break;
            case withPatch:
                EXPECT_FALSE(failure);
                ASSERT_TRUE(release);
                ASSERT_TRUE(release->patch);
                // The expected size is read from the changed reply, so one check serves both the
                // usual 900 bytes and the row that sets 33.
                EXPECT_EQ(release->patch->size, reply["preferred_patch"]["size"].get<std::int64_t>());
                EXPECT_EQ(release->patch->sha256, patchDigest);
                break;
        }
    }
}

TEST_F(StoreUpdateParse, VersionsCompareAsNumbers) {
    // As text "1.10.0" sorts before "1.9.0", because '1' comes before '9'. As numbers 10 is
    // greater than 9, so this must count as an update.
    json latest = service.release("1.10.0", 2, 100, archiveDigest);
    // The feed and the call both name 1.9.0 instead of the fixture's 1.1.0, since a reply about
    // another installed version would be refused.
    auto release = StoreUpdate::parse(UpdateServiceStandIn::feed("1.9.0", latest).dump(), "1.9.0", service.base());
    ASSERT_TRUE(release);
    EXPECT_EQ(release->version, "1.10.0");
}

TEST_F(StoreUpdateParse, TextThatIsNoFeedIsInvalid) {
    // Besides text that is no JSON, the list has valid JSON that is not an object, an object cut
    // off before its closing brace, and a complete object followed by more text. All must end as
    // the same failure kind, so a JSON library exception must not escape the parser.
    for (const char* text : {"", "not json", "[]", "null", "{\"status\":\"success\"", "{} trailing"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(failureOf([&] { StoreUpdate::parse(text, installed, service.base()); }),
                  StoreUpdate::Failure::invalid);
    }
    std::string bad = validReply().dump();
    // The byte 0xFF occurs nowhere in valid UTF-8. It replaces the "F" of the release notes after
    // serializing, because dump() itself throws on such a string. The structure of the JSON stays
    // intact, so the encoding is the only thing wrong.
    bad.replace(bad.find("Faster"), 1, "\xff");
    EXPECT_EQ(failureOf([&] { StoreUpdate::parse(bad, installed, service.base()); }), StoreUpdate::Failure::invalid);
}

}  // namespace
