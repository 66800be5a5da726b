/*
 * Runs each transcription as a Session shared by the main thread, the threads that push audio and
 * one recogniser thread. begin() hands the Session to an idle recogniser of the same model
 * directory and waits for `started`; pushed audio is then queued under the Session's lock and
 * decoded in transcribe(). Texts and errors are posted back to the main loop, and `done` is
 * released after them, which is what finish() waits for. cancel() raises a flag that stops
 * decoding and silences later callbacks. Recognisers stay in a pool, so a loaded decoder is
 * reused.
 */
#include "Brenlo/speech/LiveSpeech.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <glib.h>
#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>

#include "Brenlo/speech/CommandGrammar.h"
#include "Brenlo/speech/Latch.h"
#include "Brenlo/speech/SpeechInput.h"
#include "Brenlo/speech/Transcript.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

constexpr const char* modelDirectory = "/usr/share/pocketsphinx/model/en-us";
constexpr const char* commandSearch = "command";
constexpr const char* dictationSearch = "_default";
// pocketsphinx counts 100 frames a second.
constexpr double framesPerSecond = 100;
// How much new audio, in frames, dictation decodes before it looks at its partial result again.
constexpr int partialEvery = 30;

}  // namespace

// `model` and `live` are filled in before assign() shares the object and only read afterwards, so
// they need no lock.
struct LiveSpeech::Session {
    Model model;
    // Set for a command clip: the live transcript whose words fill the grammar's slots.
    std::optional<std::string> live;

    // Between the pushers and the recogniser thread.
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::vector<std::int16_t>> queue;
    bool ended = false;
    std::atomic<bool> cancelled{false};

    // Main thread only.
    Update update;
    Failure failure;
    Transcript transcript;
    std::optional<std::string> startError;
    speech::Latch started;
    speech::Latch done;

    void enqueue(std::vector<std::int16_t> samples) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (ended) return;
            // The new buffer goes in before the trim: with 64 waiting, the 65th pushes out the
            // first, and the newest audio is kept.
            queue.push_back(std::move(samples));
            while (queue.size() > queuedBuffers) queue.pop_front();
        }
        wake.notify_one();
    }
    void endInput() {
        {
            std::lock_guard<std::mutex> hold(lock);
            ended = true;
        }
        wake.notify_one();
    }
};

namespace {

using Session = LiveSpeech::Session;

// One decoder and the one thread that uses it. A transcription takes an idle recogniser of its
// model or makes a new one, so a dictation and a command clip never wait for each other.
struct Recogniser {
    std::string directory;
    ps_decoder_t* decoder = nullptr;
    std::mutex lock;
    std::condition_variable wake;
    std::shared_ptr<Session> job;
    bool busy = false;  // guarded by the pool's lock
};

// Never deleted, so the detached recogniser threads can still lock it while static objects are
// destroyed at exit. It guards the list and each `busy`.
std::mutex& poolLock() {
    static auto* lock = new std::mutex();
    return *lock;
}
std::vector<Recogniser*>& pool() {
    static auto* recognisers = new std::vector<Recogniser*>();
    return *recognisers;
}

// Runs `fn` on the main loop unless the transcription was cancelled meanwhile.
void toMain(const std::shared_ptr<Session>& session, std::function<void(Session&)> fn) {
    std::weak_ptr<Session> weak = session;
    detail::postToMain([weak, fn = std::move(fn)] {
        auto s = weak.lock();
        if (s && !s->cancelled) fn(*s);
    });
}

// Unlike toMain(), this does not look at `cancelled`: a task waiting in finish() must be released
// after a cancellation too.
void finished(const std::shared_ptr<Session>& session) {
    std::weak_ptr<Session> weak = session;
    detail::postToMain([weak] {
        if (auto s = weak.lock()) s->done.release();
    });
}

void startAnswer(const std::shared_ptr<Session>& session, std::optional<std::string> error) {
    std::weak_ptr<Session> weak = session;
    detail::postToMain([weak, error] {
        auto s = weak.lock();
        if (!s) return;
        s->startError = error;
        s->started.release();
        // No utterance follows an error, so a later finish() would otherwise wait for ever.
        if (error) s->done.release();
    });
}

// A failed load leaves `decoder` null, so the next job tries again. An existing decoder fits every
// later job because assign() only pairs equal directories.
bool load(Recogniser& r, const LiveSpeech::Model& model) {
    if (r.decoder) return true;
    if (!model.present()) return false;
    std::string acoustic = model.acoustic(), language = model.language(), dictionary = model.dictionary();
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-lm", language.c_str(), "-dict",
                                   dictionary.c_str(), "-logfn", "/dev/null", nullptr);
    if (!config) return false;
    r.decoder = ps_init(config);
    cmd_ln_free_r(config);
    return r.decoder != nullptr;
}

