/*
 * Builds small app directories, signs them with test keys and checks what verification accepts. A
 * test lays out the tree with makeApp, signs it and calls verify, which gives a value holding the
 * manifest on success, none on a refusal, and throws when the directory is not there to read.
 * Changes made after signing test the match between tree and manifest; changes made before it are
 * covered by the manifest and test the rules themselves. The last test decodes manifest text
 * without any directory.
 */
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Brenlo/signing/CodeSignature.h"
#include "Brenlo/platform/PlatformError.h"
#include "Brenlo/signing/Sha256.h"
#include "tests/support/TestHome.h"
#include "tests/support/TestSigners.h"

using namespace brenlo;
namespace fs = std::filesystem;

namespace {

constexpr const char* identifier = "app.example.Demo";
constexpr const char* team = "TEAMTEST01";

void write(const fs::path& path, const std::string& text, mode_t mode = 0644) {
    // The temporary stream closes at the end of this statement, so the text is written before the
    // mode is set. The mode needs its own call because the umask applies when the stream creates a
    // file, and an existing file would keep its old mode.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

using Signers = brenlo::testing::TestSigners;

struct Header : Signers::Header {
    Header() {
        // Inside the struct the plain name means the inherited member, so :: is needed to reach
        // the constant.
        identifier = ::identifier;
        team = ::team;
    }
};

class CodeSignatureTest : public ::testing::Test {
protected:
    SigningKeys keys() const { return Signers::keys(team); }

    // A small app directory with a file of each kind, in a folder of its own.
    fs::path makeApp(const std::string& name) {
        // The app lies one level down in a folder named after the case, so removing the parent
        // also clears what a case puts beside the app.
        auto app = brenlo::testing::TestHome::current().root() / "signatures" / name / "Demo";
        fs::remove_all(app.parent_path());
        fs::create_directories(app / "bin");
        fs::create_directories(app / "lib");
        fs::create_directories(app / "share" / "empty");
        // Modes are set outright because the umask would otherwise decide them, and verification
        // depends on modes.
        for (const fs::path& folder : {app, app / "bin", app / "lib", app / "share", app / "share" / "empty"})
            ::chmod(folder.c_str(), 0755);
        write(app / "app.json",
              std::string(R"({"CFBundleIdentifier":")") + identifier + R"(","CFBundleExecutable":"demo"})");
        // The literal is split since a hex escape takes in every hex digit that follows it: the E
        // of ELF would become part of the number.
        write(app / "bin" / "demo",
              "\x7f"
              "ELF demo program bytes",
              0755);
        write(app / "lib" / "libdemo.so.1", "library", 0644);
        fs::create_symlink("libdemo.so.1", app / "lib" / "libdemo.so");
        return app;
    }

    static void sign(const fs::path& app, const KeyPair& key, const Header& header = {}) {
        Signers::sign(app, key, header);
    }

    bool verifies(const fs::path& app, bool distribution = true) const {
        return CodeSignature::verify(app, identifier, distribution, keys()).has_value();
    }

    const KeyPair* release_ = &Signers::release();
    const KeyPair* development_ = &Signers::development();
};

TEST_F(CodeSignatureTest, TheManifestListsEveryEntryButTheSignature) {
    auto app = makeApp("listing");
    sign(app, *release_);
    auto signed_ = CodeSignature::verify(app, identifier, true, keys());
    ASSERT_TRUE(signed_);
    std::vector<std::string> paths;
    for (const auto& entry : signed_->manifest().files) paths.push_back(entry.path);
    // The paths come sorted, with folders and links listed in their own right and the signature
    // folder left out.
    EXPECT_EQ(paths, (std::vector<std::string>{"app.json", "bin", "bin/demo", "lib", "lib/libdemo.so",
                                               "lib/libdemo.so.1", "share", "share/empty"}));
    const auto* program = signed_->manifest().find("bin/demo");
    ASSERT_TRUE(program);
    EXPECT_EQ(program->mode, 0755u);
    EXPECT_EQ(program->sha256, Sha256::of("\x7f"
                                          "ELF demo program bytes"));
    EXPECT_EQ(signed_->manifest().find("lib/libdemo.so")->target, "libdemo.so.1");
    EXPECT_EQ(signed_->info().identifier(), std::optional<std::string>(identifier));
}

TEST_F(CodeSignatureTest, EveryChangeToASignedTreeIsRefusedWhileTheUntouchedCopyPasses) {
    // Changes made after signing: the tree no longer is the one the signature covers.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
    };
    const Case cases[] = {
        {"a changed byte",
         [](const fs::path& a) {
             // Only the last letter differs, so the file keeps its size and mode and the content
             // alone gives the change away.
             write(a / "bin" / "demo",
                   "\x7f"
                   "ELF demo program bytez",
                   0755);
         }},
        {"an extra file", [](const fs::path& a) { write(a / "share" / "extra", ""); }},
        {"an extra folder", [](const fs::path& a) { fs::create_directory(a / "share" / "more"); }},
        {"a missing file", [](const fs::path& a) { fs::remove(a / "lib" / "libdemo.so.1"); }},
        {"a missing empty folder", [](const fs::path& a) { fs::remove(a / "share" / "empty"); }},
        {"a file turned into a symlink",
         [](const fs::path& a) {
             // The program is moved beside the app and linked back, so reading through the link
             // still gives the signed bytes; only the kind of entry has changed.
             fs::rename(a / "bin" / "demo", a.parent_path() / "demo");
             fs::create_symlink(a.parent_path() / "demo", a / "bin" / "demo");
         }},
        {"a link turned elsewhere",
         [](const fs::path& a) {
             fs::remove(a / "lib" / "libdemo.so");
             fs::create_symlink("../bin/demo", a / "lib" / "libdemo.so");
         }},
        {"another mode", [](const fs::path& a) { ::chmod((a / "bin" / "demo").c_str(), 0700); }},
        {"a FIFO", [](const fs::path& a) { ::mkfifo((a / "share" / "pipe").c_str(), 0644); }},
        {"an extra file beside the signature", [](const fs::path& a) { write(a / "signature" / "notes", ""); }},
        {"an edited manifest",
         [](const fs::path& a) {
             std::ifstream in(a / "signature" / "manifest.json");
             std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
             // Swaps five characters, the version with its quotes. The manifest must contain them:
             // otherwise find gives npos and replace throws.
             text.replace(text.find("\"1.0\""), 5, "\"9.0\"");
             write(a / "signature" / "manifest.json", text);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = makeApp(c.name);
        sign(app, *release_);
        // The newly signed copy is known to verify at this point, so the one change alone accounts
        // for the refusal.
        ASSERT_TRUE(verifies(app));
        c.change(app);
        EXPECT_FALSE(verifies(app));
        // Dropping the demand for distribution does not relax the match with the tree.
        EXPECT_FALSE(verifies(app, false));
    }
}

TEST_F(CodeSignatureTest, ASignatureOverAnUnsafeOrUntrustedTreeIsRefused) {
    // The manifest matches the tree in each case: only the rule refuses it.
    KeyPair stranger = KeyPair::generate();
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> before;
        // Borrowed, so the key must outlive the case; stranger is created before the list for that
        // reason.
        const KeyPair* key;
        Header header;
        bool distribution;
    };
    Header development;
    development.distribution = false;
    Header otherIdentifier;
    otherIdentifier.identifier = "app.example.Other";
    Header otherTeam;
    otherTeam.team = "TEAMTEST02";
    Header notHardened;
    notHardened.hardened = false;
    Header debuggable;
    debuggable.debuggable = true;
    auto nothing = [](const fs::path&) {};
    // In the octal modes a leading 4 or 2 is the set-user-ID or set-group-ID bit, and a last digit
    // of 6 or 7 lets everyone write.
    const Case cases[] = {
        {"mode 4755", [](const fs::path& a) { ::chmod((a / "bin" / "demo").c_str(), 04755); }, release_, {}, true},
        {"mode 2755", [](const fs::path& a) { ::chmod((a / "bin" / "demo").c_str(), 02755); }, release_, {}, false},
        {"mode 0666", [](const fs::path& a) { ::chmod((a / "app.json").c_str(), 0666); }, release_, {}, true},
        {"a folder writable by all",
         [](const fs::path& a) { ::chmod((a / "share").c_str(), 0777); },
         release_,
         {},
         false},
        {"the app directory writable by all", [](const fs::path& a) { ::chmod(a.c_str(), 0757); }, release_, {}, false},
        {"a key nobody trusts", nothing, &stranger, {}, false},
        {"the development key for distribution", nothing, development_, {}, true},
        {"not marked for distribution", nothing, release_, development, true},
        {"a wrong identifier", nothing, release_, otherIdentifier, false},
        {"app.json naming another identifier",
         [](const fs::path& a) { write(a / "app.json", R"({"CFBundleIdentifier":"app.example.Other"})"); },
         release_,
         {},
         false},
        {"app.json that is no object", [](const fs::path& a) { write(a / "app.json", "[]"); }, release_, {}, false},
        {"a wrong team", nothing, release_, otherTeam, false},
        {"hardened false", nothing, release_, notHardened, false},
        {"debuggable true", nothing, release_, debuggable, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = makeApp(std::string("rule ") + c.name);
        // This must run before signing, or the refusal would come from a mismatch and prove
        // nothing about the rule.
        c.before(app);
        sign(app, *c.key, c.header);
        EXPECT_FALSE(verifies(app, c.distribution));
    }

    // And what does pass: the development key without distribution, the release key either way.
    auto app = makeApp("development");
    sign(app, *development_, development);
    EXPECT_TRUE(verifies(app, false));
    EXPECT_FALSE(verifies(app, true));
    app = makeApp("release for development");
    sign(app, *release_, development);
    EXPECT_TRUE(verifies(app, false));
}

TEST_F(CodeSignatureTest, ACopyThatCannotBeReadIsAFailureToReadNotAMismatch) {
    auto missing = brenlo::testing::TestHome::current().root() / "signatures" / "nowhere" / "Demo";
    EXPECT_THROW(CodeSignature::verify(missing, identifier, true, keys()), PlatformError);
    auto unsigned_ = makeApp("unsigned");
    // The directory can be read but holds no signature, which counts as a refusal and not as an
    // error.
    EXPECT_EQ(CodeSignature::verify(unsigned_, identifier, true, keys()), std::nullopt);
}

TEST_F(CodeSignatureTest, AFileIsOpenedFromTheVerifiedFolderAndCheckedOnItsDescriptor) {
    auto app = makeApp("open");
    sign(app, *release_);
    auto signed_ = CodeSignature::verify(app, identifier, true, keys());
    ASSERT_TRUE(signed_);

    auto program = signed_->open("bin/demo");
    ASSERT_TRUE(program);
    struct stat st;
    ASSERT_EQ(::stat((app / "bin" / "demo").c_str(), &st), 0);
    // Device and inode together identify a file, so the result can be tied to the one at the path
    // without comparing contents.
    EXPECT_EQ(program->device, st.st_dev);
    EXPECT_EQ(program->inode, st.st_ino);
    EXPECT_EQ(program->identifier, identifier);
    EXPECT_TRUE(program->distribution);
    EXPECT_EQ(signed_->open("lib/libdemo.so"), std::nullopt) << "a link is never followed";
    EXPECT_EQ(signed_->open("bin"), std::nullopt);
    EXPECT_EQ(signed_->open("bin/other"), std::nullopt);

    // The folder was checked once; what is put at a path afterwards is checked again when opened.
    write(app / "bin" / "demo.new", "something else", 0755);
    // The rename puts a new inode at the path and leaves the old one to the open descriptor;
    // writing in place would have changed the bytes behind that descriptor too.
    fs::rename(app / "bin" / "demo.new", app / "bin" / "demo");
    EXPECT_EQ(signed_->open("bin/demo"), std::nullopt);
    // The descriptor opened before still holds the checked file.
    char first = 0;
    EXPECT_EQ(::pread(program->descriptor.get(), &first, 1, 0), 1);
    EXPECT_EQ(first, '\x7f');
}

TEST(AppManifest, DecodingRefusesPathsOutsideTheDirectoryAndDuplicates) {
    // Wraps file entries in an otherwise complete manifest, so a refusal can only come from the
    // entries.
    auto manifest = [](const std::string& files) {
        return R"({"identifier":"a","team":"t","version":"1","distribution":true,"hardened":true,"debuggable":false,"files":[)" +
               files + "]}";
    };
    // A SHA-256 digest is 32 bytes, hence 64 hex digits; only its form matters here, as no file is
    // read.
    std::string digest(64, 'a');
    auto file = [&](const std::string& path) {
        return R"({"path":")" + path + R"(","type":"file","mode":"0644","sha256":")" + digest + R"("})";
    };
    EXPECT_TRUE(AppManifest::decode(manifest(file("bin/x"))));
    // The paths climb out, are absolute, have an empty or dot part, end in a slash, are empty or
    // name the signature folder, and one list repeats a path. The last four entries have an
    // unknown type, a mode of three digits instead of four, a digest that is too short, and a
    // symlink without a target.
    for (const std::string& bad :
         {file("../x"), file("/etc/passwd"), file("bin//x"), file("bin/./x"), file("bin/"), file(""), file("signature"),
          file("signature/manifest.json"), file("a") + "," + file("a"),
          std::string(R"({"path":"x","type":"fifo","mode":"0644"})"),
          std::string(R"({"path":"x","type":"file","mode":"644","sha256":")") + digest + "\"}",
          std::string(R"({"path":"x","type":"file","mode":"0644","sha256":"ABC"})"),
          std::string(R"({"path":"x","type":"symlink","mode":"0777"})")}) {
        EXPECT_EQ(AppManifest::decode(manifest(bad)), std::nullopt) << bad;
    }
    EXPECT_EQ(AppManifest::decode(R"({"identifier":"a"})"), std::nullopt);
}

}  // namespace
