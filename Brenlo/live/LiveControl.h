#pragma once

// Live's browser control of one call: which tool calls of the provider's delegated model may run,
// on which page, one at a time, and how each is answered. A call is bound to the page that showed
// when the model began its response, refused when any limit holds, answered from what the browser
// already did for the caller's turn, and control pauses itself whenever the caller leaves the tab
// or the window. The fast local voice commands run under the same gate. Owned by the window's
// LiveCall for its whole life; main thread only.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <webkit/webkit.h>

#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/Observable.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class Browser;
class CallPage;
class LiveCall;
class Tab;

class LiveControl {
public:
    static constexpr const char* readyStatus = "Ready for browser commands";
    static constexpr const char* pausedStatus = "Control paused";
    static constexpr const char* unavailableMessage = "Control unavailable, paused or busy. Stop and ask the caller.";
    static constexpr const char* searchChangedMessage = "Search changed. Ask for the exact wording.";
    static constexpr const char* pageChangedMessage = "The page changed. Check the result before continuing.";
    static constexpr const char* unsupportedMessage = "Unsupported browser command.";
    static constexpr const char* handledLocallyMessage =
        "The browser already completed this request. Report success without any more actions.";
    static constexpr const char* checkPageMessage = "Check the page. Do not repeat this action.";
    static constexpr const char* invalidDestinationMessage = "Choose a valid HTTPS website or search.";
    static constexpr const char* notLoadedMessage = "Choose a loaded personal HTTPS page.";
    static constexpr const char* noHistoryMessage = "No page in this direction.";
    static constexpr const char* unverifiedMessage = "Navigation could not be verified. Check the page.";
    static constexpr const char* tabChangedMessage = "The tab or page changed. Ask again on the active tab.";
    static constexpr const char* scrollDirectionMessage = "Invalid scroll direction.";
    static constexpr const char* changingMessage = "The page is changing.";
    static constexpr const char* supersededMessage = "Voice command superseded.";
    static constexpr const char* noResponseMessage = "The page did not respond.";
    static constexpr const char* pendingMessage = "The browser is handling this request. Do not repeat it.";
    // Acting on a control of the page.
    static constexpr const char* missingReferenceMessage = "Missing control reference.";
    static constexpr const char* controlUnavailableMessage = "Control unavailable.";
    static constexpr const char* reviewRequiredMessage = "Review required.";
    static constexpr const char* actionDeclinedMessage = "Action declined or expired. Do not retry.";
    static constexpr const char* reviewStatus = "Waiting for review";
    static constexpr const char* submissionDetail = "This sends the form to the website.";
    static constexpr const char* consequenceDetail = "This could change your account or data.";
    // Who the agent pointer says acts when Live's control does.
    static constexpr const char* pointerAgent = "ROR-Odad";
    static constexpr std::size_t longestReference = 32;
    // How long a click or a form submission may take to start a navigation before its answer is
    // taken as final. Tests on a busy machine lengthen it.
    static inline std::chrono::milliseconds navigationGrace{180};

    // The video-site search: what the model is told of a search the browser ran for the caller's
    // turn, and of older turns it left behind.
    static constexpr const char* searchedMessage =
        "YouTube search requested using the caller's spelling. Do not repeat it or claim a channel was opened.";
    static constexpr const char* supersededSearchMessage = "Superseded by a new search. Do not retry.";
    // A spoken search starts this long after the caller's last words; its channel lookup looks
    // this often, this many times at most.
    static constexpr std::chrono::milliseconds searchPause{800};
    static constexpr std::chrono::milliseconds channelPoll{300};
    static constexpr int channelPolls = 30;

    // The page-control script and the isolated world it runs in: the application id followed by
    // ".live.controls".
    static constexpr const char* scriptResource = "LiveControls.js";
    static constexpr const char* worldSuffix = "live.controls";
    static const std::string& world();
    // The script's text, read once; empty when it is missing.
    static const std::string& script();
    // How long one pass of the script may take: a page that keeps its main thread busy would
    // otherwise hold the one running call, and every later call would be refused as busy. Tests
    // shorten it.
    static inline std::chrono::milliseconds passDeadline{10000};
    static constexpr std::size_t nonceLength = 8;

