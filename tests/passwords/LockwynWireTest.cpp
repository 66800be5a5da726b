#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/passwords/LockwynWire.h"

using namespace brenlo;
using LockwynWire::Action;
using LockwynWire::Answer;
using LockwynWire::Choice;
using LockwynWire::Request;

namespace {

TEST(LockwynWire, OriginIsTheHttpsSchemeTheLowerCasedHostAndAPortOtherThan443) {
    struct Case {
        const char* address;
        std::optional<std::string> origin;
    };
    const Case cases[] = {
        {"HTTPS://Example.COM/Path/To?q=1&r=/x#frag", "https://example.com"},
        {"https://example.com", "https://example.com"},
        {"https://example.com:443/login", "https://example.com"},
        {"https://example.com:8443/login", "https://example.com:8443"},
        {"https://example.com:1", "https://example.com:1"},
        {"https://example.com:65535", "https://example.com:65535"},
        {"https://example.com:/login", "https://example.com"},
        {"http://example.com/", std::nullopt},
        {"ftp://example.com/", std::nullopt},
        {"example.com", std::nullopt},
        {"https://user@example.com/", std::nullopt},
        {"https://user:secret@example.com/", std::nullopt},
        {"https://:secret@example.com/", std::nullopt},
        {"https://example.com./", std::nullopt},
        {"https://ex%41mple.com/", std::nullopt},
        {"https://b\xC3\xBC"
         "cher.example/",
         std::nullopt},
        {"https:///path", std::nullopt},
        {"https://", std::nullopt},
        {"https://example.com:0/", std::nullopt},
        {"https://example.com:65536/", std::nullopt},
        {"https://[fe80::1%25eth0]/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(LockwynWire::origin(c.address), c.origin);
    }
}

TEST(LockwynWire, AValidSiteIsItsOwnOriginOfAtMost320Bytes) {
    // "https://" and a host of 312 bytes in labels a resolver would take.
    std::string host;
    for (int i = 0; i < 5; ++i) host += std::string(51, 'a') + ".";
    host += std::string(52, 'a');
    const std::string longest = "https://" + host;
    ASSERT_EQ(longest.size(), 320u);

    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"https://example.com", true},
        {"https://example.com:8443", true},
        {longest, true},
        {longest + "a", false},
        {"https://example.com/", false},
        {"https://example.com:443", false},
        {"https://Example.com", false},
        {"https://example.com:08443", false},
        {"https://ex%41mple.com", false},
        {"https://[::1]", false},
        {"http://example.com", false},
        {"https://example.com.", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(LockwynWire::validSite(c.text), c.valid);
    }
    // An IPv6 literal never yields a site of its own.
    auto literal = LockwynWire::origin("https://[::1]:8443/");
    EXPECT_FALSE(literal && LockwynWire::validSite(*literal));
}

TEST(LockwynWire, RequestsEncodeToExactBytes) {
    Request fill{Action::fill, "https://a.example", {}, {}, {}, {}, {}, {}, {}, {}, {}};
    Request picked = fill;
    picked.account = "login/1";
    Request save{Action::save, "https://b.example:8443", {}, "zoë 日本", "p\"w\\\n\x01/", {}, {}, {}, {}, {}, {}};
    Request update{Action::update, "https://b.example", "id-7", "ann", "new", {}, {}, {}, {}, {}, {}};
    Request keys{Action::liveKeys, "https://api.example", {}, {}, {}, true, {}, {}, {}, {}, {}};
    Request live{Action::liveSession, "https://api.example", "k", {}, {}, false, "v=0\r\n", "auto", true, false, true};
    struct Case {
        const char* name;
        Request request;
        std::string bytes;
    };
    const Case cases[] = {
        {"self-test", Request{}, R"({"action":"check","site":""})"},
        {"fill without account", fill, R"({"action":"fill","site":"https:\/\/a.example"})"},
        {"fill with account", picked, R"({"account":"login\/1","action":"fill","site":"https:\/\/a.example"})"},
        {"save", save,
         "{\"action\":\"save\",\"password\":\"p\\\"w\\\\\\n\\u0001\\/\",\"site\":\"https:\\/\\/b.example:8443\","
         "\"username\":\"zoë 日本\"}"},
        {"update", update,
         R"({"account":"id-7","action":"update","password":"new","site":"https:\/\/b.example","username":"ann"})"},
        {"live keys", keys, R"({"action":"liveKeys","deviceKeys":true,"site":"https:\/\/api.example"})"},
        {"live session", live,
         R"({"account":"k","action":"liveSession","control":true,"deviceKeys":false,"fast":false,"offer":"v=0\r\n","priority":true,"site":"https:\/\/api.example","timing":"auto"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.request.encoded(), std::optional<std::string>(c.bytes));
        EXPECT_EQ(Request::decode(c.bytes), std::optional<Request>(c.request)) << "requests are also decodable";
    }
}

TEST(LockwynWire, TextThatIsNotUtf8IsRefusedRatherThanReplaced) {
    for (const char* typed : {"pass\xFFword", "\xC0\xAF", "\xED\xA0\x80"}) {
        Request save{Action::save, "https://a.example", {}, "ann", typed, {}, {}, {}, {}, {}, {}};
        EXPECT_EQ(save.encoded(), std::nullopt) << typed;
    }
    Answer answer;
    answer.password = "\xFF";
    EXPECT_EQ(answer.encoded(), std::nullopt);
}

TEST(LockwynWire, RequestsDecodeOnlyWithAKnownActionAndASite) {
    for (const char* text : {R"({"action":"open","site":""})", R"({"action":"check"})", R"({"site":""})",
                             R"({"action":"fill","site":"x","fast":"yes"})", R"(["check",""])"}) {
        EXPECT_EQ(Request::decode(text), std::nullopt) << text;
    }
}

TEST(LockwynWire, AnswersDecodeStrictly) {
    Answer full;
    full.choices = std::vector<Choice>{{"a/1", "ann", "Work", true}, {"b", "bob", "", false}};
    full.account = "a/1";
    full.username = "ann";
    full.password = "pw";
    full.code = "123456";
    full.expires = LockwynWire::referenceDate + std::chrono::duration<double>(1.5);
    full.error = "Locked.";
    full.ready = true;
    full.liveAnswer = "v=0";
    Answer atReference;
    atReference.expires = LockwynWire::referenceDate;
    Answer ready;
    ready.ready = true;

    struct Case {
        const char* json;
        std::optional<Answer> answer;
    };
    const Case cases[] = {
        {"{}", Answer{}},
        {R"({"choices":null,"account":null,"username":null,"password":null,"code":null,"expires":null,"error":null,"ready":null,"liveAnswer":null})",
         Answer{}},
        {R"({"ready":true,"unknown":{"x":[1,2]},"other":"y"})", ready},
        {R"({"expires":0})", atReference},
        {R"({"choices":[{"id":"a\/1","username":"ann","title":"Work","device":true,"extra":1},{"id":"b","username":"bob","title":"","device":false}],"account":"a/1","username":"ann","password":"pw","code":"123456","expires":1.5,"error":"Locked.","ready":true,"liveAnswer":"v=0"})",
         full},
        {R"({"choices":[{"id":"a","username":"ann","title":"Work"}]})", std::nullopt},
        {R"({"choices":[{"id":"a","username":"ann","title":"Work","device":null}]})", std::nullopt},
        {R"({"choices":[{"id":1,"username":"ann","title":"Work","device":true}]})", std::nullopt},
        {R"({"choices":{}})", std::nullopt},
        {R"({"ready":"true"})", std::nullopt},
        {R"({"expires":"0"})", std::nullopt},
        {R"({"error":["no"]})", std::nullopt},
        {R"({"liveAnswer":5})", std::nullopt},
        {R"([{"ready":true}])", std::nullopt},
        {"null", std::nullopt},
        {"{", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(Answer::decode(c.json), c.answer);
    }

    auto written = full.encoded();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->find("a/1"), std::string::npos) << "every \"/\" is escaped: " << *written;
    EXPECT_EQ(Answer::decode(*written), std::optional<Answer>(full));
}

}  // namespace

// An answer nested deeper than any record of ours is refused like any other malformed answer,
// never walked by the parser until the stack runs out.
TEST(LockwynWire, AnAnswerNestedTooDeepIsRefused) {
    std::string deep = R"({"ready":true,"unknown":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
    EXPECT_EQ(Answer::decode(deep), std::nullopt);
    std::string request = R"({"action":"check","site":"","x":)" + std::string(200000, '{');
    EXPECT_EQ(Request::decode(request), std::nullopt);
}
