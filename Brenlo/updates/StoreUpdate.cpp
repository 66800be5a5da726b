#include "Brenlo/updates/StoreUpdate.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "Brenlo/platform/JsonFields.h"
#include "agentwire/BoundedJSON.h"

namespace brenlo {

namespace {

using json = nlohmann::json;
using Failure = StoreUpdate::Failure;

// ---- the version rule and small text rules ------------------------------------------------------

// A decimal integer the way the service's versions and ids are read: an optional sign, then
// digits only, within 64 bits.
std::optional<std::int64_t> readInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto largest = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (magnitude > largest + (negative ? 1 : 0)) return std::nullopt;
    if (!negative) return std::int64_t(magnitude);
    return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
}

bool lowerHexDigest(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The id N of `address` when it is exactly `prefix` followed by N in plain decimal, N at least 1.
// (Any other spelling of the query, another host or an extra query item differs from that text.)
std::optional<std::int64_t> numberedAddress(const std::string& address, const std::string& prefix) {
    if (address.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    auto id = readInteger(std::string_view(address).substr(prefix.size()));
    if (!id || *id < 1 || address != prefix + std::to_string(*id)) return std::nullopt;
    return id;
}

// ---- decoding: a required key that is absent, null or of another type fails the record ----------

struct Undecodable {};

class Fields {
public:
    explicit Fields(const json& value) : value_(value) {
        if (!value_.is_object()) throw Undecodable();
    }

    // The value under `key`, or nullptr when the key is absent or null.
    const json* find(const char* key) const {
        auto it = value_.find(key);
        return it == value_.end() || it->is_null() ? nullptr : &*it;
    }
    const json& required(const char* key) const {
        const json* found = find(key);
        if (!found) throw Undecodable();
        return *found;
    }
    std::string string(const char* key) const { return get<std::string>(key); }
    std::optional<std::string> optionalString(const char* key) const {
        std::optional<std::string> text;
        if (!JsonFields::strict(value_, key, text)) throw Undecodable();
        return text;
    }
    bool boolean(const char* key) const { return get<bool>(key); }
    // JSON integers only: 1.0 or 1e3 is not a size.
    std::int64_t integer(const char* key) const { return get<std::int64_t>(key); }

private:
    template <typename T>
    T get(const char* key) const {
        T out{};
        if (!JsonFields::required(value_, key, out)) throw Undecodable();
        return out;
    }

    const json& value_;
};

StoreUpdate::Patch decodePatch(const json& value) {
    Fields fields(value);
    StoreUpdate::Patch patch;
    patch.algorithm = fields.string("algorithm");
    patch.formatVersion = fields.integer("format_version");
    patch.sourceVersion = fields.string("source_version");
    patch.targetVersion = fields.string("target_version");
    patch.sourceSha256 = fields.string("source_sha256");
    patch.targetSha256 = fields.string("target_sha256");
    patch.sha256 = fields.string("sha256");
    patch.size = fields.integer("size");
    patch.downloadURL = fields.string("download_url");
    patch.platform = fields.optionalString("platform");
    patch.target = fields.optionalString("target");
    patch.appSlug = fields.optionalString("app_slug");
    return patch;
}

StoreUpdate decodeRelease(const json& value) {
    Fields fields(value);
    StoreUpdate release;
    release.version = fields.string("version");
    release.target = fields.string("target");
    release.releaseNotes = fields.string("release_notes");
    release.filename = fields.string("filename");
    release.size = fields.integer("size");
    release.sha256 = fields.string("sha256");
    release.downloadURL = fields.string("download_url");
    release.sha256URL = fields.string("sha256_url");
    // A patch inside the release must be well formed, though only the top-level offer is used.
    if (const json* patch = fields.find("patch")) release.patch = decodePatch(*patch);
    return release;
}

struct Feed {
    std::string status;
    std::string appSlug;
    std::string target;
    std::string currentVersion;
    bool updateAvailable = false;
    std::optional<StoreUpdate> latest;
};

Feed decodeFeed(const json& value) {
    Fields fields(value);
    Feed feed;
    feed.status = fields.string("status");
    feed.appSlug = Fields(fields.required("app")).string("slug");
    feed.target = fields.string("target");
    feed.currentVersion = fields.string("current_version");
    feed.updateAvailable = fields.boolean("update_available");
    if (const json* latest = fields.find("latest")) feed.latest = decodeRelease(*latest);
    return feed;
}

// The top-level "preferred_patch" when it is present and passes every rule; a bad offer only
// means the release comes without a patch.
std::optional<StoreUpdate::Patch> acceptedPatch(const json& reply, const Feed& feed, const StoreUpdate& latest,
                                                const std::string& installed, const std::string& base) {
    std::optional<StoreUpdate::Patch> offer;
    try {
        if (const json* preferred = Fields(reply).find("preferred_patch")) offer = decodePatch(*preferred);
    } catch (const Undecodable&) {
        return std::nullopt;
    } catch (const json::exception&) {
        return std::nullopt;
    }
    if (!offer) return std::nullopt;
    const auto& patch = *offer;
    bool acceptable =
        patch.algorithm == StoreUpdate::patchAlgorithm && patch.formatVersion == 1 &&
        patch.sourceVersion == installed && patch.targetVersion == latest.version &&
        patch.platform.value_or(feed.target) == feed.target && patch.target.value_or(feed.target) == feed.target &&
        patch.appSlug.value_or(feed.appSlug) == feed.appSlug && patch.targetSha256 == latest.sha256 &&
        patch.size >= StoreUpdate::patchMinimum && patch.size < latest.size && lowerHexDigest(patch.sha256) &&
        lowerHexDigest(patch.sourceSha256) && numberedAddress(patch.downloadURL, base + StoreUpdate::patchPath);
    if (!acceptable) return std::nullopt;
    return offer;
}

// ---- fetching ------------------------------------------------------------------------------------

constexpr std::size_t readChunk = 64 * 1024;
constexpr std::size_t smallStep = 32768;
constexpr std::size_t stepsPerMaximum = 80;

struct UriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;

// Whatever way the request ends, its session goes with it and nothing it started lives on.
struct SessionEnd {
    SoupSession* session;
    ~SessionEnd() { soup_session_abort(session); }
};

// The request's own cancellation: the calling task's cancellation reaches it, and so does the
// whole-resource limit, which libsoup lacks (its time-out counts idle I/O only). The two are told
// apart when an operation ends cancelled.
class RequestCancellation {
public:
    RequestCancellation(GCancellable* task, std::chrono::milliseconds limit)
        : task_(task), own_(adopt(g_cancellable_new())) {
        if (task_)
            handler_ = g_cancellable_connect(task_, G_CALLBACK(&RequestCancellation::forward), own_.get(), nullptr);
        timer_ =
            g_timeout_add_full(G_PRIORITY_DEFAULT, guint(limit.count()), &RequestCancellation::expire, this, nullptr);
    }
    ~RequestCancellation() {
        if (timer_) g_source_remove(timer_);
        if (handler_) g_cancellable_disconnect(task_, handler_);
    }
    RequestCancellation(const RequestCancellation&) = delete;
    RequestCancellation& operator=(const RequestCancellation&) = delete;

    GCancellable* cancellable() const { return own_.get(); }

    // The error an operation of the request ended with, as the caller sees it.
    [[noreturn]] void raise(const GError* error) const {
        if (timedOut_) throw BrenloError(StoreUpdate::timedOutText);
        if (task_ && g_cancellable_is_cancelled(task_)) throw TaskCancelled();
        throw BrenloError(error ? error->message : StoreUpdate::offlineText);
    }

private:
    static void forward(GCancellable*, gpointer own) { g_cancellable_cancel(G_CANCELLABLE(own)); }
    static gboolean expire(gpointer data) {
        auto* self = static_cast<RequestCancellation*>(data);
        self->timer_ = 0;
        self->timedOut_ = true;
        g_cancellable_cancel(self->own_.get());
        return G_SOURCE_REMOVE;
    }

    GCancellable* task_;
    GObjectPtr<GCancellable> own_;
    gulong handler_ = 0;
    guint timer_ = 0;
    bool timedOut_ = false;
};

}  // namespace

const char* StoreUpdate::Failure::text(Kind kind) {
    static constexpr const char* texts[] = {invalidText,      damagedText,  unpublishedText, offlineText, changedText,
                                            authenticityText, locationText, installText,     blockedText};
    return texts[kind];
}

std::string StoreUpdate::archiveName(const std::string& version) {
    return std::string("Brenlo-") + version + "-" + build::targetSlug + ".zip";
}

std::array<std::int64_t, 3> StoreUpdate::components(const std::string& version) {
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = version.find('.', start);
        // A piece that is not an integer is dropped; the text comparison below then fails.
        if (auto number = readInteger(std::string_view(version).substr(start, dot - start))) numbers.push_back(*number);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (numbers.size() != 3 || std::any_of(numbers.begin(), numbers.end(), [](std::int64_t n) { return n < 0; }) ||
        std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]) != version)
        throw Failure(Failure::invalid);
    return {numbers[0], numbers[1], numbers[2]};
}