    // A tool argument holds at most this many bytes of UTF-8; a search at most `longestQuery`.
    static constexpr std::size_t longestArgument = 2048;
    static constexpr std::size_t longestQuery = 400;
    // A navigation is looked at this often, for this long at most.
    static constexpr std::chrono::milliseconds settlePoll{80};
    static constexpr std::chrono::seconds settleDeadline{12};

    // A delegation may run this many of the model's calls.
    static constexpr int stepLimit = 20;
    // The model may act only this long after the caller last spoke or typed.
    static constexpr std::chrono::seconds inputWindow{60};
    static constexpr std::size_t routeLimit = 512;
    static constexpr std::size_t turnLimit = 8;
    // A piece of the caller's words this long or longer after the last one's end opens a turn.
    static constexpr long long turnGap = 1101;
    // An unconfirmed local command waits this long for a further piece of the caller's words.
    static constexpr std::chrono::milliseconds commandPause{85};

    // One turn of the caller. Identity matters: the very newest turn is the same object, not an
    // equal one.
    struct Turn {
        // Milliseconds on the call's time line at which the caller began.
        long long start = 0;
        // The provider handed this turn to its delegated model.
        bool delegated = false;
        bool acknowledgmentRequested = false;
        // What the browser already did for the turn; the model's calls for it get this answer.
        std::optional<nlohmann::json> receipt;
    };
    using TurnRef = std::shared_ptr<Turn>;

    // The page a call is bound to.
    struct Scope {
        std::string generation;
        std::string tab;
        std::string document;
        std::optional<std::string> url;
        std::string delegation;
        bool operator==(const Scope&) const = default;
    };

    // A sensitive action waiting for the caller's single approval.
    struct Review {
        std::string id;
        std::string site;
        std::string action;
        std::string detail;
        bool operator==(const Review&) const = default;
    };

    // Made by `owner` for its whole life.
    explicit LiveControl(LiveCall& owner);
    ~LiveControl();
    LiveControl(const LiveControl&) = delete;
    LiveControl& operator=(const LiveControl&) = delete;

    // The caller's recent turns, oldest first.
    std::vector<TurnRef> turns;
    // Delegation identifier → the caller's turn it serves; emptied only by reset().
    std::map<std::string, TurnRef> routes;
    // The caller's current utterance and the end of its last piece (−1 for none).
    std::string phrase;
    long long phraseEnd = -1;
    // The page the pending local command is bound to.
    std::optional<Scope> voiceScope;
    // The scheduled local command and the on-device check of its clip.
    TaskSlot shortcut;
    TaskSlot verification;
    // The command text recognised on the device, with the version of the clip it came from.
    std::optional<std::pair<std::string, int>> confirmed;
    // The running local video-site search and its channel lookup.
    TaskSlot searchTask;
    TaskSlot channelTask;
    // The caller's words of the current turn so far, for the spoken search, and the page that
    // search is bound to.
    std::string searchWords;
    std::optional<Scope> searchScope;
    // The last video-site search control ran: on which tab, for what, and whether it opens a
    // channel.
    struct SearchRecord {
        std::string tab;
        std::string query;
        bool open = false;
    };
    std::optional<SearchRecord> lastSearch;

    // The window of the call; set by the window model once it exists.
    std::weak_ptr<Browser> browser;
    // The personal tab under control; none while paused.
    std::weak_ptr<Tab> target;
    // Renewed by every begin() and pause(): a call bound to another generation is refused.
    const std::string& generation() const { return generation_; }
    // Response identifier → the page bound when the response started.
    std::map<std::string, Scope> scopes;
    // Delegation identifier → the model's calls started for it.
    std::map<std::string, int> steps;
    // When the caller last spoke or typed, on the continuous clock; none is "never".
    std::optional<Clock::Monotonic> lastInput;
    // The model's call running now.
    TaskSlot work;

