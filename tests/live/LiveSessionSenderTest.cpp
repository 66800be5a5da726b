#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Brenlo/live/LiveAPI.h"
#include "Brenlo/live/LiveSessionSender.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RealtimeStandIn.h"
#include "tests/support/SessionDescriptions.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestServer.h"

using namespace brenlo;
using brenlo::testing::RealtimeStandIn;
using brenlo::testing::runTask;
using brenlo::testing::runUntil;
using brenlo::testing::sessionAnswer;
using brenlo::testing::sessionOffer;
using brenlo::testing::TestCertificates;
using nlohmann::json;

namespace {

const std::string key = "sk-proj-standin-0123456789";
const std::string network = "Couldn’t connect to OpenAI. Check your network.";

// The third value is the one-second wait for the next bytes, while the deadline bounds the whole
// exchange. They end different cases: a stalled reply runs into the first, a body that keeps
// trickling runs into the second.
LiveSessionSender senderFor(const std::string& endpoint, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    return LiveSessionSender({endpoint, TestCertificates::shared().trust(), 1, deadline});
}

// The key is passed on untrimmed, so a test can hand in one with blanks around it and see what
// LiveAPI::request makes of it.
LiveAPI::Request sessionRequest(const std::string& withKey = key) {
    return LiveAPI::request(withKey, sessionOffer(), "medium", true, false, false);
}

// The sentence of the LiveAPI::Failure the send ends with, or what else happened.
std::string failureOf(const LiveSessionSender& sender, const LiveAPI::Request& request) {
    try {
        // The limit here lies below the 30-second deadline of most failure cases, so those have to
        // end through the failure itself and not by waiting the deadline out.
        runTask(sender.send(request), 15000);
    } catch (const LiveAPI::Failure& failure) {
        return failure.message;
    } catch (const TaskCancelled&) {
        // The bracketed texts differ from the sentences the tests expect, so a failed comparison
        // shows which other way the send ended.
        return "(cancelled)";
    }
    return "(sent)";
}

// The sentence LiveAPI::answer gives for the response.
std::string answerFailure(const LiveSessionSender::Response& response) {
    try {
        LiveAPI::answer(response.status, response.body);
    } catch (const LiveAPI::Failure& failure) {
        return failure.message;
    }
    return "(answered)";
}

TEST(LiveSessionSender, TheProviderReceivesTheRequestAndItsAnswerComesBack) {
    RealtimeStandIn standIn;
    standIn.acceptKey(key);
    // The extra attribute makes this SDP differ from the plain sessionAnswer(), so the comparison
    // below proves that the text came from this reply.
    const std::string answer = sessionAnswer() + "a=x-answered-by:stand-in\r\n";
    standIn.answerWith(answer);
    auto request = sessionRequest("  " + key + "\n");
    auto response = runTask(senderFor(standIn.endpoint()).send(request));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(LiveAPI::answer(response.status, response.body), answer);

    ASSERT_EQ(standIn.received().size(), 1u);
    const auto& received = standIn.received()[0];
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.path, "/v1/live/sessions");
    EXPECT_EQ(received.headers.at("authorization"), "Bearer " + key) << "the trimmed key";
    EXPECT_EQ(received.headers.at("content-type"), "application/json");
    EXPECT_FALSE(received.headers.contains("cookie"));
    // Compared as parsed JSON, so member order and spacing do not matter.
    EXPECT_EQ(json::parse(received.body), json::parse(request.body));
    EXPECT_EQ(json::parse(received.body)["transport"]["sdp"], sessionOffer());
}

TEST(LiveSessionSender, AnotherKeyIsRejectedByTheProvider) {
    RealtimeStandIn standIn;
    standIn.acceptKey(key);
    // A refusal by the provider is a normal response for the sender; the sentence appears once
    // LiveAPI::answer sees the status.
    auto response = runTask(senderFor(standIn.endpoint()).send(sessionRequest("sk-proj-someone-else")));
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(response.body, "") << "a refused reply's body is not read";
    EXPECT_EQ(answerFailure(response), "OpenAI rejected this API key.");
}

TEST(LiveSessionSender, CookiesAreNeitherKeptNorSent) {
    RealtimeStandIn standIn;
    standIn.reply(200, json{{"transport", {{"sdp", sessionAnswer()}}}}.dump(),
                  {{"Set-Cookie", "session=remembered; Path=/; Secure"}});
    // One sender serves both sends, since a cookie kept from the first reply could show up in the
    // second request only then.
    LiveSessionSender sender = senderFor(standIn.endpoint());
    runTask(sender.send(sessionRequest()));
    runTask(sender.send(sessionRequest()));
    ASSERT_EQ(standIn.received().size(), 2u);
    for (const auto& received : standIn.received()) EXPECT_FALSE(received.headers.contains("cookie"));
}

