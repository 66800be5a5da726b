#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "Brenlo/signing/ArchiveSignature.h"
#include "Brenlo/signing/Base64.h"
#include "Brenlo/platform/ChildProcess.h"
#include "Brenlo/platform/PlatformError.h"
#include "Brenlo/platform/UUID.h"
#include "Brenlo/updates/StoreUpdate.h"
#include "BuildConfig.h"
#include "agentwire/Channel.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHome.h"
#include "tests/support/Unprivileged.h"
#include "tests/support/UpdateServiceStandIn.h"

using namespace brenlo;
using namespace std::chrono_literals;
using brenlo::testing::readFile;
using brenlo::testing::settle;
using brenlo::testing::runUntil;
using brenlo::testing::TestHome;
using brenlo::testing::UpdateServiceStandIn;
using Failure = StoreUpdate::Failure;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The feed is parsed as a copy at this version would parse it, and the previous archive is looked
// for under the name made from it.
const std::string installed = "1.1.0";
// Archive names and app folders are derived from this value, but the expected fallback name and
// the ZIP listing's test data are not: the regular expression for the fallback name spells out
// 1.2.0 and has to change along with it.
const std::string offered = "1.2.0";
const std::string bspatch = "/usr/bin/bspatch";
const std::string bsdiff = "/usr/bin/bsdiff";

int run(const std::vector<std::string>& command) { return brenlo::testing::runCommand(command); }

// Creates missing parent folders and overwrites what is there. The stream is a temporary, so the
// bytes are flushed and the file closed before the next statement sets the mode, which is then
// exact whatever the umask.
void writeFile(const fs::path& path, const std::string& bytes, fs::perms perms = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(path, perms);
}

// Works on its own copy, so the caller's bytes stay good. Flipping one bit always gives a
// different byte and keeps the length, so size checks still pass and only the content is wrong.
// `at` must lie inside the string.
std::string flipped(std::string bytes, std::size_t at) {
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
}

// Signal 0 delivers nothing and only asks whether the process exists. A zombie still counts as
// existing, so ESRCH means the process has ended and has been reaped as well; EPERM would mean it
// is still there.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Two releases as the maker publishes them: app directories packed and signed by brenlo-sign
// with a key made for this run, and a bsdiff patch from the first to the second.
struct Releases {
    // Holds the key pair, both app directories, both archives and the patch for the whole run.
    fs::path folder;
    fs::path secretKey;
    PublicKey key{};
    // The file contents, not paths, so that tests can serve, compare and damage copies of them
    // without touching the files.
    std::string previous, current, patch;

    // Lays out a small app directory with a manifest, an executable, nested data and a link, so
    // that packing meets each of these kinds of entry. `at` must be new, since creating the link
    // throws when one is already there.
    static fs::path app(const fs::path& at, const std::string& version, const std::string& data) {
        writeFile(at / "app.json", json{{"CFBundleIdentifier", build::appID},
                                        {"CFBundleShortVersionString", version},
                                        {"CFBundleExecutable", "brenlo"}}
                                       .dump());
        writeFile(at / "bin/brenlo", "#!/bin/sh\necho Brenlo " + version + "\n", fs::perms(0755));
        writeFile(at / "share/brenlo/data.bin", data);
        // The target is relative, so the link still points at its neighbour after the directory is
        // packed and unpacked elsewhere.
        fs::create_symlink("brenlo", at / "bin/brenlo-link");
        return at;
    }

    // The first call builds everything and later calls return the same object, so the key
    // generation, packing and diffing are paid for once. The test home has to be set up before
    // that first call.
    static const Releases& made() {
        static const Releases releases = [] {
            Releases r;
            r.folder = TestHome::current().root() / "releases";
            fs::create_directories(r.folder);
            r.secretKey = r.folder / "update.key";
            EXPECT_EQ(run({BRENLO_SIGN, "keygen", r.secretKey, r.folder / "update.pub"}), 0);
            // The public key file is 44 Base64 characters, the encoding of 32 bytes, followed by a
            // line end; the cut removes the line end before decoding.
            r.key = *SigningKeys::decodeKey(readFile(r.folder / "update.pub").substr(0, 44));
            // Data that does not compress, so that the patch is far smaller than the archive.
            std::mt19937 random(7);
            // The generator has a fixed seed, so these 98304 bytes are the same in each run,
            // although the signing key is not.
            std::string data(96 * 1024, '\0');
            for (auto& c : data) c = char(random());
            std::string changed = data;
            // "release two" is 11 characters long and replaces 11 bytes, so both versions of the
            // data have the same length and differ in one short stretch.
            changed.replace(1000, 11, "release two");
            // Each pass builds one app directory and packs it into an archive signed with the same
            // key. Both archives are therefore authentic, and only their digests tell the releases
            // apart.
            for (auto [version, bytes] : {std::pair{installed, data}, std::pair{offered, changed}}) {
                auto zip = r.folder / StoreUpdate::archiveName(version);
                EXPECT_EQ(run({BRENLO_SIGN, "pack", app(r.folder / ("app-" + version), version, bytes), zip,
                               "--unchecked", "--key", r.secretKey}),
                          0);
            }
            auto previous = r.folder / StoreUpdate::archiveName(installed);
            auto current = r.folder / StoreUpdate::archiveName(offered);
            // The patch is made between the finished archives, signatures included, so applying it
            // must give back the signed release byte for byte.
            EXPECT_EQ(run({bsdiff, previous, current, r.folder / "update.patch"}), 0);
            r.previous = readFile(previous);
            r.current = readFile(current);
            r.patch = readFile(r.folder / "update.patch");
            return r;
        }();
        return releases;
    }
};

