#pragma once

// The document a tab's login flow is bound to: renewed on every provisional navigation of a
// personal tab, so a flow started on one page never fills the next. Owned by the tab.

#include <string>

#include "Brenlo/core/TabFeature.h"

namespace brenlo {

class Tab;

class LoginDocument : public TabFeature {
public:
    // The login document of `tab`; none when the login flow is not composed into its session.
    static LoginDocument* find(const Tab& tab);

    LoginDocument();

    const std::string& id() const { return id_; }
    // A new document started in the tab.
    void renew();

private:
    std::string id_;
};

}  // namespace brenlo