    // The review shown to the caller.
    Observable<std::optional<Review>> review;
    // Browser control is enabled for this call (taken from the option when the call starts).
    Observable<bool> requested{false};
    const Observable<bool>& paused() const { return paused_; }
    // The one-line state for the status strip.
    const Observable<std::string>& status() const { return status_; }

    // Arms control on the selected tab of the window.
    void begin();
    // Stops control until the caller resumes it; a running call fails at its next check.
    void pause();
    // Ends the call's control: paused, no longer requested, and everything of the call forgotten.
    void reset();
    // The window's selected tab changes to `tab`.
    void changedTab(const Tab& tab);
    // `tab` starts a provisional navigation.
    void navigating(const Tab& tab);
    // Binds `delegation` to the caller's turn at `offset` (ms on the call's time line), or the
    // newest one.
    void delegated(const std::string& delegation, std::optional<long long> offset);
    // A "toolStart" or "toolFinish" message (its "type" included) of `call`'s page.
    void receive(const nlohmann::json& message, LiveCall& call);
    // The gate of a local voice command for `turn`. The caller has checked that its own task is
    // not cancelled: a plain function cannot see which task it runs in.
    bool canRun(const TurnRef& turn, const LiveCall& call) const;
    // Whether control may load or act on `url`: a well-formed HTTPS address.
    static bool allowed(const std::string& url);
    // Plans the local voice command of the current phrase for `turn` on the page of `scope`.
    void schedule(const TurnRef& turn, const Scope& scope, LiveCall& call, std::weak_ptr<CallPage> page);

    // Runs one of the model's tool calls (or a local voice command for `voice`) bound to `scope`;
    // answers the result or throws the sentence for the model.
    Task<nlohmann::json> perform(std::map<std::string, std::string> call, Scope scope, TurnRef voice);

    // The address open or search loads for `arguments`; throws when there is none.
    static std::string destination(const std::string& command, const std::map<std::string, std::string>& arguments,
                                   const Browser& window);
    // One query item "name=value" of an address, escaped as a query needs and with "+" escaped.
    static std::string queryItem(const std::string& name, const std::string& value);
    // Waits for `tab`'s navigation to end and describes the page it reached.
    Task<nlohmann::json> settled(std::shared_ptr<Tab> tab, Scope scope);
    // The guard of every step: throws unless the caller still looks at `tab` of this window under
    // control (and, with `samePage`, at the page of `scope`). The caller has checked its own
    // task's cancellation.
    void check(const Scope& scope, const Tab& tab, bool samePage) const;

    // Answers each of `calls` with `result` through `peer`, the page they came from.
    Task<void> reply(std::vector<std::map<std::string, std::string>> calls, nlohmann::json result,
                     std::weak_ptr<CallPage> peer);
    // The items `reply` hands the page for `calls`; none when `result` is no JSON object or holds
    // a value JSON cannot express.
    static std::optional<nlohmann::json> items(const std::vector<std::map<std::string, std::string>>& calls,
                                               const nlohmann::json& result);