bool known(ps_decoder_t* decoder, const std::string& word) {
    char* phones = ps_lookup_word(decoder, word.c_str());
    if (!phones) return false;
    ckd_free(phones);
    return true;
}

// The latest end of the utterance's words, in seconds.
double latestEnd(ps_decoder_t* decoder) {
    int end = 0;
    for (ps_seg_t* seg = ps_seg_iter(decoder); seg; seg = ps_seg_next(seg)) {
        int sf = 0, ef = 0;
        ps_seg_frames(seg, &sf, &ef);
        end = std::max(end, ef);
    }
    return end / framesPerSecond;
}

// Handles one utterance. Failures before it begins leave through startAnswer() with an error, and
// later exits go through finished(), so neither begin() nor finish() is left waiting.
void transcribe(Recogniser& r, const std::shared_ptr<Session>& session) {
    if (!load(r, session->model)) return startAnswer(session, LiveSpeech::noFormat);
    ps_decoder_t* ps = r.decoder;
    // Stays negative when the grammar cannot be set, which then counts as a failed start. The
    // search is chosen for each job because a reused decoder may still be set to the other kind.
    int searched = -1;
    if (session->live) {
        auto words = slotWords(*session->live, [&](const std::string& w) { return known(ps, w); });
        std::string grammar = commandGrammar(words);
        if (ps_set_jsgf_string(ps, commandSearch, grammar.c_str()) >= 0) searched = ps_set_search(ps, commandSearch);
    } else {
        searched = ps_set_search(ps, dictationSearch);
    }
    if (searched < 0 || ps_start_utt(ps) < 0) return startAnswer(session, LiveSpeech::noFormat);
    startAnswer(session, std::nullopt);

    bool dictating = !session->live;
    int sinceLook = 0;
    std::string shown;
    for (;;) {
        std::deque<std::vector<std::int16_t>> taken;
        bool ended = false;
        {
            std::unique_lock<std::mutex> hold(session->lock);
            session->wake.wait(hold, [&] { return !session->queue.empty() || session->ended || session->cancelled; });
            // Takes the whole backlog in one swap, so decoding runs outside the lock and does not
            // hold up pushers. `ended` is read under the same lock: if it is true, `taken` holds
            // the last audio there will be.
            taken.swap(session->queue);
            ended = session->ended;
        }
        if (session->cancelled) break;
        for (auto& samples : taken) {
            if (ps_process_raw(ps, samples.data(), samples.size(), FALSE, FALSE) < 0) {
                ps_end_utt(ps);
                toMain(session, [](Session& s) {
                    if (s.failure) s.failure(LiveSpeech::stopped);
                });
                return finished(session);
            }
            sinceLook += static_cast<int>(samples.size() / (SpeechInput::outputRate / framesPerSecond));
        }
        if (ended) {
            // Closing the utterance first lets the hypothesis cover all its audio. The hypothesis
            // is null when nothing was recognised; the empty text is still sent as final.
            ps_end_utt(ps);
            const char* hyp = ps_get_hyp(ps, nullptr);
            std::string text = hyp ? hyp : "";
            double end = latestEnd(ps);
            toMain(session, [text, end](Session& s) {
                std::string merged = s.transcript.revise(0, end, text);
                if (s.update) s.update(merged, true);
            });
            return finished(session);
        }
        // 30 frames are 0.3 seconds of audio. A command clip skips this and gets just its final
        // text; dictation sends a partial only when it is neither empty nor equal to the last one.
        if (dictating && sinceLook >= partialEvery) {
            sinceLook = 0;
            const char* hyp = ps_get_hyp(ps, nullptr);
            std::string text = hyp ? hyp : "";
            if (!text.empty() && text != shown) {
                shown = text;
                double end = ps_get_n_frames(ps) / framesPerSecond;
                toMain(session, [text, end](Session& s) {
                    std::string merged = s.transcript.revise(0, end, text);
                    if (s.update) s.update(merged, false);
                });
            }
        }
    }
    // Cancelled: the utterance ends unheard.
    ps_end_utt(ps);
    finished(session);
}

