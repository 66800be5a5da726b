#pragma once

// On-device transcription with pocketsphinx and its English model. One LiveSpeech serves one
// transcription: started once, then finished or cancelled. Two kinds share the interface:
// dictation decodes with the general language model and dictionary, a command clip against the
// command grammar whose label and text slots take the live transcript's words.
//
// Decoding runs on a recogniser thread that loads the acoustic model once (about half a second)
// and keeps it; each transcription is a new utterance on it, and a decoder is only ever used by
// its own thread. Results come back to the main loop. pocketsphinx gives no time-ranged results
// of its own: an utterance is one segment from its start to its latest end, so every partial
// result shares that start and the final one replaces them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Brenlo/platform/Task.h"
#include "Brenlo/speech/AudioFormat.h"

namespace brenlo {

class LiveSpeech {
public:
    static constexpr const char* noFormat = "No supported audio format for this language.";
    static constexpr const char* unsupportedMicrophone = "The microphone format is unsupported.";
    static constexpr const char* unsupportedClip = "Unsupported command audio.";
    static constexpr const char* missingClip = "Missing command audio.";
    static constexpr const char* missingBuffer = "Missing audio buffer";
    static constexpr const char* stopped = "Speech recognition stopped.";
    static constexpr const char* english = "en-US";
    static constexpr std::size_t longestClip = 1048576;
    static constexpr std::size_t clipChunk = 19200;
    static constexpr int clipRate = 48000;
    // Converted buffers waiting for the recogniser; when it falls behind the oldest go.
    static constexpr std::size_t queuedBuffers = 64;

    // Where the acoustic model, language model and dictionary are.
    struct Model {
        std::string directory;
        // Debian's pocketsphinx-en-us.
        static Model installed();
        // All three are present.
        bool present() const;
        std::string acoustic() const { return directory + "/en-us"; }
        std::string language() const { return directory + "/en-us.lm.bin"; }
        std::string dictionary() const { return directory + "/cmudict-en-us.dict"; }
    };

    using Update = std::function<void(const std::string& text, bool final)>;
    using Failure = std::function<void(const std::string& sentence)>;
    // Takes whole frames in the format given to `start`; safe from any thread.
    using Push = std::function<void(std::span<const std::byte>)>;
    using Clip = std::function<Task<std::vector<std::byte>>()>;

    // The locale to transcribe in: English when the model is installed and the user's language,
    // from the locale environment the process started with, is English; else none.
    static std::optional<std::string> preferredLocale();
    // For tests: another model and the user's languages in order of preference.
    static std::optional<std::string> preferredLocale(const Model& model, const std::vector<std::string>& languages);

    explicit LiveSpeech(std::string locale);
    // For tests: another model directory, and a record of the byte size of every clip chunk fed.
    struct TestSetup {
        Model model;
        std::function<void(std::size_t)> fed;
    };
    LiveSpeech(std::string locale, TestSetup setup);
    ~LiveSpeech();
    LiveSpeech(const LiveSpeech&) = delete;
    LiveSpeech& operator=(const LiveSpeech&) = delete;

    const std::string& locale() const { return locale_; }

    // Prepares dictation for buffers in `format` and answers the function to push them with.
    // `update` gets the whole text so far and whether it is final, `failure` one sentence when
    // recognition stops with an error; both on the main thread. Throws a BrenloError.
    Task<Push> start(AudioFormat format, Update update, Failure failure);
    // Ends the input and waits until the last result has been delivered.
    Task<void> finish();
    // Ends the input at once; no update or failure follows.
    void cancel();
    // Transcribes one command clip of 48 kHz 32-bit float mono samples fetched by `clip`, against
    // the command grammar with `live`'s words in its slots; answers the final text, or the empty
    // text when recognition failed. Throws a BrenloError, or TaskCancelled.
    Task<std::string> recognizeClip(Clip clip, std::string live);

    struct Session;

private:
    Task<Push> begin(AudioFormat format, std::optional<std::string> live, Update update, Failure failure);

    std::string locale_;
    TestSetup setup_;
    std::shared_ptr<Session> session_;
};

}  // namespace brenlo
