#pragma once

// The password sheet of a window: the one place where the user fills, signs in, fills a code,
// saves or updates a login, picks among matching logins, turns auto-login on or off, and opens
// Lockwyn itself. A view over the window's LockwynController with no state of its own: it shows
// the header with the site, exactly one of the guidance, the chooser, the editor or the actions,
// the controller's message, and the bottom bar.

#include <string>
#include <vector>

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/passwordentry.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/spinner.h>
#include <gtkmm/switch.h>

#include "Brenlo/platform/Subscriptions.h"

namespace brenlo {

class LockwynController;

class LockwynSheet : public Gtk::Box {
public:
    static constexpr int width = 448;
    static constexpr int inset = 22;
    static constexpr int spacing = 16;
    static constexpr int rowHeight = 64;
    static constexpr int listHeight = 200;

    static constexpr const char* titleText = "Lockwyn";
    static constexpr const char* guidanceText =
        "Open a secure HTTPS login page in a personal tab. Wait for it to finish loading.";
    static constexpr const char* explanationText =
        "Approve access with your login password. Only the selected login or current code is shared with this page.";
    static constexpr const char* fillText = "Fill Password";
    static constexpr const char* signInText = "Sign In";
    static constexpr const char* codeText = "Fill 2FA Code";
    static constexpr const char* rememberText = "Auto-login on this page";
    static constexpr const char* rememberOnText =
        "Choose Sign In to remember this login page. The system will still ask before signing you in.";
    static constexpr const char* rememberOffText =
        "Sign In fills and submits a matching form. Verification codes are always separate.";
    static constexpr const char* saveLoginText = "Save or Update Login…";
    static constexpr const char* editorHeading = "Save a login on this computer";
    static constexpr const char* editorExplanation =
        "Enter the login here. Lockwyn keeps server records read-only. Manage verification code setup in Lockwyn.";
    static constexpr const char* usernameText = "Username or email";
    static constexpr const char* passwordText = "Password";
    static constexpr const char* backText = "Back";
    static constexpr const char* saveOnlyText = "Save Only";
    static constexpr const char* saveFillText = "Save & Fill";
    static constexpr const char* updateHeading = "Update this local password?";
    static constexpr const char* chooseHeading = "Choose a matching account";
    static constexpr const char* updateText = "Update";
    static constexpr const char* deviceText = "On this computer";
    static constexpr const char* syncedText = "Synced";
    static constexpr const char* openText = "Open Lockwyn";
    static constexpr const char* autoLoginText = "Auto-login";
    static constexpr const char* forgetSiteText = "Turn Off for This Site";
    static constexpr const char* forgetAllText = "Turn Off for All Sites";
    static constexpr const char* cancelText = "Cancel";
    static constexpr const char* doneText = "Done";
    static constexpr const char* keepPairText = "Keep the signed pair together.";
    static constexpr const char* installText = "Install the compatible signed Lockwyn app in ~/.local/opt or /opt.";
    static constexpr const char* openFailedText = "Couldn’t open the paired Lockwyn app.";

    explicit LockwynSheet(LockwynController& controller);
    ~LockwynSheet() override;

    // What the sheet shows as its content.
    enum class Content { guidance, chooser, editor, actions };
    Content content() const { return content_; }

private:
    void buildHeader();
    void buildActions();
    void buildEditor();
    void buildChooser();
    void buildBottom();
    void refresh();
    void refreshChoices();
    void refreshMenu();
    void openLockwyn();
    // Gives the keyboard focus to the first control of what the content shows.
    void focusContent();
    void switched();

    LockwynController& controller_;
    Subscriptions model_;
    Content content_ = Content::guidance;
    // The switch and the fields are being brought in line with the controller, not used.
    bool syncing_ = false;

    Gtk::Box header_{Gtk::Orientation::HORIZONTAL, 12};
    Gtk::Box mark_;
    Gtk::Image markIcon_;
    Gtk::Box titles_{Gtk::Orientation::VERTICAL, 2};
    Gtk::Label title_;
    Gtk::Label site_;
    Gtk::Spinner spinner_;

    Gtk::Label guidance_;

    Gtk::Box actions_{Gtk::Orientation::VERTICAL, 12};
    Gtk::Label explanation_;
    Gtk::Box actionRow_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Button fill_, signIn_, code_;
    Gtk::Box rememberRow_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Label rememberLabel_;
    Gtk::Switch remember_;
    Gtk::Label rememberCaption_;
    Gtk::Separator actionsDivider_;
    Gtk::Button saveLogin_;

    Gtk::Box editor_{Gtk::Orientation::VERTICAL, 10};
    Gtk::Label editorHeading_, editorExplanation_;
    Gtk::Entry username_;
    Gtk::PasswordEntry password_;
    Gtk::Box editorRow_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Button editorBack_, saveOnly_, saveFill_;

    Gtk::Box chooser_{Gtk::Orientation::VERTICAL, 10};
    Gtk::Label chooserHeading_;
    Gtk::ScrolledWindow list_;
    Gtk::Box rows_{Gtk::Orientation::VERTICAL, 8};
    Gtk::Button chooserBack_;

    Gtk::Label message_;
    Gtk::Separator divider_;
    Gtk::Box bottom_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Button open_;
    Gtk::MenuButton autoLogin_;
    Glib::RefPtr<Gio::Menu> menu_;
    Glib::RefPtr<Gio::SimpleActionGroup> menuActions_;
    Gtk::Button close_;
};

}  // namespace brenlo
