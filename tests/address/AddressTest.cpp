#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/address/Address.h"
#include "Brenlo/address/SearchEngine.h"

using brenlo::SearchEngine;
namespace Address = brenlo::Address;
namespace searchEngine = brenlo::searchEngine;

namespace {

struct Case {
    std::string text;
    std::optional<std::string> expected;
};

std::string ddg(const std::string& encodedQuery) { return "https://duckduckgo.com/?q=" + encodedQuery; }

}  // namespace

TEST(SearchEngine, RawValuesEndpointsAndOrder) {
    struct Row {
        SearchEngine engine;
        const char* raw;
        const char* endpoint;
    };
    const std::vector<Row> rows = {
        {SearchEngine::duckDuckGo, "DuckDuckGo", "https://duckduckgo.com/"},
        {SearchEngine::google, "Google", "https://www.google.com/search"},
        {SearchEngine::bing, "Bing", "https://www.bing.com/search"},
        {SearchEngine::brave, "Brave", "https://search.brave.com/search"},
        {SearchEngine::ecosia, "Ecosia", "https://www.ecosia.org/search"},
    };
    ASSERT_EQ(searchEngine::allCases.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(searchEngine::allCases[i], rows[i].engine) << "picker order";
        EXPECT_EQ(searchEngine::rawValue(rows[i].engine), rows[i].raw);
        EXPECT_EQ(searchEngine::fromRawValue(rows[i].raw), rows[i].engine);
        EXPECT_EQ(searchEngine::endpoint(rows[i].engine), rows[i].endpoint);
        EXPECT_TRUE(Address::webURL(searchEngine::endpoint(rows[i].engine)));
        EXPECT_EQ(Address::resolve("a+b", rows[i].engine), std::string(rows[i].endpoint) + "?q=a%2Bb");
    }
    for (const char* other : {"", "duckduckgo", "GOOGLE", "Yahoo", " Bing"})
        EXPECT_EQ(searchEngine::fromRawValue(other), std::nullopt) << other;
}