void serve(Recogniser* r) {
    for (;;) {
        std::shared_ptr<Session> job;
        {
            std::unique_lock<std::mutex> hold(r->lock);
            r->wake.wait(hold, [&] { return r->job != nullptr; });
            job = std::move(r->job);
        }
        transcribe(*r, job);
        // The Session is let go before the recogniser counts as idle, and `busy` is cleared last,
        // so assign() cannot hand over a new job while this one is still running.
        job.reset();
        std::lock_guard<std::mutex> hold(poolLock());
        r->busy = false;
    }
}

void assign(std::shared_ptr<Session> session) {
    Recogniser* chosen = nullptr;
    {
        std::lock_guard<std::mutex> hold(poolLock());
        for (Recogniser* r : pool())
            if (!r->busy && r->directory == session->model.directory) {
                chosen = r;
                break;
            }
        if (!chosen) {
            chosen = new Recogniser();
            chosen->directory = session->model.directory;
            pool().push_back(chosen);
            // Lives as long as the process: the model it loaded is kept for the next transcription.
            std::thread(serve, chosen).detach();
        }
        // Claimed under the pool lock before the job is handed over, so two callers cannot pick
        // the same recogniser and overwrite each other's job.
        chosen->busy = true;
    }
    {
        std::lock_guard<std::mutex> hold(chosen->lock);
        chosen->job = std::move(session);
    }
    chosen->wake.notify_one();
}

bool isFile(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR); }

}  // namespace

LiveSpeech::Model LiveSpeech::Model::installed() { return {modelDirectory}; }

bool LiveSpeech::Model::present() const {
    return !directory.empty() && isFile(acoustic() + "/mdef") && isFile(language()) && isFile(dictionary());
}

std::optional<std::string> LiveSpeech::preferredLocale() {
    std::vector<std::string> languages;
    for (const gchar* const* name = g_get_language_names(); name && *name; ++name) languages.emplace_back(*name);
    return preferredLocale(Model::installed(), languages);
}

std::optional<std::string> LiveSpeech::preferredLocale(const Model& model, const std::vector<std::string>& languages) {
    if (!model.present() || languages.empty()) return std::nullopt;
    const std::string& first = languages.front();
    // Keeps the part before territory, encoding or modifier: "en_GB.UTF-8" gives "en" and
    // "C.UTF-8" gives "C". Only the first language counts, so "de" followed by "en" gives none.
    std::string code = first.substr(0, first.find_first_of("_.@-"));
    // The C locale is the untranslated one, and the program's own texts are English.
    if (code == "en" || code == "C" || code == "POSIX") return std::string(english);
    return std::nullopt;
}

LiveSpeech::LiveSpeech(std::string locale) : LiveSpeech(std::move(locale), TestSetup{Model::installed(), nullptr}) {}

LiveSpeech::LiveSpeech(std::string locale, TestSetup setup) : locale_(std::move(locale)), setup_(std::move(setup)) {}

LiveSpeech::~LiveSpeech() { cancel(); }