TEST(LiveSessionSender, ARedirectIsTheFinalReply) {
    RealtimeStandIn standIn;
    standIn.reply(302, "", {{"Location", standIn.url("/elsewhere")}});
    auto response = runTask(senderFor(standIn.endpoint()).send(sessionRequest()));
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(standIn.hits("/elsewhere"), 0);
    EXPECT_EQ(standIn.hits("/v1/live/sessions"), 1);
    EXPECT_EQ(answerFailure(response), "OpenAI could not start Live (HTTP 302).");
}

TEST(LiveSessionSender, AnOversizedReplyIsReadOnlyUpToOneByteTooMany) {
    RealtimeStandIn standIn;
    const std::string sdp = sessionAnswer();
    // Blanks after a JSON value are valid, so the text stays parsable even when cut, and the
    // refusal below comes from its size alone. Reading stops at 1048576 + 1 = 1048577 bytes: the
    // extra byte tells a body that is too long from one that just fits.
    standIn.reply(200, json{{"transport", {{"sdp", sdp}}}}.dump() + std::string(3 * 1048576, ' '));
    auto response = runTask(senderFor(standIn.endpoint()).send(sessionRequest()));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body.size(), 1048577u);
    EXPECT_EQ(answerFailure(response), "OpenAI returned an invalid WebRTC answer.");
}

TEST(LiveSessionSender, TransportFailuresGiveTheNetworkSentence) {
    // Cases that leave out the last members get the 30-second deadline and the trusted
    // certificate.
    struct Case {
        const char* what;
        std::function<void(RealtimeStandIn&)> misbehave;
        // Long for the cases only the wait for the next bytes may end.
        std::chrono::milliseconds deadline = std::chrono::seconds(30);
        RealtimeStandIn::Certificate certificate = RealtimeStandIn::Certificate::trusted;
    };
    const std::vector<Case> cases{
        {"a stalled reply (the one-second wait for bytes passes)", [](RealtimeStandIn& s) { s.stall(); }},
        {"a connection dropped before the reply", [](RealtimeStandIn& s) { s.dropConnection(); }},
        {"a connection dropped inside the body", [](RealtimeStandIn& s) { s.dropMidBody(); }},
        {"a body that never ends (the exchange's deadline passes)", [](RealtimeStandIn& s) { s.trickle(200); },
         std::chrono::milliseconds(2500)},
        {"a certificate of another authority", [](RealtimeStandIn&) {}, std::chrono::seconds(30),
         RealtimeStandIn::Certificate::stranger},
    };
    for (const auto& c : cases) {
        RealtimeStandIn standIn(c.certificate);
        c.misbehave(standIn);
        EXPECT_EQ(failureOf(senderFor(standIn.endpoint(), c.deadline), sessionRequest()), network) << c.what;
    }
    auto refused = "https://127.0.0.1:" + std::to_string(brenlo::testing::TestServer::refusedPort()) + "/";
    EXPECT_EQ(failureOf(senderFor(refused), sessionRequest()), network) << "nothing listening";
}

TEST(LiveSessionSender, TheSystemTrustStoreDoesNotKnowTheTestAuthority) {
    RealtimeStandIn standIn;
    auto request = sessionRequest();
    // A sender built without arguments is given no endpoint, so the address goes into the request
    // itself.
    request.url = standIn.endpoint();
    EXPECT_EQ(failureOf(LiveSessionSender(), request), network);
    EXPECT_EQ(standIn.received().size(), 0u);
}

TEST(LiveSessionSender, CancellingTheTaskIsNotANetworkFailure) {
    RealtimeStandIn standIn;
    standIn.stall();
    LiveSessionSender sender = senderFor(standIn.endpoint(), std::chrono::seconds(20));
    auto task = sender.send(sessionRequest());
    // Waiting for the request to arrive puts the cancellation in the middle of the exchange. It
    // must follow at once, because the stall would end as a network failure after the one-second
    // wait.
    ASSERT_TRUE(runUntil([&] { return standIn.received().size() == 1; }));
    task.cancel();
    try {
        // A LiveAPI::Failure is not caught here, so a cancellation reported as a network failure
        // fails the test.
        runTask(task, 5000);
        FAIL() << "the send ended normally";
    } catch (const TaskCancelled&) {
    }
}

}  // namespace