TEST(Address, WebURLAcceptsUsableWebAddressesAsWritten) {
    const std::vector<Case> cases = {
        {"https://example.com", "https://example.com"},
        {"http://example.com/path?q=1#top", "http://example.com/path?q=1#top"},
        {"HTTPS://EXAMPLE.COM/A", "HTTPS://EXAMPLE.COM/A"},
        {"HtTp://Example.com", "HtTp://Example.com"},
        {"https://example.com:65535/", "https://example.com:65535/"},
        {"https://example.com:1", "https://example.com:1"},
        {"http://example.com:", "http://example.com:"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
        {"http://[::1]:3000/x", "http://[::1]:3000/x"},
        {"https://bücher.de/ü", "https://bücher.de/ü"},
        {"https://example.com/a b", "https://example.com/a b"},
        {"https://example.com/%41", "https://example.com/%41"},
        {"https://intranet", "https://intranet"},
    };
    for (const auto& c : cases) EXPECT_EQ(Address::webURL(c.text), c.expected) << c.text;
}

TEST(Address, WebURLRefusesEverythingElse) {
    const std::vector<std::string> refused = {
        "",
        "example.com",
        "ftp://example.com",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "brenlo://playground",
        "about:blank",
        "https://",
        "https:///path",
        "http:example.com",
        "https://example.com:0",
        "https://example.com:65536",
        "https://example.com:99999999999",
        "https://example.com:80x",
        "https://user@example.com",
        "https://user:secret@example.com",
        "https://:secret@example.com",
        "https://@example.com",
        "https://exa mple.com",
        "https://example.com ",
        " https://example.com",
        "https://exa%20mple.com",
        "https://example.com\\evil",
        "https://[zz]/",
        "https://example.com/%zz",
        "https://example.com/\tx",
        "https://example.com/\r\nHost: evil",
        std::string("https://example.com/\0evil", 25),
        "https://exa<mple.com",
    };
    for (const auto& text : refused) EXPECT_EQ(Address::webURL(text), std::nullopt) << text;
}

TEST(Address, ResolveTurnsTypedTextIntoAnAddressOrASearch) {
    const std::vector<Case> cases = {
        // Nothing to open.
        {"", std::nullopt},
        {"   \t \n ", std::nullopt},
        // The playground, also with blanks around it.
        {"brenlo://playground", "brenlo://playground"},
        {"  brenlo://playground \n", "brenlo://playground"},
        {"brenlo://playground/x", std::nullopt},
        // Typed with a scheme: the web-address check decides, never a search.
        {"https://example.com/a?b=c", "https://example.com/a?b=c"},
        {"  HTTPS://EXAMPLE.COM/Path  ", "HTTPS://EXAMPLE.COM/Path"},
        {"ftp://example.com/file", std::nullopt},
        {"file:///etc/hosts", std::nullopt},
        {"https://user:pw@example.com", std::nullopt},
        {"https://example.com:0/", std::nullopt},
        // A sentence holding an address is a search.
        {"see https://example.com", ddg("see%20https://example.com")},
        {"what is http://x.org", ddg("what%20is%20http://x.org")},
        // Dotted hosts get https, keeping path, query and fragment.
        {"example.com", "https://example.com"},
        {"example.com/path?q=1#frag", "https://example.com/path?q=1#frag"},
        {"Example.COM", "https://Example.COM"},
        {"example.com:8443/x", "https://example.com:8443/x"},
        {"192.168.1.10", "https://192.168.1.10"},
        {"10.0.0.1:8080/admin", "https://10.0.0.1:8080/admin"},
        {"[2001:db8::1]", "https://[2001:db8::1]"},
        {"[2001:db8::1]:8080/x", "https://[2001:db8::1]:8080/x"},
        {"bücher.de", "https://bücher.de"},
        {"example.com/a b", "https://example.com/a b"},
        // The local machine gets http.
        {"localhost", "http://localhost"},
        {"localhost:3000/app", "http://localhost:3000/app"},
        {"localhost/app", "http://localhost/app"},
        {"127.0.0.1", "http://127.0.0.1"},
        {"127.0.0.1:8000/x?y", "http://127.0.0.1:8000/x?y"},
        {"[::1]", "http://[::1]"},
        {"[::1]:8080/", "http://[::1]:8080/"},
        // The local tests are exact and case-sensitive.
        {"LocalHost", ddg("LocalHost")},
        {"Localhost:3000", ddg("Localhost:3000")},
        {"localhost.example.com", "https://localhost.example.com"},
        // Searches.
        {"weather", ddg("weather")},
        {"how to cook rice", ddg("how%20to%20cook%20rice")},
        {"exa mple.com", ddg("exa%20mple.com")},
        {"example .com/path", ddg("example%20.com/path")},
        {"C++ templates", ddg("C%2B%2B%20templates")},
        {"1+1=2", ddg("1%2B1%3D2")},
        {"a&b #c 100%", ddg("a%26b%20%23c%20100%25")},
        {"grüße", ddg("gr%C3%BC%C3%9Fe")},
        {"  padded query  ", ddg("padded%20query")},
        {"example.com:99999", ddg("example.com:99999")},
        {"mailto:someone@example.com", ddg("mailto:someone@example.com")},
        // Credentials make the https candidate unusable: a search.
        {"user:secret@example.com", ddg("user:secret@example.com")},
        // Schemes that would run or read something instead of a page.
        {"javascript:alert(1)", std::nullopt},
        {"JavaScript:alert(document.cookie)", std::nullopt},
        {"javascript:void(0.1)", std::nullopt},
        {"about:blank", std::nullopt},
        {"ABOUT:config", std::nullopt},
        {"data:text/html,<script>x</script>", std::nullopt},
        {"file:/etc/passwd", std::nullopt},
        {"FILE:relative", std::nullopt},
        {"  about:blank", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Address::resolve(c.text, SearchEngine::duckDuckGo), c.expected) << "[" << c.text << "]";
}

TEST(Address, ResolveSearchesWithTheChosenEngine) {
    EXPECT_EQ(Address::resolve("rust book", SearchEngine::google), "https://www.google.com/search?q=rust%20book");
    EXPECT_EQ(Address::resolve("rust book", SearchEngine::bing), "https://www.bing.com/search?q=rust%20book");
    EXPECT_EQ(Address::resolve("rust book", SearchEngine::brave), "https://search.brave.com/search?q=rust%20book");
    EXPECT_EQ(Address::resolve("rust book", SearchEngine::ecosia), "https://www.ecosia.org/search?q=rust%20book");
    // Every search is itself an address the browser may open.
    for (auto engine : searchEngine::allCases)
        for (const char* text : {"a b", "x+y", "100%", "ü", "a\tb"}) {
            auto url = Address::resolve(text, engine);
            ASSERT_TRUE(url) << text;
            EXPECT_EQ(Address::webURL(*url), url) << *url;
        }
}

TEST(Address, ResolveNeverBreaksOnOddText) {
    std::string longHost(100000, 'a');
    longHost += ".com";
    EXPECT_EQ(Address::resolve(longHost, SearchEngine::duckDuckGo), "https://" + longHost);
    std::string longWords;
    for (int i = 0; i < 20000; ++i) longWords += "word ";
    EXPECT_TRUE(Address::resolve(longWords, SearchEngine::duckDuckGo));
    // Malformed UTF-8 and a NUL are searched for byte by byte, never cut short.
    EXPECT_EQ(Address::resolve("\xff\xfe", SearchEngine::duckDuckGo), ddg("%FF%FE"));
    EXPECT_EQ(Address::resolve(std::string("a\0b", 3), SearchEngine::duckDuckGo), ddg("a%00b"));
    EXPECT_EQ(Address::resolve(std::string("example.com/\0x", 14), SearchEngine::duckDuckGo), ddg("example.com/%00x"));
    // Whitespace beyond the blank counts: a no-break space inside the host makes a search.
    EXPECT_EQ(Address::resolve("exa\u00a0mple.com", SearchEngine::duckDuckGo), ddg("exa%C2%A0mple.com"));
    EXPECT_EQ(Address::resolve("\u3000example.com\u2028", SearchEngine::duckDuckGo), "https://example.com");
}

TEST(Address, SignInSiteIsTheHttpsOriginOfAPersonalPage) {
    struct Row {
        std::string text;
        bool agent;
        std::optional<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"https://example.com:8443/account/login?next=/home#form", false, "https://example.com:8443/"},
        {"HTTPS://Login.Example.COM/a", false, "HTTPS://Login.Example.COM/"},
        {"https://example.com", false, "https://example.com/"},
        {"https://example.com?x=1", false, "https://example.com/"},
        {"https://example.com#x", false, "https://example.com/"},
        {"https://[2001:db8::1]:444/x", false, "https://[2001:db8::1]:444/"},
        {"https://example.com/a", true, std::nullopt},
        {"http://example.com/a", false, std::nullopt},
        {"ftp://example.com/a", false, std::nullopt},
        {"https://user@example.com/", false, std::nullopt},
        {"not an address", false, std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(Address::signInSite(r.text, r.agent), r.expected) << r.text;
}

TEST(Address, TrimmingAndWhitespaceFollowUnicode) {
    EXPECT_EQ(Address::trimmed(" \t\n\r\u00a0\u2003x y\u3000\u2029\u0085"), "x y");
    EXPECT_EQ(Address::trimmed("\u00a0\u00a0"), "");
    EXPECT_EQ(Address::trimmed("\xffx\xff"), "\xffx\xff");
    EXPECT_TRUE(Address::containsWhitespace("a\u2009b"));
    EXPECT_TRUE(Address::containsWhitespace("a\nb"));
    EXPECT_FALSE(Address::containsWhitespace("a\u200bb")) << "a zero-width space is not white space";
    EXPECT_FALSE(Address::containsWhitespace("äbc\xff"));
}