// A stand-in for the patch tool that writes down how it was started and then does what `body`
// says: run the real tool, fail, or hang.
struct RecordingTool {
    // All three lie in the folder given to the constructor, outside the patch workspace, so they
    // can still be read after the download has removed that workspace.
    fs::path script, log, pid;

    // The script writes its process number first and its log second, so a log that exists implies
    // a complete pid file. The log has one line for the argument count, one for each argument and
    // one for each standard stream's target. `$$` stays the script's own number inside the command
    // substitutions, so the links read are the script's streams. A body that starts with `exec`
    // keeps the same process number, which makes the recorded one that of the real tool or of
    // sleep.
    RecordingTool(const fs::path& folder, const std::string& body)
        : script(folder / "tool"), log(folder / "tool.log"), pid(folder / "tool.pid") {
        fs::create_directories(folder);
        writeFile(script,
                  "#!/bin/sh\n"
                  "echo $$ > '" +
                      pid.string() +
                      "'\n"
                      "printf '%s\\n' \"$#\" \"$@\" \"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/1)\" "
                      "\"$(readlink /proc/$$/fd/2)\" > '" +
                      log.string() + "'\n" + body + "\n",
                  fs::perms(0755));
    }
    // True as soon as the log has been created, which can be a moment before its lines are
    // written. Read lines() after the tool has ended.
    bool ran() const { return fs::exists(log); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Needs a tool that has started; without a pid file there is no number for stoi to convert and
    // it throws.
    pid_t process() const { return pid_t(std::stoi(readFile(pid))); }
};

// How a download ended.
struct Outcome {
    // Set when the download returned a path. Otherwise one of the other fields says why it did
    // not.
    std::optional<fs::path> saved;
    std::optional<Failure::Kind> failure;
    // The errno value carried by a PlatformError, or 0 when the download ended in some other way.
    int systemError = 0;
    std::string error;
    bool cancelled = false;
};

// Runs the task to its end on the main loop and turns the exceptions the tests expect into fields,
// so one test can compare different endings without its own try blocks. A Failure fills in its
// kind and leaves the error text empty. An exception of another type passes through and fails the
// test.
Outcome outcomeOf(const Task<fs::path>& task, unsigned timeoutMs = 20000) {
    Outcome outcome;
    try {
        outcome.saved = brenlo::testing::runTask(task, timeoutMs);
    } catch (const TaskCancelled&) {
        outcome.cancelled = true;
    } catch (const Failure& failure) {
        outcome.failure = failure.kind;
    } catch (const PlatformError& error) {
        outcome.systemError = error.code().value();
        outcome.error = error.what();
    } catch (const BrenloError& error) {
        outcome.error = error.message;
    }
    return outcome;
}

class StoreDownload : public ::testing::Test {
protected:
    // Built anew with each test's fixture, so hit counts start at zero for a test but add up over
    // the cases inside it.
    UpdateServiceStandIn service;
    const Releases& releases = Releases::made();
    fs::path root;
    fs::path folder;

    // The root is named after the running test, so tests in one process do not find each other's
    // files. The download folder starts out empty, which the folder counts and is_empty checks
    // rely on.
    void SetUp() override {
        root = TestHome::current().root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder = root / "Downloads";
        fs::create_directories(folder);
    }

    // However the download ended, it left no patch workspace behind.
    void TearDown() override { EXPECT_TRUE(noWorkspace()); }

    // A patch workspace is a folder named by a UUID directly inside the runtime directory. Without
    // a runtime directory the answer is false, so the check cannot pass merely because there was
    // nowhere to look.
    static bool noWorkspace() {
        std::string runtime = Channel::directory();
        if (runtime.empty()) return false;
        for (const auto& entry : fs::directory_iterator(runtime))
            if (isUUID(entry.path().filename().string())) return false;
        return true;
    }