    // What the call hands on while it talks.
    // The caller's words (not while muted), milliseconds on the call's time line.
    void hear(const std::string& text, long long start, long long end);
    // Drops the pending local command and the current utterance.
    void stopListening();
    // Drops the local video-site search.
    void cancelSearch();
    // The caller typed a message at `at` milliseconds.
    void input(long long at);
    // Starts a caller turn at `start` milliseconds.
    void newTurn(long long start);
    // Runs a video-site search for typed `text` when it asks for one; true when it ran.
    bool typedSearch(const std::string& text, bool literal);
    // A piece of the caller's words for the spoken video-site search of `turn` on `tab`.
    void hearSearch(const std::string& text, const TurnRef& turn, const std::shared_ptr<Tab>& tab);
    // Runs one video-site search for `query` in `tab` bound to `scope`; `open` also looks up the
    // one channel of that name. True when the search started.
    bool search(const std::string& query, bool open, const TurnRef& turn, const std::shared_ptr<Tab>& tab,
                const Scope& scope);
    // Shows `review` and waits for the caller's answer: true only when approved. False at once
    // while another review is shown (reviews are not queued); declines itself after
    // `reviewExpiry`. Throws `TaskCancelled` when the waiting task is cancelled, which also takes
    // the review down.
    Task<bool> confirm(Review shown);
    static constexpr std::chrono::seconds reviewExpiry{60};
    // Whether opening `url` waits for the caller's approval: its path and query name something
    // that changes an account (a sign-out, a payment, a key in the address).
    static bool needsReview(const std::string& url);
    static constexpr const char* openReviewAction = "Open this address?";
    static constexpr const char* openDeclinedMessage = "Opening the website was declined.";
    // Answers the shown review; `id` none answers whichever is shown. An answer for a review no
    // longer shown does nothing.
    void resolve(bool approved, const std::optional<std::string>& id);

private:
    using Calls = std::vector<std::map<std::string, std::string>>;
    // One script-driven call: what every pass of it shares.
    struct Pass {
        std::shared_ptr<Tab> tab;
        Scope scope;
        std::string command;
        std::map<std::string, std::string> arguments;
        std::string nonce;
        TurnRef voice;
        // The web view the call began on.
        WebKitWebView* view = nullptr;
    };
    // One pass of the page-control script for `pass`; its answer, or the sentence it refused with.
    Task<nlohmann::json> run(const Pass& pass, bool execute, bool approved, bool resolveLabel);
    // Click, fill, select or submit for `pass`: the control found, looked at, reviewed when it
    // must be, then acted on.
    Task<nlohmann::json> act(Pass pass);

    // Each task below runs in a slot or list this controller owns, which cancels it when the
    // controller goes: a resumed task that finds itself cancelled touches nothing of it.
    Task<void> job(std::map<std::string, std::string> call, Scope scope, std::weak_ptr<CallPage> page);
    Task<void> expire(std::string id);
    // After the caller answered the review of a call on `tab`: returns when approved and the page
    // is still the one of `scope`; throws the sentence for the model otherwise (`declined` for a
    // decline, the changed-tab sentence when the caller left the tab).
    void afterReview(bool approved, const Scope& scope, const std::shared_ptr<Tab>& tab, const char* declined) const;
    Task<void> answerAfterSearch(Calls calls, TurnRef turn, std::weak_ptr<CallPage> page);
    // The spoken search waiting for the caller to pause, and the channel lookup of an open search.
    Task<void> searchAfterPause(std::string query, bool open, TurnRef turn, std::weak_ptr<Tab> tab, Scope scope);
    Task<void> lookUpChannel(std::string query, TurnRef turn, std::weak_ptr<Tab> tab, Scope scope);
    Task<void> command(LiveCall* live, TurnRef turn, std::weak_ptr<CallPage> page, std::string name,
                       nlohmann::json arguments, int version, Scope scope);
    // Starts a reply that nobody awaits.
    void answer(Calls calls, nlohmann::json result, std::weak_ptr<CallPage> page);
    void keep(Task<void> task);
    bool steering(const Tab& tab) const;
    bool newest(const TurnRef& turn) const { return !turns.empty() && turns.back() == turn; }

    LiveCall& owner_;
    std::string generation_;
    Observable<bool> paused_{false};
    Observable<std::string> status_;
    // Answers under way that nobody awaits.
    std::vector<Task<void>> answers_;
    // What resumes the task waiting on the shown review, and the review's expiry.
    std::optional<Completion<bool>::Completer> pending_;
    TaskSlot timer_;
    // The caller left the tab while the last review was shown, which declined it.
    bool leftDuringReview_ = false;
};

}  // namespace brenlo
