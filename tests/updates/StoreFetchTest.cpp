#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Brenlo/updates/StoreUpdate.h"
#include "BuildConfig.h"
#include "tests/support/MainLoop.h"
#include "tests/support/UpdateServiceStandIn.h"

using namespace brenlo;
using namespace std::chrono_literals;
using brenlo::testing::runTask;
using brenlo::testing::runUntil;
using brenlo::testing::UpdateServiceStandIn;
using Body = UpdateServiceStandIn::Body;
using json = nlohmann::json;

namespace {

// Has the length of a SHA-256 in hex. It serves to make a well-formed feed; no archive with this
// digest is downloaded here.
const std::string archiveDigest(64, 'a');

// What a task ended with: its value, or the text of what it threw ("cancelled" for a cancellation).
template <typename T>
struct Outcome {
    // Empty after an error and after a cancellation alike. A check's result can itself be empty,
    // so tests of it look at value first and then at *value.
    std::optional<T> value;
    std::string error;
    // A cancelled task leaves error empty, so an empty error alone does not prove success.
    bool cancelled = false;
};

// Exceptions other than the two caught here pass through to GoogleTest and fail the test, so an
// unexpected kind of failure cannot pass for an expected one.
template <typename T>
Outcome<T> outcomeOf(const Task<T>& task, unsigned timeoutMs = 10000) {
    Outcome<T> outcome;
    try {
        outcome.value = runTask(task, timeoutMs);
    } catch (const TaskCancelled&) {
        outcome.cancelled = true;
    } catch (const BrenloError& error) {
        outcome.error = error.message;
    }
    return outcome;
}

class StoreFetch : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each TEST_F, so request counts and handlers start afresh
    // per test, but not per round of a loop inside one.
    UpdateServiceStandIn service;
    // The expected query in the first test spells this version out as text, so the two have to
    // change together.
    const std::string installed = "1.1.0";

    json validFeed() const {
        return UpdateServiceStandIn::feed(installed, service.release("1.2.0", 7, 5000, archiveDigest));
    }

    // The base address ends in a slash, so `path` is given without one, while handlers are
    // registered with it: "silent" here reaches "/silent".
    Task<std::string> fetchFile(const std::string& path, std::size_t maximum, StoreUpdate::Progress progress = nullptr,
                                std::chrono::milliseconds limit = StoreService::wholeResourceLimit) {
        return StoreUpdate::fetch(service.base() + path, maximum, StoreUpdate::Resource::file, std::move(progress),
                                  service.service(limit));
    }
};

TEST_F(StoreFetch, CheckAsksWithTheExactQueryAndReturnsTheRelease) {
    service.serveFeed(validFeed());
    auto outcome = outcomeOf(StoreUpdate::check(installed, service.service()));
    ASSERT_TRUE(outcome.value) << outcome.error;
    // The line above says that the task ended with a value, this one that the value holds a
    // release.
    ASSERT_TRUE(*outcome.value);
    EXPECT_EQ((*outcome.value)->version, "1.2.0");
    // Comparing the whole list of queries also fails on a second request or on parameters in
    // another order.
    EXPECT_EQ(service.queries(UpdateServiceStandIn::feedPath),
              std::vector<std::string>{std::string("app=brenlo&target=") + build::targetSlug +
                                       "&version=1.1.0&patch_algorithms=bsdiff"});
}

TEST_F(StoreFetch, CheckRefusesAnInvalidInstalledVersionBeforeAsking) {
    // A valid feed is ready, so the refusal can only come from the version: "1.1" has two parts
    // where "1.1.0" has three.
    service.serveFeed(validFeed());
    auto outcome = outcomeOf(StoreUpdate::check("1.1", service.service()));
    EXPECT_EQ(outcome.error, StoreUpdate::invalidText);
    EXPECT_EQ(service.hits(UpdateServiceStandIn::feedPath), 0);
}