    // The release the feed offers, with a patch from the installed version when `patch` is given.
    StoreUpdate release(const std::optional<std::string>& patch = std::nullopt,
                        std::optional<std::string> patchDigest = std::nullopt,
                        std::optional<std::string> sourceDigest = std::nullopt) {
        // The ids 7 and 9 come back in the queries as "id=7" for the digest text and "id=9" for
        // the patch, which is how the tests tell that the right item was requested.
        json latest =
            service.release(offered, 7, std::int64_t(releases.current.size()), StoreUpdate::digest(releases.current));
        json reply = UpdateServiceStandIn::feed(installed, latest);
        // By default both digests match the real bytes. Passing another one makes the feed state
        // something untrue about a patch that is otherwise good, or name a different source
        // archive.
        if (patch)
            reply["preferred_patch"] = service.patch(installed, latest, 9, std::int64_t(patch->size()),
                                                     patchDigest.value_or(StoreUpdate::digest(*patch)),
                                                     sourceDigest.value_or(StoreUpdate::digest(releases.previous)));
        auto parsed = StoreUpdate::parse(reply.dump(), installed, service.base());
        // A patch the parser had turned down would lead to a full download just like a failed
        // patch, and the fallback tests would pass for the wrong reason.
        EXPECT_TRUE(parsed && (parsed->patch.has_value() == patch.has_value()));
        return *parsed;
    }

    // The service's files: the digest text, the archive and the patch.
    void publish(std::optional<std::string> digestText = std::nullopt,
                 std::optional<std::string> archive = std::nullopt,
                 const std::optional<std::string>& patch = std::nullopt) {
        // The default digest text is 64 hexadecimal digits and a line feed, 65 bytes. Each
        // argument left out serves the genuine file, so a test names only what it wants to spoil,
        // and calling this again replaces what an earlier case served.
        service.serve(UpdateServiceStandIn::digestPath,
                      digestText.value_or(StoreUpdate::digest(releases.current) + "\n"));
        service.serve(UpdateServiceStandIn::downloadPath, archive.value_or(releases.current));
        service.serve(UpdateServiceStandIn::patchPath, patch.value_or(releases.patch));
    }

    // Uses the public key made for this run, since the archives are signed with its secret half.
    ReleaseChecks checks(PatchTool tool = PatchTool()) const { return ReleaseChecks(releases.key, std::move(tool)); }

    Outcome download(const StoreUpdate& update, const fs::path& into, ReleaseChecks with,
                     StoreUpdate::Progress progress = nullptr) {
        return outcomeOf(update.download(into, std::move(progress), service.service(), std::move(with)));
    }

    // Puts the previous archive where the patch route looks for its source: in the download
    // folder, under the name a download of that version would have had.
    void savePrevious(const fs::path& into) {
        writeFile(into / StoreUpdate::archiveName(installed), releases.previous);
    }

