#pragma once

// The one owner of what a page's user content carries: user scripts, the named script worlds
// they run in and the message handlers pages post to (window.webkit.messageHandlers.NAME), with
// or without a reply. Every feature that puts a script into pages or listens to one registers
// here, never on the content manager itself, so one place knows every name and world in use and
// takes them all away again with the page.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <webkit/webkit.h>

#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class PageScripts {
public:
    enum class When { documentStart, documentEnd };
    enum class Frames { mainFrame, allFrames };

    // The answer to a message that expects one: a JSON value, or an error message for the page.
    class Reply {
    public:
        explicit Reply(WebKitScriptMessageReply* reply);
        // The answer to a call of the page bridge, sent back to the web process.
        explicit Reply(WebKitUserMessage* message);
        // An answer that goes to `respond` (true and JSON, or false and an error message), once.
        using Respond = std::function<void(bool ok, const std::string& text)>;
        explicit Reply(Respond respond);
        ~Reply();
        Reply(const Reply&) = delete;
        Reply& operator=(const Reply&) = delete;
        // Sends `json` (a JSON text) back; an unparsable text answers null.
        void value(const std::string& json);
        void error(const std::string& message);

    private:
        // A boxed reference, not a GObject. Going without an answer answers undefined.
        WebKitScriptMessageReply* reply_ = nullptr;
        // Going without an answer fails the call in the web process.
        GObjectPtr<WebKitUserMessage> message_;
        Respond respond_;
    };

    // Where a call of the page bridge came from, as the bridge read it in the web process: the
    // main frame's address and its document's origin ("null" when opaque).
    struct Sender {
        std::string uri;
        std::string origin;
    };
    // Hears one bridge call; `reply` is none for a call that expects no answer.
    using BridgeHandler =
        std::function<void(const std::string& json, const Sender& sender, std::shared_ptr<Reply> reply)>;

    // Hears one message; `json` is the posted value as JSON text ("null" for undefined).
    using Handler = std::function<void(const std::string& json)>;
    using ReplyHandler = std::function<void(const std::string& json, std::shared_ptr<Reply> reply)>;

    explicit PageScripts(WebKitUserContentManager* content);
    ~PageScripts();
    PageScripts(const PageScripts&) = delete;
    PageScripts& operator=(const PageScripts&) = delete;

    // The name of one of the browser's isolated worlds: the application id, a dot and `suffix`.
    static std::string world(const std::string& suffix);

    // Runs `source` in every matching document, in `world` (empty: the page's own world).
    void addScript(const std::string& source, const std::string& world, When when, Frames frames);
    // Listens to messages posted to `name` from `world` (empty: the page's own world).
    void addHandler(const std::string& name, const std::string& world, Handler handler);
    void addReplyHandler(const std::string& name, const std::string& world, ReplyHandler handler);

    // Listens to calls of the page bridge named `name` from `world` (empty: the page's own
    // world). The bridge exists only in main frames of pages in personal web processes
    // (WebsiteDataStore::personalContext), so frames inside a page cannot reach it.
    void addBridgeHandler(const std::string& name, const std::string& world, BridgeHandler handler);
    // Hands a message of the page's web process to its bridge handler; true when it was one of
    // the bridge's (answered, now or later, or dropped as malformed).
    bool receive(WebKitUserMessage* message);

    // Lets the browser run functions of its own in `world` on demand (callString); pages never
    // see that world.
    void addWorld(const std::string& world);
    // Runs `body` as the body of an async function in the main frame of `view`, in `world` (one
    // added with addWorld), its named parameters holding `arguments`. Answers the string the
    // function gave; none for any other answer, a throw, a rejected promise or a world not added.
    Task<std::optional<std::string>> callString(GObjectPtr<WebKitWebView> view, std::string body,
                                                std::map<std::string, std::string> arguments,
                                                const std::string& world) const;

    // What a JSON call came back with: the answer as JSON text (none for undefined or when the
    // call failed), the call's own error, or that the deadline passed first.
    struct Answer {
        std::optional<std::string> json;
        std::optional<std::string> error;
        bool timedOut = false;
    };
    // Runs `body` like callString with one string parameter `name` holding `argument`, and gives
    // up once `timeout` has passed (zero: never).
    Task<Answer> callJSON(GObjectPtr<WebKitWebView> view, std::string body, std::string name, std::string argument,
                          const std::string& world, std::chrono::milliseconds timeout) const;
    // The same with any number of named string parameters.
    Task<Answer> callJSON(GObjectPtr<WebKitWebView> view, std::string body,
                          std::map<std::string, std::string> arguments, const std::string& world,
                          std::chrono::milliseconds timeout) const;

    WebKitUserContentManager* content() const { return content_.get(); }

private:
    struct Registration;
    static void onMessage(WebKitUserContentManager*, JSCValue*, gpointer);
    static gboolean onReplyMessage(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
    static Task<std::optional<std::string>> run(GObjectPtr<WebKitWebView> view, std::string body,
                                                std::map<std::string, std::string> arguments, std::string world,
                                                bool allowed);
    static Task<Answer> runJSON(GObjectPtr<WebKitWebView> view, std::string body,
                                std::map<std::string, std::string> arguments, std::string world, bool allowed,
                                std::chrono::milliseconds timeout);

    GObjectPtr<WebKitUserContentManager> content_;
    std::vector<std::unique_ptr<Registration>> registrations_;
    std::map<std::pair<std::string, std::string>, BridgeHandler> bridged_;
    std::set<std::string> worlds_;
};

}  // namespace brenlo