TEST_F(StoreFetch, TheFeedStatusDecidesTheFailure) {
    struct Case {
        const char* name;
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
        // An empty text stands for success and is also what the check on value below goes by.
        const char* error;
    };
    const Case cases[] = {
        {"200 with a valid feed", 200, {}, ""},
        {"404: nothing published", 404, {}, StoreUpdate::unpublishedText},
        {"500", 500, {}, StoreUpdate::offlineText},
        {"503", 503, {}, StoreUpdate::offlineText},
        {"204", 204, {}, StoreUpdate::offlineText},
        {"401 asking for a password", 401, {{"WWW-Authenticate", "Basic realm=\"store\""}}, StoreUpdate::offlineText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateServiceStandIn fresh;
        Body body;
        // The body is a valid feed whatever the status, so a 204 or 500 that was judged by its
        // body would wrongly succeed.
        body.bytes = UpdateServiceStandIn::feed(installed, fresh.release("1.2.0", 7, 5000, archiveDigest)).dump();
        body.headers = c.headers;
        fresh.serve(UpdateServiceStandIn::feedPath, body, c.status);
        auto outcome = outcomeOf(StoreUpdate::check(installed, fresh.service()));
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.value.has_value(), *c.error == 0);
        // One request means no second try after a server error and no answer to the 401 challenge.
        EXPECT_EQ(fresh.hits(UpdateServiceStandIn::feedPath), 1);
    }
}

TEST_F(StoreFetch, ARedirectIsTheAnswerAndItsTargetIsNeverAsked) {
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        UpdateServiceStandIn fresh;
        // The target holds a feed, so following the redirect would show up as a hit on "/moved".
        fresh.serve("/moved", validFeed().dump());
        fresh.redirect(UpdateServiceStandIn::feedPath, status, "/moved");
        auto outcome = outcomeOf(StoreUpdate::check(installed, fresh.service()));
        EXPECT_EQ(outcome.error, StoreUpdate::offlineText);
        EXPECT_EQ(fresh.hits(UpdateServiceStandIn::feedPath), 1);
        EXPECT_EQ(fresh.hits("/moved"), 0);
    }
}

TEST_F(StoreFetch, ADownloadThatIsNotFoundIsOffline) {
    // Nothing is served at this path. A check words a 404 as unpublishedText, but for a file the
    // same status counts as offline.
    auto outcome = outcomeOf(fetchFile("download.php?id=7", 5000));
    EXPECT_EQ(outcome.error, StoreUpdate::offlineText);
    EXPECT_EQ(service.hits(UpdateServiceStandIn::downloadPath), 1);
}

TEST_F(StoreFetch, TheFeedIsReadUpToExactlyItsMaximum) {
    // The same valid reply, padded with white space to the maximum and one byte beyond it, sent
    // with a declared length and chunked.
    std::string reply = validFeed().dump();
    for (auto framing : {Body::Framing::contentLength, Body::Framing::chunked}) {
        for (std::size_t extra : {0, 1}) {
            SCOPED_TRACE(std::string(framing == Body::Framing::chunked ? "chunked" : "Content-Length") + " +" +
                         std::to_string(extra));
            UpdateServiceStandIn fresh;
            Body body;
            body.bytes = UpdateServiceStandIn::feed(installed, fresh.release("1.2.0", 7, 5000, archiveDigest)).dump();
            // JSON allows white space after the value, so the padded reply still parses and its
            // length alone decides: feedMaximum bytes pass, feedMaximum + 1 do not.
            body.bytes.resize(StoreUpdate::feedMaximum + extra, ' ');
            // A chunked reply declares no length, so there the limit has to be found by counting
            // what arrives.
            body.framing = framing;
            body.chunk = 10000;
            fresh.serve(UpdateServiceStandIn::feedPath, body);
            auto outcome = outcomeOf(StoreUpdate::check(installed, fresh.service()));
            if (extra == 0) {
                ASSERT_TRUE(outcome.value) << outcome.error;
                EXPECT_TRUE(*outcome.value);
            } else {
                EXPECT_EQ(outcome.error, StoreUpdate::invalidText);
            }
        }
    }
}

TEST_F(StoreFetch, ADeclaredLengthAboveTheMaximumIsRefusedBeforeTheBody) {
    // The service declares one byte too many and then sends nothing: reading would wait for the
    // body until the time limit.
    Body body;
    body.bytes.assign(5001, 'z');
    body.stallAfter = 0;
    service.serve(UpdateServiceStandIn::downloadPath, body);
    auto started = std::chrono::steady_clock::now();
    auto outcome = outcomeOf(fetchFile("download.php?id=7", 5000));
    EXPECT_EQ(outcome.error, StoreUpdate::invalidText);
    // Well under the 10 seconds outcomeOf allows, so waiting for the missing body cannot pass for
    // an early refusal.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(StoreFetch, AStreamedBodyMayHaveExactlyTheMaximum) {
    // In pieces of 1000, 5000 bytes end with the fifth piece, 5001 put a single byte beyond a
    // maximum already reached, and 70000 run over with much more still to come.
    for (std::size_t size : {std::size_t(5000), std::size_t(5001), std::size_t(70000)}) {
        SCOPED_TRACE(size);
        UpdateServiceStandIn fresh;
        Body body;
        body.bytes.assign(size, 'q');
        body.framing = Body::Framing::chunked;
        body.chunk = 1000;
        fresh.serve(UpdateServiceStandIn::downloadPath, body);
        auto outcome = outcomeOf(StoreUpdate::fetch(fresh.base() + "download.php?id=7", 5000,
                                                    StoreUpdate::Resource::file, nullptr, fresh.service()));
        if (size == 5000) {
            EXPECT_EQ(outcome.value, body.bytes);
        } else {
            EXPECT_EQ(outcome.error, StoreUpdate::invalidText);
        }
    }
}