    int hits(const char* path) const { return service.hits(path); }
};

// A patch is offered too, yet a saved archive whose content matches the digest text ends the
// download before anything larger is requested.
TEST_F(StoreDownload, AnIdenticalSavedArchiveIsReturnedAfterOnlyTheDigestText) {
    publish();
    writeFile(folder / StoreUpdate::archiveName(offered), releases.current);
    std::vector<std::uint64_t> reports;
    auto outcome = download(release(releases.patch), folder, checks(), [&](std::uint64_t n) { reports.push_back(n); });
    ASSERT_TRUE(outcome.saved) << outcome.error;
    EXPECT_EQ(*outcome.saved, folder / StoreUpdate::archiveName(offered));
    // Progress is reported once, with the full size, although no archive bytes came over the
    // network.
    EXPECT_EQ(reports, std::vector<std::uint64_t>{releases.current.size()});
    EXPECT_EQ(hits(UpdateServiceStandIn::digestPath), 1);
    EXPECT_EQ(hits(UpdateServiceStandIn::downloadPath), 0);
    EXPECT_EQ(hits(UpdateServiceStandIn::patchPath), 0);
    EXPECT_EQ(service.queries(UpdateServiceStandIn::digestPath), std::vector<std::string>{"id=7"});
}

TEST_F(StoreDownload, ASavedArchiveWithOneChangedByteIsKeptAndTheDownloadTakesTheFallbackName) {
    publish();
    const auto name = folder / StoreUpdate::archiveName(offered);
    // The size stays right and one bit is wrong, so only comparing the content can show that the
    // saved file is not the release.
    const std::string edited = flipped(releases.current, 5000);
    writeFile(name, edited);
    auto outcome = download(release(), folder, checks());
    ASSERT_TRUE(outcome.saved) << outcome.error;
    EXPECT_EQ(outcome.saved->parent_path(), folder);
    // The plain name is taken by the edited file, so the download gets a hyphen and six upper-case
    // hexadecimal digits added before the extension.
    EXPECT_TRUE(std::regex_match(outcome.saved->filename().string(), std::regex(R"(Brenlo-1\.2\.0-[0-9A-F]{6}\.zip)")))
        << *outcome.saved;
    EXPECT_EQ(readFile(*outcome.saved), releases.current);
    EXPECT_EQ(readFile(name), edited);
    EXPECT_EQ(hits(UpdateServiceStandIn::downloadPath), 1);
    // Nothing else in the folder: no partial file under any name.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

TEST_F(StoreDownload, AGoodPatchRebuildsTheReleaseFromThePreviousArchiveWithoutTheArchive) {
    publish();
    savePrevious(folder);
    // Passes the arguments on unchanged to the real bspatch, so the same run shows both how the
    // tool was called and that its result is right.
    RecordingTool tool(root / "tool", "exec " + bspatch + " \"$@\"");
    std::vector<std::uint64_t> reports;
    auto outcome = download(release(releases.patch), folder, checks(PatchTool(tool.script)),
                            [&](std::uint64_t n) { reports.push_back(n); });
    ASSERT_TRUE(outcome.saved) << outcome.error;
    EXPECT_EQ(*outcome.saved, folder / StoreUpdate::archiveName(offered));
    const std::string saved = readFile(*outcome.saved);
    EXPECT_EQ(saved, releases.current);
    EXPECT_TRUE(StoreUpdate::authentic(saved, checks()));
    EXPECT_EQ(reports, std::vector<std::uint64_t>{releases.current.size()});
    EXPECT_EQ(hits(UpdateServiceStandIn::downloadPath), 0);
    EXPECT_EQ(hits(UpdateServiceStandIn::patchPath), 1);
    EXPECT_EQ(service.queries(UpdateServiceStandIn::patchPath), std::vector<std::string>{"id=9"});

    // Three paths in a private folder of the runtime directory, and nothing on the standard streams.
    auto lines = tool.lines();
    // One line for the count, three for the arguments and three for the standard streams.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "3");
    const fs::path workspace = fs::path(lines[1]).parent_path();
    EXPECT_EQ(workspace.parent_path(), fs::path(Channel::directory()));
    EXPECT_TRUE(isUUID(workspace.filename().string()));
    EXPECT_EQ(lines[1], (workspace / "base.zip").string());
    EXPECT_EQ(lines[2], (workspace / "out.zip").string());
    EXPECT_EQ(lines[3], (workspace / "update.patch").string());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()), std::vector<std::string>(3, "/dev/null"));
    // The previous archive stays where it was.
    EXPECT_EQ(readFile(folder / StoreUpdate::archiveName(installed)), releases.previous);
}

TEST_F(StoreDownload, APreviousArchiveThatIsNoPlainFileOfAcceptedSizeIsNoPatchSource) {
    publish();
    // Over the largest archive, though its digest is the one the patch names.
    std::string oversized = releases.previous;
    // One byte over the limit. The feed names the digest of these very bytes, so the size is the
    // one reason left to refuse them as a source.
    oversized.resize(std::size_t(StoreUpdate::archiveMaximum) + 1, 'x');
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> place;
        std::string sourceDigest;
    };
    const std::string previousDigest = StoreUpdate::digest(releases.previous);
    const Case cases[] = {
        {"a symbolic link to the previous archive",
         [&](const fs::path& name) {
             // The link leads to a perfectly good previous archive, so a check that followed links
             // would accept it.
             writeFile(root / "elsewhere.zip", releases.previous);
             fs::create_symlink(root / "elsewhere.zip", name);
         },
         previousDigest},
        {"a folder", [](const fs::path& name) { fs::create_directories(name); }, previousDigest},
        {"over 32 MiB", [&](const fs::path& name) { writeFile(name, oversized); }, StoreUpdate::digest(oversized)},
    };
    // One tool serves every case here, because it must not start in any of them; that is checked
    // once after the loop.
    RecordingTool tool(root / "tool", "exec " + bspatch + " \"$@\"");
    int downloads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a folder of its own, so the release saved by one case is not found by the
        // next and returned without a download.
        const fs::path into = root / c.name;
        fs::create_directories(into);
        c.place(into / StoreUpdate::archiveName(installed));
        auto outcome =
            download(release(releases.patch, std::nullopt, c.sourceDigest), into, checks(PatchTool(tool.script)));
        ASSERT_TRUE(outcome.saved) << outcome.error;
        EXPECT_EQ(readFile(*outcome.saved), releases.current);
        // The service counts across the cases, so the expected number goes up by one each time: 1,
        // 2, 3. The patch count below stays at 0, because without a usable source the patch is not
        // even fetched.
        EXPECT_EQ(hits(UpdateServiceStandIn::downloadPath), ++downloads);
        EXPECT_EQ(hits(UpdateServiceStandIn::patchPath), 0);
    }
    EXPECT_FALSE(tool.ran());
}

