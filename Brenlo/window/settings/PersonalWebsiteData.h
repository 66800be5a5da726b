#pragma once

// The website data of a network session through its WebKit data manager: by default the
// personal session's, which every personal tab uses (agent tabs keep theirs elsewhere).

#include <webkit/webkit.h>

#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/window/settings/WebsiteDataRecords.h"

namespace brenlo {

class PersonalWebsiteData : public WebsiteDataRecords {
public:
    explicit PersonalWebsiteData(WebKitNetworkSession* session = nullptr);

    Task<std::vector<Record>> fetch() override;
    Task<void> remove(std::vector<Record> records) override;

private:
    GObjectPtr<WebKitNetworkSession> session_;
};

}  // namespace brenlo