TEST_F(StoreFetch, TheBytesAreTheServersOwn) {
    // A body marked as compressed comes back exactly as sent: nothing decodes it, and nothing
    // asked for an encoding in the first place.
    static const char gzipLooking[] = "\x1f\x8b\x08\x00 not really compressed";
    // The length is given because the text holds a zero byte: built from the pointer alone, the
    // string would stop after three bytes. The -1 leaves out the closing zero.
    const std::string sent(gzipLooking, sizeof gzipLooking - 1);
    // Starts as something other than empty, so the last check also proves that the handler ran.
    std::string acceptEncoding = "unset";
    // The handler refers to `sent` and `acceptEncoding` in this test's frame, so the request has
    // to end before they go; outcomeOf sees to that.
    service.server().handle(UpdateServiceStandIn::downloadPath, [&](SoupServerMessage* message) {
        const char* asked =
            soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Accept-Encoding");
        acceptEncoding = asked ? asked : "";
        soup_message_headers_append(soup_server_message_get_response_headers(message), "Content-Encoding", "gzip");
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "application/zip", SOUP_MEMORY_COPY, sent.data(), sent.size());
    });
    auto outcome = outcomeOf(fetchFile("download.php?id=7", 5000));
    EXPECT_EQ(outcome.value, sent);
    EXPECT_EQ(acceptEncoding, "");
}

TEST_F(StoreFetch, ARequestPastTheWholeResourceLimitTimesOut) {
    // Once before any answer, once in the middle of a body that stops coming.
    service.server().handle("/silent", [](SoupServerMessage* message) { soup_server_message_pause(message); });
    Body stalling;
    stalling.bytes.assign(5000, 's');
    stalling.stallAfter = 2000;
    service.serve(UpdateServiceStandIn::downloadPath, stalling);
    for (const char* path : {"silent", "download.php?id=7"}) {
        SCOPED_TRACE(path);
        // 300 ms is far below outcomeOf's own 10 seconds, so it is the resource limit that ends
        // the task.
        auto outcome = outcomeOf(fetchFile(path, 5000, nullptr, 300ms));
        // Running out of time is a failure with its own text and must stay distinct from a
        // cancellation by the caller.
        EXPECT_FALSE(outcome.cancelled);
        EXPECT_EQ(outcome.error, StoreUpdate::timedOutText);
    }
}

TEST_F(StoreFetch, ProgressComesEveryStepAndOnceAtTheEndOnTheMainThread) {
    struct Case {
        std::size_t maximum;
        std::size_t step;
    };
    const std::size_t size = 1000000;
    // The step grows with the maximum, not with the size of the body: 37,500 is an eightieth of
    // 3,000,000, while an eightieth of 1,000,000 would be 12,500, less than the 32,768 expected
    // there.
    for (const Case c : {Case{size, 32768}, Case{3000000, 37500}}) {
        SCOPED_TRACE(c.maximum);
        UpdateServiceStandIn fresh;
        Body body;
        body.bytes.assign(size, 'p');
        // Larger than both steps, so one piece can cross two thresholds: the second piece covers
        // 65,536 and 98,304, and both have to be reported.
        body.chunk = 50000;
        fresh.serve(UpdateServiceStandIn::downloadPath, body);
        std::vector<std::uint64_t> counts;
        bool elsewhere = false;
        auto mainThread = std::this_thread::get_id();
        auto outcome = outcomeOf(StoreUpdate::fetch(
            fresh.base() + "download.php?id=7", c.maximum, StoreUpdate::Resource::file,
            [&](std::uint64_t received) {
                counts.push_back(received);
                elsewhere |= std::this_thread::get_id() != mainThread;
            },
            fresh.service()));
        ASSERT_TRUE(outcome.value) << outcome.error;
        EXPECT_EQ(outcome.value->size(), size);
        std::vector<std::uint64_t> expected;
        // For a step of 32,768 this gives 30 thresholds up to 983,040, then the size itself.
        // Neither step divides the size, so the closing report is not a repeat.
        for (std::size_t at = c.step; at <= size; at += c.step) expected.push_back(at);
        expected.push_back(size);
        EXPECT_EQ(counts, expected);
        EXPECT_FALSE(elsewhere);
    }
}