TEST_F(StoreDownload, APatchRefusedBeforeOrByTheToolFallsBackToTheFullArchive) {
    // The header's new size one more than the release's, with a digest to match.
    std::string resized = releases.patch;
    // In a bsdiff header the size of the new file is stored from byte 24 on, lowest byte first, so
    // this changes the size and leaves the length of the patch alone.
    resized[24] = char(resized[24] + 1);
    struct Case {
        const char* name;
        std::string served;
        std::optional<std::string> statedDigest;
        std::string tool;
        // Separates patches refused before the tool is started from results refused after it has
        // run.
        bool toolRuns;
        std::chrono::milliseconds limit = PatchTool::timeLimit;
    };
    // The first two cases must stop before the tool starts and the other three after it. In the
    // last one the tool copies the previous archive to the output: that file is properly signed
    // with the right key, so only its not being the offered release can rule it out.
    const Case cases[] = {
        {"a header size that is not the release's", resized, std::nullopt, "exec " + bspatch + " \"$@\"", false},
        {"a patch with another digest", releases.patch, std::string(64, 'e'), "exec " + bspatch + " \"$@\"", false},
        {"a tool that exits with 1", releases.patch, std::nullopt, "exit 1", true},
        // The watchdog's limit is short here, though long enough for the tool to write its record.
        {"a tool that hangs", releases.patch, std::nullopt, "exec sleep 30", true, 2s},
        {"a tool that writes something else", releases.patch, std::nullopt, "cp \"$1\" \"$2\"", true},
    };
    int downloads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int index = int(&c - cases);
        publish(std::nullopt, std::nullopt, c.served);
        const fs::path into = root / c.name;
        fs::create_directories(into);
        savePrevious(into);
        // ran() looks for a log file, so a folder shared between cases would make an earlier tool
        // look like this one.
        RecordingTool tool(root / ("tool-" + std::to_string(index)), c.tool);
        // With no stated digest the feed gives that of the served bytes. The resized patch
        // therefore passes the digest check, and its header is what stops it.
        auto outcome = download(release(c.served, c.statedDigest), into, checks(PatchTool(tool.script, c.limit)));
        ASSERT_TRUE(outcome.saved) << outcome.error;
        EXPECT_EQ(*outcome.saved, into / StoreUpdate::archiveName(offered));
        EXPECT_EQ(readFile(*outcome.saved), releases.current);
        EXPECT_EQ(hits(UpdateServiceStandIn::downloadPath), ++downloads);
        EXPECT_EQ(tool.ran(), c.toolRuns);
        // Ended and reaped: not even a zombie is left.
        if (c.toolRuns) {
            EXPECT_TRUE(gone(tool.process()));
        }
    }
}

TEST_F(StoreDownload, CancellingDuringThePatchFetchNeverFetchesTheArchive) {
    publish();
    UpdateServiceStandIn::Body stalled;
    stalled.bytes = releases.patch;
    // The service sends 16 bytes of the patch and then nothing more, which holds the download in
    // the middle of the fetch until it is cancelled.
    stalled.stallAfter = 16;
    service.serve(UpdateServiceStandIn::patchPath, stalled);
    savePrevious(folder);
    // The StoreUpdate is a temporary that is gone at the end of this statement, so the running
    // task must not depend on it.
    auto task = release(releases.patch).download(folder, nullptr, service.service(), checks());
    // A count of 1 shows that the request has arrived; settling after that lets the first bytes
    // come in before the cancellation.
    ASSERT_TRUE(runUntil([&] { return hits(UpdateServiceStandIn::patchPath) == 1; }));
    settle();
    task.cancel();
    auto outcome = outcomeOf(task);
    EXPECT_TRUE(outcome.cancelled);
    // A cancelled patch fetch must not be taken for a failed one, which would fall back to the
    // full archive. This gives such a request time to show up before the counts are checked.
    settle();
    EXPECT_EQ(hits(UpdateServiceStandIn::downloadPath), 0);
    EXPECT_FALSE(fs::exists(folder / StoreUpdate::archiveName(offered)));
}

TEST_F(StoreDownload, CancellingWhileTheToolRunsEndsTheToolAndFetchesNoArchive) {
    publish();
    savePrevious(folder);
    RecordingTool tool(root / "tool", "exec sleep 30");
    auto task = release(releases.patch).download(folder, nullptr, service.service(), checks(PatchTool(tool.script)));
    // The log proves that the process is running, so the cancellation hits a live tool and not the
    // steps before it.
    ASSERT_TRUE(runUntil([&] { return tool.ran(); }));
    task.cancel();
    EXPECT_TRUE(outcomeOf(task).cancelled);
    // Well before the watchdog's 20 seconds: the tool is ended and reaped, and its folder removed.
    const pid_t pid = tool.process();
    // Cancelling can complete the task before the process has been cleaned up, so both conditions
    // are waited for and not checked once.
    EXPECT_TRUE(runUntil([&] { return gone(pid) && noWorkspace(); }, 5000));
    EXPECT_EQ(hits(UpdateServiceStandIn::downloadPath), 0);
    EXPECT_FALSE(fs::exists(folder / StoreUpdate::archiveName(offered)));
}