Task<LiveSpeech::Push> LiveSpeech::start(AudioFormat format, Update update, Failure failure) {
    return begin(format, std::nullopt, std::move(update), std::move(failure));
}

Task<LiveSpeech::Push> LiveSpeech::begin(AudioFormat format, std::optional<std::string> live, Update update,
                                         Failure failure) {
    // `session_` is not cleared by finish() or cancel(), so a second start on the same object
    // throws even after the first has ended.
    if (session_) throw BrenloError(noFormat);
    auto session = std::make_shared<Session>();
    session->model = setup_.model;
    session->live = std::move(live);
    session->update = std::move(update);
    session->failure = std::move(failure);
    session_ = session;
    assign(session);
    try {
        auto started = session->started.wait();
        co_await started;
    } catch (...) {
        cancel();
        throw;
    }
    if (session->startError) throw BrenloError(*session->startError);
    std::weak_ptr<Session> weak = session;
    // The weak reference keeps a push function that outlives the transcription from holding the
    // Session; pushing then does nothing.
    std::shared_ptr<SpeechInput> input = SpeechInput::make(format, [weak](std::vector<std::int16_t> samples) {
        if (auto s = weak.lock()) s->enqueue(std::move(samples));
    });
    if (!input) {
        cancel();
        throw BrenloError(unsupportedMicrophone);
    }
    co_return [input](std::span<const std::byte> buffer) { input->push(buffer); };
}

Task<void> LiveSpeech::finish() {
    // This copy keeps the Session, and the latch being waited on inside it, alive even if the
    // LiveSpeech is destroyed during the wait. After a completed transcription the latch is
    // already open and the call returns at once.
    auto session = session_;
    if (!session) co_return;
    session->endInput();
    auto done = session->done.wait();
    co_await done;
}

void LiveSpeech::cancel() {
    if (!session_) return;
    // Set before `ended`, so a recogniser woken by the end of input already sees the cancellation
    // and skips the remaining audio.
    session_->cancelled = true;
    session_->endInput();
}

Task<std::string> LiveSpeech::recognizeClip(Clip clip, std::string live) {
    AudioFormat format{AudioFormat::Sample::f32, clipRate, 1};
    // A trial conversion, made before a recogniser is taken, so a format that cannot be converted
    // is reported as a clip problem and not as a microphone one.
    if (!SpeechInput::make(format, [](std::vector<std::int16_t>) {})) throw BrenloError(unsupportedClip);
    struct Heard {
        std::string text;
        bool failed = false;
    };
    // Shared with the callbacks, which can then still write to it after this coroutine has thrown.
    // Each text replaces the one before, leaving the final one.
    auto heard = std::make_shared<Heard>();
    auto starting = begin(
        format, std::move(live), [heard](const std::string& text, bool) { heard->text = text; },
        [heard](const std::string&) { heard->failed = true; });
    Push push = co_await starting;
    try {
        co_await checkCancellation();
        auto fetching = clip();
        std::vector<std::byte> bytes = co_await fetching;
        // A sample is 4 bytes, so any other remainder means a cut-off clip. The limit of 1048576
        // bytes is about 5.5 seconds at 192000 bytes a second.
        if (bytes.empty() || bytes.size() % 4 != 0 || bytes.size() > longestClip) throw BrenloError(missingClip);
        for (std::size_t at = 0; at < bytes.size(); at += clipChunk) {
            co_await checkCancellation();
            // A full chunk is 4800 samples, or 0.1 seconds. The longest clip gives 54 full chunks
            // and a last one of 11776 bytes, and no sample is split between chunks.
            std::size_t size = std::min(clipChunk, bytes.size() - at);
            if (setup_.fed) setup_.fed(size);
            push(std::span<const std::byte>(bytes.data() + at, size));
        }
        auto finishing = finish();
        co_await finishing;
    } catch (...) {
        cancel();
        throw;
    }
    co_return heard->failed ? std::string() : heard->text;
}

}  // namespace brenlo