std::optional<StoreUpdate> StoreUpdate::parse(std::string_view reply, const std::string& installed,
                                              const std::string& base) {
    json root;
    Feed feed;
    try {
        root = BoundedJSON::parseOrDiscard(reply, feedMaximum);
        if (root.is_discarded()) throw Failure(Failure::invalid);
        feed = decodeFeed(root);
    } catch (const json::exception&) {
        throw Failure(Failure::invalid);
    } catch (const Undecodable&) {
        throw Failure(Failure::invalid);
    }
    // Checked even when there is no update, so that a reply meant for another copy is not taken
    // as "up to date".
    if (feed.status != "success" || feed.appSlug != appSlug || feed.currentVersion != installed ||
        feed.target != build::targetSlug)
        throw Failure(Failure::invalid);
    if (!feed.updateAvailable) return std::nullopt;
    if (!feed.latest || feed.latest->target != feed.target) throw Failure(Failure::invalid);
    StoreUpdate latest = std::move(*feed.latest);
    if (components(installed) >= components(latest.version)) throw Failure(Failure::invalid);
    if (latest.filename != archiveName(latest.version)) throw Failure(Failure::invalid);
    if (latest.size < 1 || latest.size > archiveMaximum) throw Failure(Failure::invalid);
    if (!lowerHexDigest(latest.sha256)) throw Failure(Failure::invalid);
    auto id = numberedAddress(latest.downloadURL, base + downloadPath);
    if (!id || latest.sha256URL != base + digestPath + std::to_string(*id)) throw Failure(Failure::invalid);
    latest.patch = acceptedPatch(root, feed, latest, installed, base);
    return latest;
}