TEST_F(StoreDownload, DigestTextThatIsNotExactlyTheDigestAndALineFeedFetchesNoArchive) {
    const std::string digest = StoreUpdate::digest(releases.current);
    struct Case {
        // Also the trace text for the case, so a failed expectation says which text was served.
        const char* name;
        std::string text;
        Failure::Kind failure;
    };
    // A carriage return makes 66 bytes, one more than a digest text may have.
    const Case cases[] = {
        {"without its line feed", digest, Failure::damaged},
        {"with a carriage return before the line feed", digest + "\r\n", Failure::invalid},
        {"another digest", std::string(64, 'f') + "\n", Failure::damaged},
        {"upper case",
         [&] {
             // These are the same 64 digits in value and the text has the right length of 65
             // bytes; the comparison is by character, so it still does not match.
             std::string upper = digest;
             std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
             return upper + "\n";
         }(),
         Failure::damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.text);
        auto outcome = download(release(releases.patch), folder, checks());
        EXPECT_EQ(outcome.failure, c.failure) << outcome.error;
    }
    EXPECT_EQ(hits(UpdateServiceStandIn::downloadPath), 0);
    EXPECT_EQ(hits(UpdateServiceStandIn::patchPath), 0);
    // The folder is shared by the cases, so one check at the end covers them all.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(StoreDownload, AFullArchiveThatIsNotTheReleaseIsDamagedAndNothingIsSaved) {
    struct Case {
        const char* name;
        std::string served;
    };
    // The first and third cases keep the right length and differ in content; the second is also
    // shorter than the size the feed states. No patch is offered, so there is nothing else to fall
    // back on.
    const Case cases[] = {
        {"one changed byte", flipped(releases.current, 3000)},
        {"one byte short", releases.current.substr(0, releases.current.size() - 1)},
        {"no ZIP header", "XX" + releases.current.substr(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish(std::nullopt, c.served);
        auto outcome = download(release(), folder, checks());
        EXPECT_EQ(outcome.failure, Failure::damaged) << outcome.error;
    }
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(StoreDownload, AFolderThatCannotTakeTheFileGivesTheSystemsError) {
    // Root may write to a folder whatever its mode says, so the refusal can be produced only in a
    // process without that privilege.
    if (!brenlo::testing::Unprivileged::runsHere()) return;
    publish();
    fs::permissions(folder, fs::perms(0555));
    auto outcome = download(release(), folder, checks());
    // The mode is restored before the checks, so that a failed one does not leave behind a folder
    // that cannot be emptied.
    fs::permissions(folder, fs::perms(0755));
    EXPECT_FALSE(outcome.saved);
    EXPECT_EQ(outcome.systemError, EACCES) << outcome.error;
    EXPECT_TRUE(fs::is_empty(folder));
}

// ---- the checks of a saved archive --------------------------------------------------------------

class StoreArchive : public StoreDownload {};

TEST_F(StoreArchive, OnlyTheKeysSignatureInAWellFormedCommentIsAuthentic) {
    const std::string& good = releases.current;
    // The signature comment is the very end of the archive. Just before it stand the two bytes of
    // its length, and the ZIP end record begins endRecordLength bytes before it.
    const std::size_t comment = good.size() - ArchiveSignature::commentLength;
    // Puts another text where the encoded signature stands. The texts used here are as long as the
    // original, so the comment's length stays right and the text itself is what gets judged.
    auto replaceSignature = [&](const std::string& text) {
        std::string bytes = good;
        bytes.replace(comment + ArchiveSignature::marker.size(), ArchiveSignature::encodedLength, text);
        return bytes;
    };
    auto signatureText = good.substr(comment + ArchiveSignature::marker.size());
    // The smallest signed archive: an empty ZIP (its end record alone) and the comment.
    const std::string empty = ArchiveSignature::sign(std::string("PK\x05\x06", 4) + std::string(18, '\0'),
                                                     *KeyPair::read(releases.secretKey));
    // The end record is 4 + 18 = 22 bytes and the comment 98, which together make 120. The "119
    // bytes" case below is this archive without its first byte.
    ASSERT_EQ(empty.size(), 120u);
    const PublicKey other = KeyPair::generate().publicKey();
    struct Case {
        const char* name;
        std::string bytes;
        bool authentic;
        std::optional<PublicKey> key = std::nullopt;
    };
    // A signature is 64 bytes, or 88 Base64 characters. The two cases with wrong byte counts keep
    // that text length: 63 bytes encode to 84 characters and get four more "=", and 66 bytes
    // encode to exactly 88 without padding. The right number of characters is therefore not
    // enough; the decoded length counts too.
    const Case cases[] = {
        {"a good archive", good, true},
        {"the smallest archive", empty, true},
        {"a comment length of 97",
         [&] {
             std::string bytes = good;
             // The low byte of the comment length. The comment itself still has 98 bytes, so the
             // end record no longer agrees with where the file ends.
             bytes[comment - 2] = char(97);
             return bytes;
         }(),
         false},
        {"another marker",
         [&] {
             std::string bytes = good;
             bytes.replace(comment, ArchiveSignature::marker.size(), "Brenlo-v2:");
             return bytes;
         }(),
         false},
        {"no end record before the comment", flipped(good, comment - ArchiveSignature::endRecordLength), false},
        {"Base64 of 63 bytes", replaceSignature(base64::encode(std::string(63, 'a')) + "===="), false},
        {"Base64 of 66 bytes", replaceSignature(base64::encode(std::string(66, 'a'))), false},
        {"Base64 with a newline inside",
         replaceSignature(signatureText.substr(0, 40) + "\n" + signatureText.substr(41)), false},
        {"119 bytes", empty.substr(1), false},
        {"one flipped byte in the body", flipped(good, 100), false},
        {"one flipped byte in the signature", replaceSignature([&] {
             std::string text = signatureText;
             // Swaps one letter for another from the Base64 alphabet, so the text still decodes to
             // 64 bytes and it is the signature check that has to fail.
             text[10] = text[10] == 'A' ? 'B' : 'A';
             return text;
         }()),
         false},
        {"another key", good, false, other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StoreUpdate::authentic(c.bytes, ReleaseChecks(c.key.value_or(releases.key))), c.authentic);
    }
}

TEST_F(StoreArchive, ASnapshotIsOnlyARegularZipOfTheStatedSizeAndDigest) {
    const std::string& bytes = releases.current;
    const std::string digest = StoreUpdate::digest(bytes);
    const auto size = std::int64_t(bytes.size());
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> make;
        // Without a value no size is stated, and the file is judged by its kind, name and content.
        std::optional<std::int64_t> size;
        bool read;
    };
    auto file = [&](const std::string& name, const std::string& content) {
        // The strings are captured by copy because the returned function runs later, when the
        // arguments of this call no longer exist.
        return [=](const fs::path& at) {
            writeFile(at / name, content);
            return at / name;
        };
    };
    const Case cases[] = {
        {"the archive", file("a.zip", bytes), size, true},
        {"the archive of any size", file("a.zip", bytes), std::nullopt, true},
        {"another size stated", file("a.zip", bytes), size - 1, false},
        {"another name", file("a.zip.part", bytes), size, false},
        {"an empty file", file("a.zip", ""), std::nullopt, false},
        {"one changed byte", file("a.zip", flipped(bytes, 4000)), size, false},
        {"no ZIP header", file("a.zip", "PK\x05\x06" + bytes.substr(4)), std::nullopt, false},
        {"a symbolic link",
         [&](const fs::path& at) {
             // The target has the right name ending, size and digest, so being a link is the one
             // thing wrong with this path.
             writeFile(at / "target.zip", bytes);
             fs::create_symlink(at / "target.zip", at / "a.zip");
             return at / "a.zip";
         },
         size, false},
        {"a folder",
         [](const fs::path& at) {
             fs::create_directories(at / "a.zip");
             return at / "a.zip";
         },
         std::nullopt, false},
        {"a FIFO",
         [](const fs::path& at) {
             ::mkfifo((at / "a.zip").c_str(), 0600);
             // Opening a FIFO for reading normally blocks until a writer appears, and there is
             // none here, so the snapshot also has to return without waiting.
             return at / "a.zip";
         },
         std::nullopt, false},
        {"missing", [](const fs::path& at) { return at / "a.zip"; }, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path at = root / c.name;
        fs::create_directories(at);
        auto read = StoreUpdate::snapshot(c.make(at), digest, c.size);
        EXPECT_EQ(read.has_value(), c.read);
        if (read) {
            EXPECT_EQ(*read, bytes);
        }
    }
    // Over the largest archive, whatever its digest.
    std::string oversized = bytes;
    oversized.resize(std::size_t(StoreUpdate::archiveMaximum) + 1, 'x');
    writeFile(root / "big.zip", oversized);
    // The digest passed is that of the oversized bytes, so it matches and the size limit alone
    // decides.
    EXPECT_FALSE(StoreUpdate::snapshot(root / "big.zip", StoreUpdate::digest(oversized)));
    // The standard SHA-256 test value for "abc", which fixes both the algorithm and the lower-case
    // spelling the feed and the digest text use.
    EXPECT_EQ(StoreUpdate::digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(StoreArchive, SavingNeverReplacesAFile) {
    const StoreUpdate update = release();
    const fs::path name = folder / StoreUpdate::archiveName(offered);
    // save() does not look at the content, so short words are enough to tell the files apart. The
    // first takes the plain name and later ones get names of their own.
    EXPECT_EQ(update.save("first", folder), name);
    fs::path second = update.save("second", folder);
    fs::path third = update.save("third", folder);
    EXPECT_NE(second, name);
    EXPECT_NE(third, second);
    EXPECT_EQ(readFile(name), "first");
    EXPECT_EQ(readFile(second), "second");
    EXPECT_EQ(readFile(third), "third");
    // Three saves and three files: no temporary file is left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
    // A link under the name is not followed either.
    const fs::path other = root / "other";
    fs::create_directories(other);
    fs::create_symlink(root / "target", other / StoreUpdate::archiveName(offered));
    // The link is dangling, so a plain existence check, which follows links, would call the name
    // free, and writing through it would create the target.
    fs::path linked = update.save("fourth", other);
    EXPECT_NE(linked.filename(), StoreUpdate::archiveName(offered));
    EXPECT_FALSE(fs::exists(root / "target"));
    // The folder has to exist; saving reports the system's error and does not create it.
    EXPECT_THROW(update.save("fifth", root / "missing"), PlatformError);
}

// What a ZIP holds, entry by entry: "path mode" for files and folders, "path -> target" for links.
std::vector<std::string> listing(const std::string& zip) {
    std::vector<std::string> entries;
    // The reader works directly on the string's memory, so `zip` has to outlive it; it does, as
    // the reader is freed before returning.
    archive* reader = archive_read_new();
    archive_read_support_format_zip(reader);
    EXPECT_EQ(archive_read_open_memory(reader, zip.data(), zip.size()), ARCHIVE_OK);
    archive_entry* entry = nullptr;
    // Anything other than ARCHIVE_OK ends the loop, the end of the archive as well as an error. A
    // damaged ZIP thus gives a shorter list, which the comparison in the test catches.
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
        std::string line = archive_entry_pathname(entry);
        if (archive_entry_filetype(entry) == AE_IFLNK) {
            line += std::string(" -> ") + archive_entry_symlink(entry);
        } else {
            char mode[8];
            // Permission bits alone, without the file type, as a space and four octal digits: an
            // executable gives " 0755", which fits in the 8 bytes with its terminator.
            std::snprintf(mode, sizeof mode, " %04o", unsigned(archive_entry_perm(entry)));
            line += mode;
        }
        entries.push_back(line);
    }
    archive_read_free(reader);
    return entries;
}

TEST_F(StoreArchive, BrenloSignPacksTheAppDirectoryUnderBrenloAndSignsItsComment) {
    const fs::path app = releases.folder / ("app-" + offered);
    fs::permissions(app, fs::perms(0755));
    // The packed folder is called app-1.2.0 on disk, yet the entries begin with Brenlo/. Folders
    // get entries of their own before their contents, and the link is stored as a link, not as a
    // copy of its target.
    EXPECT_EQ(
        listing(releases.current),
        (std::vector<std::string>{"Brenlo/ 0755", "Brenlo/app.json 0644", "Brenlo/bin/ 0755", "Brenlo/bin/brenlo 0755",
                                  "Brenlo/bin/brenlo-link -> brenlo", "Brenlo/share/ 0755", "Brenlo/share/brenlo/ 0755",
                                  "Brenlo/share/brenlo/data.bin 0644"}));
    EXPECT_TRUE(StoreUpdate::authentic(releases.current, checks()));

    // Signing the same archive with an empty comment gives the same bytes (Ed25519 is deterministic).
    const std::string unsignedArchive =
        releases.current.substr(0, releases.current.size() - ArchiveSignature::commentLength - 2) +
        std::string(2, '\0');
    // The archive above loses its comment and the two length bytes before it and gets a length of
    // zero instead. It is still a complete ZIP, which shows that a missing signature is enough for
    // a refusal.
    EXPECT_FALSE(StoreUpdate::authentic(unsignedArchive, checks()));
    const fs::path zip = root / "release.zip";
    writeFile(zip, unsignedArchive);
    // Signs the file in place, so the result is read back from the same path.
    EXPECT_EQ(run({BRENLO_SIGN, "sign-archive", zip, "--unchecked", "--key", releases.secretKey}), 0);
    EXPECT_EQ(readFile(zip), releases.current);
    // A signed archive is not signed again, and packing never replaces a file.
    EXPECT_NE(run({BRENLO_SIGN, "sign-archive", zip, "--unchecked", "--key", releases.secretKey}), 0);
    // A refused command must also leave the file as it was, so the bytes are compared again after
    // each refusal.
    EXPECT_EQ(readFile(zip), releases.current);
    EXPECT_NE(run({BRENLO_SIGN, "pack", app, zip, "--unchecked", "--key", releases.secretKey}), 0);
    EXPECT_EQ(readFile(zip), releases.current);
    // The two entries are the Downloads folder from SetUp and release.zip; a temporary file left
    // by one of the commands would make a third.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);
}

}  // namespace
