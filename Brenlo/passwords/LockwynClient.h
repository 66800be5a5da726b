#pragma once

// Sends one request to the paired password manager and returns its answer.
//
// There is no socket and no service: for every request the client finds Lockwyn's app
// directory, verifies its signature, starts its executable from the verified file with one fixed
// argument, checks that the running process is that file before writing a byte, writes the
// request to its standard input, reads the answer from its standard output and lets it end.
// Nothing is retried, logged or cached; there is no time-out (cancel the task instead).

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "Brenlo/passwords/LockwynPairing.h"
#include "Brenlo/passwords/LockwynWire.h"
#include "Brenlo/platform/ChildProcess.h"
#include "Brenlo/signing/SignedApp.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class LockwynClient {
public:
    static constexpr const char* requestArgument = "--brenlo-request-v1";
    static constexpr size_t largestRequest = 131072;
    static constexpr size_t largestAnswer = 131072;
    static constexpr size_t readSize = 8192;
    // The most characters of Lockwyn's own error text the user is shown: its sentence, with
    // room to spare.
    static constexpr size_t largestErrorText = 240;

    static constexpr const char* missingDevelopmentPairMessage =
        "Keep the signed Brenlo and Lockwyn apps together in the same folder.";
    static constexpr const char* missingAppMessage =
        "Install the compatible signed edition of Lockwyn in ~/.local/opt or /opt.";
    static constexpr const char* tooLargeMessage = "Login is too large.";
    static constexpr const char* notUTF8Message = "The request holds text that is not valid UTF-8.";
    static constexpr const char* unverifiedMessage = "The running Lockwyn process could not be verified.";
    static constexpr const char* refusedMessagePrefix = "Lockwyn could not authorize this request (";
    static constexpr const char* refusedMessageSuffix = ").";
    static constexpr const char* invalidAnswerMessage = "Lockwyn returned an invalid response.";

    // One whole exchange; the answer's own `error` text is thrown as a BrenloError, made one line
    // of at most `largestErrorText` characters without control or bidirectional characters (an
    // error that keeps nothing is an invalid answer). Throws a
    // BrenloError with one of the sentences above, TaskCancelled when the awaiting task is
    // cancelled (even after an answer arrived), or a PlatformError when starting Lockwyn or the
    // pipes to it fail. Cancelling before Lockwyn starts means it never starts; cancelling while
    // it runs sends it SIGTERM. The blocking part runs on a worker thread.
    static Task<LockwynWire::Answer> send(LockwynWire::Request request,
                                          LockwynPairing pairing = LockwynPairing::build());

    // The accepted app directory of the paired Lockwyn, or none. Searches again on every call.
    static std::optional<std::filesystem::path> provider(const LockwynPairing& pairing = LockwynPairing::build());

    // Starts the paired Lockwyn itself for the user, as a desktop opens an application: its
    // verified executable from the checked file, without arguments, detached in a session of its
    // own, without the loader variables and with nothing of the browser's open. False when there
    // is no accepted copy; throws PlatformError when the system refuses to start it.
    static bool open(const LockwynPairing& pairing = LockwynPairing::build());

    // A build made to pair with a development copy of the password manager kept beside it.
    static bool developmentPair(const LockwynPairing& pairing = LockwynPairing::build()) {
        return pairing.developmentPair;
    }

    // One exchange, made by `send`: starts at most one Lockwyn process, and a cancellation either
    // prevents the start or ends the started process, never misses it.
    class Child {
    public:
        explicit Child(LockwynPairing pairing) : pairing_(std::move(pairing)) {}
        // The blocking exchange; never on the main thread.
        LockwynWire::Answer perform(const LockwynWire::Request& request);
        // The cancellation handler: no start from now on, and SIGTERM to a started process.
        void cancel();

    private:
        LockwynPairing pairing_;
        std::unique_ptr<ChildProcess> process_;
        std::mutex lock_;
        bool canceled_ = false;
    };

private:
    // An accepted copy: verified, with its executable open and checked.
    struct Accepted {
        SignedApp app;
        SignedApp::File executable;
    };
    static std::optional<Accepted> accepted(const LockwynPairing& pairing);
};

}  // namespace brenlo