Task<std::optional<StoreUpdate>> StoreUpdate::check(std::string installed, StoreService service) {
    // An installed version that breaks the rule is refused before anything is asked.
    components(installed);
    std::string address = service.base() + feedPath + "?app=" + appSlug + "&target=" + build::targetSlug +
                          "&version=" + installed + "&patch_algorithms=" + patchAlgorithm;
    auto fetching = fetch(address, feedMaximum, Resource::feed, nullptr, service);
    std::string reply = co_await fetching;
    co_return parse(reply, installed, service.base());
}

Task<std::string> StoreUpdate::fetch(std::string address, std::size_t maximum, Resource resource, Progress progress,
                                     StoreService service) {
    UriPtr requested(g_uri_parse(address.c_str(), GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr));
    if (!requested) throw Failure(Failure::invalid);
    GCancellable* taskCancellable = co_await currentCancellable();
    auto session = service.session();
    SessionEnd end{session.get()};
    RequestCancellation cancellation(taskCancellable, service.limit());
    auto message = adopt(soup_message_new_from_uri("GET", requested.get()));
    // A redirect is never followed: its 3xx status becomes the response.
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);

    GErrorHolder error;
    auto sending = gioCall([&](GCancellable*, GAsyncReadyCallback ready, gpointer data) {
        soup_session_send_async(session.get(), message.get(), G_PRIORITY_DEFAULT, cancellation.cancellable(), ready,
                                data);
    });
    AsyncResult sent = co_await sending;
    auto stream = adopt(soup_session_send_finish(session.get(), sent.result, error.out()));
    if (!stream) cancellation.raise(error.error);

    if (!soup_uri_equal(soup_message_get_uri(message.get()), requested.get())) throw Failure(Failure::invalid);
    guint status = soup_message_get_status(message.get());
    if (resource == Resource::feed && status == SOUP_STATUS_NOT_FOUND) throw Failure(Failure::unpublished);
    if (status != SOUP_STATUS_OK) throw Failure(Failure::offline);
    // Only a Content-Length message declares its length; chunked or close-delimited bodies are
    // bounded while they stream.
    SoupMessageHeaders* headers = soup_message_get_response_headers(message.get());
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
        std::uint64_t(soup_message_headers_get_content_length(headers)) > maximum)
        throw Failure(Failure::invalid);

    std::string body;
    body.reserve(maximum);
    const std::size_t step = maximum < smallStep * stepsPerMaximum ? smallStep : maximum / stepsPerMaximum;
    std::size_t threshold = step;
    // Reads always ask for a whole buffer: libsoup's chunked decoding fails on reads of fewer
    // bytes than its chunk delimiter, and bytes past the maximum only end the fetch.
    std::vector<char> chunk(readChunk);
    for (;;) {
        auto reading = gioCall([&](GCancellable*, GAsyncReadyCallback ready, gpointer data) {
            g_input_stream_read_async(stream.get(), chunk.data(), chunk.size(), G_PRIORITY_DEFAULT,
                                      cancellation.cancellable(), ready, data);
        });
        AsyncResult read = co_await reading;
        gssize count = g_input_stream_read_finish(stream.get(), read.result, error.out());
        if (count < 0) cancellation.raise(error.error);
        if (count == 0) break;
        // Bytes are taken as if one by one, so a chunk crossing several thresholds reports each
        // of them with the count at that threshold.
        const char* next = chunk.data();
        const char* last = next + std::min(std::size_t(count), maximum - body.size());
        while (threshold <= body.size() + std::size_t(last - next)) {
            std::size_t upTo = threshold - body.size();
            body.append(next, upTo);
            next += upTo;
            co_await checkCancellation();
            if (progress) progress(body.size());
            threshold += step;
        }
        body.append(next, last);
        if (std::size_t(count) > std::size_t(last - chunk.data())) throw Failure(Failure::invalid);
    }
    co_await checkCancellation();
    if (progress) progress(body.size());
    co_return body;
}

}  // namespace brenlo