TEST_F(StoreFetch, CancellationIsSeenAtEveryThresholdAndAtTheEnd) {
    // Thresholds at 32,768, 65,536 and 98,304 of a 100,000-byte body, then its end; and a body
    // that ends on its second threshold, cancelled there.
    struct Case {
        std::size_t size;
        std::size_t cancelAt;
    };
    for (const Case c : {Case{100000, 1}, Case{100000, 2}, Case{100000, 3}, Case{65536, 2}}) {
        SCOPED_TRACE(std::to_string(c.size) + " cancelled at report " + std::to_string(c.cancelAt));
        UpdateServiceStandIn fresh;
        Body body;
        body.bytes.assign(c.size, 'c');
        fresh.serve(UpdateServiceStandIn::downloadPath, body);
        std::vector<std::uint64_t> counts;
        // Declared before it is assigned because the progress callback refers to it; the reports
        // come once outcomeOf runs the loop, when the assignment is done.
        Task<std::string> task;
        task = StoreUpdate::fetch(
            fresh.base() + "download.php?id=7", 200000, StoreUpdate::Resource::file,
            [&](std::uint64_t received) {
                counts.push_back(received);
                if (counts.size() == c.cancelAt) task.cancel();
            },
            fresh.service());
        auto outcome = outcomeOf(task);
        EXPECT_TRUE(outcome.cancelled) << outcome.error;
        // No report may follow the cancelling one, even though later thresholds may lie in bytes
        // already received.
        EXPECT_EQ(counts.size(), c.cancelAt);
    }
}

TEST_F(StoreFetch, ACallerThatCancelsMidBodyStopsTheDownload) {
    Body body;
    body.bytes.assign(1000000, 't');
    body.chunk = 8192;
    // About 123 pieces 5 ms apart take some 0.6 seconds, which leaves time to cancel after the
    // first report, due with the fourth piece.
    body.intervalMs = 5;
    service.serve(UpdateServiceStandIn::downloadPath, body);
    std::vector<std::uint64_t> counts;
    auto task = fetchFile("download.php?id=7", 1000000, [&](std::uint64_t received) { counts.push_back(received); });
    ASSERT_TRUE(runUntil([&] { return !counts.empty(); }));
    // Cancels from outside the progress callback, unlike the test before.
    task.cancel();
    auto outcome = outcomeOf(task);
    EXPECT_TRUE(outcome.cancelled) << outcome.error;
    EXPECT_EQ(counts, std::vector<std::uint64_t>{32768});
    // The request's connection goes with it.
    EXPECT_TRUE(runUntil([&] { return service.abandoned() == 1; }));
}

TEST_F(StoreFetch, TransportErrorsComeThroughUnchanged) {
    // A service whose certificate comes from an authority the updater does not trust: the TLS
    // error as GLib words it, and no request reaches it.
    UpdateServiceStandIn stranger;
    stranger.serveFeed(validFeed());
    // Pairs the stranger's address with the trust of the fixture's authority; with its own trust
    // the check would get through to the feed.
    auto outcome = outcomeOf(StoreUpdate::check(installed, StoreService(stranger.base(), service.authority().trust())));
    EXPECT_EQ(outcome.error, "Unacceptable TLS certificate");
    EXPECT_EQ(stranger.hits(UpdateServiceStandIn::feedPath), 0);

    // Nothing listening.
    std::string nobody = "https://127.0.0.1:" + std::to_string(brenlo::testing::TestServer::refusedPort()) + "/";
    outcome = outcomeOf(StoreUpdate::check(installed, StoreService(nobody, service.authority().trust())));
    // Looks for part of the message, so the words around it may differ.
    EXPECT_NE(outcome.error.find("Connection refused"), std::string::npos) << outcome.error;
}

TEST_F(StoreFetch, OnlyHTTPSBaseAddressesAreAccepted) {
    // In turn: no TLS, no closing slash, another scheme, and no host.
    for (const char* base : {"http://127.0.0.1:1/", "https://127.0.0.1:1", "ftp://store.test/", "https:///"}) {
        SCOPED_TRACE(base);
        EXPECT_THROW(StoreService(base, service.authority().trust()), std::invalid_argument);
    }
    EXPECT_EQ(StoreService().base(), build::updateBase);
    EXPECT_EQ(StoreService().limit(), std::chrono::seconds(120));
}

}  // namespace
