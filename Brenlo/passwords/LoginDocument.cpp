/*
 * Gives a tab's login document a new UUID when it is made and again on every renew.
 */
#include "Brenlo/passwords/LoginDocument.h"

#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/UUID.h"

namespace brenlo {

LoginDocument* LoginDocument::find(const Tab& tab) { return tab.feature<LoginDocument>(); }

LoginDocument::LoginDocument() : id_(newUUID()) {}

void LoginDocument::renew() { id_ = newUUID(); }

}  // namespace brenlo
