// What a web page posts through the badge bridge: its badge, its approval requests and, for the
// web workspace, its feed. The first byte picks the handler, the rest is the message's text,
// parsed as the bridge parses it. Whatever arrives, the tab's badge, count and requests stay
// within their rules, and every request that asks for an answer gets at most one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/core/WebsiteBadges.h"
#include "Brenlo/core/WebsiteDecision.h"
#include "Brenlo/platform/Defaults.h"
#include "agentwire/BoundedJSON.h"

using namespace brenlo;

namespace {

constexpr const char* workspace = "https://workspace.example";
constexpr const char* site = "https://site.example";

BrowserSession* session = nullptr;
std::shared_ptr<Browser> browser;
std::shared_ptr<Tab> tab;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char name[] = "/tmp/brenlo-bridge-fuzz-XXXXXX";
    if (!::mkdtemp(name)) return 1;
    std::string root = name;
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        ::setenv(variable, root.c_str(), 1);
    static Defaults defaults(root + "/defaults.json");
    static BrowserSession made(defaults);
    session = &made;
    session->showWebsiteBadges = true;
    session->workspaceOrigin = workspace;
    browser = Browser::create(*session);
    session->attach(*browser, std::nullopt);
    tab = browser->newTab(std::nullopt, TabKind::personal, Select::yes);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    int handler = data[0] % 3;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto body = BoundedJSON::parseOrDiscard(text);
    if (body.is_discarded()) return 0;

    tab->badgeOrigin = std::string(handler == 2 ? workspace : site);
    auto answers = std::make_shared<int>(0);
    switch (handler) {
        case 0: WebsiteBadges::badge(*tab, body); break;
        case 1: {
            auto reply = std::make_shared<PageScripts::Reply>([answers](bool, const std::string&) { ++*answers; });
            WebsiteBadges::decision(*tab, body, reply);
            break;
        }
        case 2: WebsiteBadges::updateWorkspace(*tab, body); break;
    }
    int badge = tab->badgeValue.get();
    int count = tab->workspaceCount.get();
    const auto& decisions = tab->decisions.get();
    if (badge < -1 || badge > WebsiteBadges::badgeLimit || count < 0 || count > WebsiteBadges::badgeLimit ||
        decisions.size() > 2 * WebsiteBadges::decisionLimit || *answers > 1)
        std::abort();
    for (const auto& decision : decisions)
        if (!WebsiteDecision::safeLabel(decision->title, WebsiteDecision::titleLimit) ||
            !WebsiteDecision::safeLabel(decision->siteID, WebsiteDecision::idLimit))
            std::abort();
    return 0;
}
