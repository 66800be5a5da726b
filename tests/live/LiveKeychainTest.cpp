/*
 * Runs LiveKeychain's save, load and remove against a real keyring service that each test controls
 * through TestKeyring. The fixture starts the keyring with a known password. Tests then finish
 * each operation with runTask or errorOf and inspect the stored item through TestKeyring as well,
 * so a save isn't judged by load alone. Restarting the keyring with another password gives a
 * locked one, and the final test starts none at all. Failures are compared as whole sentences.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Brenlo/live/LiveKeychain.h"
#include "BuildConfig.h"
#include "agentwire/BrenloError.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestKeyring.h"

using namespace brenlo;
using brenlo::testing::runTask;
using brenlo::testing::TestKeyring;

namespace {

const std::string password = "keyring password of the test";
const std::string firstKey = "sk-proj-first-0123456789";
const std::string secondKey = "sk-proj-second-9876543210";

const std::string readFailure = "Couldn’t read the OpenAI key. Check login keyring access in Settings → Live.";
const std::string saveFailure =
    "The login keyring couldn’t save the project key. Check login keyring access and try again.";
const std::string removeFailure = "The login keyring couldn’t remove the project key.";
const std::string invalidKey = "Enter a valid OpenAI project API key.";

// Turns a BrenloError into its message; an exception of another type passes through and fails the
// test. The task's value is dropped, so "(no error)" shows that a load finished, not what it
// found.
template <typename T>
std::string errorOf(const Task<T>& task) {
    try {
        runTask(task, 30000);
    } catch (const BrenloError& error) {
        EXPECT_EQ(error.message.find("sk-"), std::string::npos) << "no key in an error text";
        return error.message;
    }
    return "(no error)";
}

class LiveKeychainTest : public ::testing::Test {
protected:
    void SetUp() override { keyring.start(password); }

    // The keyring items of the Live key, as the service lists them.
    TestKeyring::Items stored() const {
        return keyring.search({{"service", std::string(build::appID) + ".live.openai"}, {"account", "api.openai.com"}});
    }
    // Uses EXPECT because gtest's ASSERT macros need a function returning void. The test therefore
    // goes on after a failure, and the empty string avoids calling front() on an empty list.
    std::string onlyItem() const {
        auto items = stored();
        EXPECT_EQ(items.unlocked.size(), 1u);
        EXPECT_TRUE(items.locked.empty());
        return items.unlocked.empty() ? std::string() : items.unlocked.front();
    }

    TestKeyring keyring;
};

TEST_F(LiveKeychainTest, ASavedKeyIsStoredTrimmedAndLoadsBack) {
    // The trailing U+00A0 is two bytes in UTF-8, so trimming ASCII blanks alone would leave it on
    // the key.
    runTask(LiveKeychain::save(" \t" + firstKey + " \r\n\u00a0"));
    EXPECT_EQ(runTask(LiveKeychain::load()), firstKey);

    std::string item = onlyItem();
    EXPECT_EQ(keyring.secret(item), firstKey);
    EXPECT_EQ(keyring.label(item), "Brenlo Live · OpenAI");
    auto attributes = keyring.attributes(item);
    EXPECT_EQ(attributes["service"], std::string(build::appID) + ".live.openai");
    EXPECT_EQ(attributes["account"], "api.openai.com");
    EXPECT_EQ(attributes["xdg:schema"], build::appID);
}

TEST_F(LiveKeychainTest, NothingStoredIsNoKeyAndRemovingItTwiceSucceeds) {
    EXPECT_EQ(runTask(LiveKeychain::load()), std::nullopt);
    runTask(LiveKeychain::save(firstKey));
    runTask(LiveKeychain::remove());
    EXPECT_TRUE(stored().unlocked.empty());
    runTask(LiveKeychain::remove());
    EXPECT_EQ(runTask(LiveKeychain::load()), std::nullopt);
}

TEST_F(LiveKeychainTest, ASecondSaveReplacesTheKeyInPlace) {
    runTask(LiveKeychain::save(firstKey));
    std::string item = onlyItem();
    // A label changed between the saves shows an update in place: deleting the item and creating a
    // new one would lose it.
    keyring.setLabel(item, "My OpenAI project");
    runTask(LiveKeychain::save(secondKey));
    EXPECT_EQ(onlyItem(), item);
    EXPECT_EQ(keyring.label(item), "My OpenAI project");
    EXPECT_EQ(runTask(LiveKeychain::load()), secondKey);
}

TEST_F(LiveKeychainTest, AnInvalidKeyIsRefusedAndTheStoredOneStays) {
    runTask(LiveKeychain::save(firstKey));
    for (const std::string key : {"", "  ", "sk-admin-0123456789ab", "sk-proj 0123456789", "sk-short"})
        EXPECT_EQ(errorOf(LiveKeychain::save(key)), invalidKey) << key;
    EXPECT_EQ(runTask(LiveKeychain::load()), firstKey);
    // Called for its expectations: the refused saves added no second item.
    onlyItem();
}

TEST_F(LiveKeychainTest, AStoredValueThatIsNoKeyFailsTheRead) {
    const std::vector<std::string> values{
        "not a key",
        "sk-short",
        firstKey + "\n",
        "sk-proj-é0123456789",
        // A reader that stops at the NUL would find a valid key here.
        firstKey + std::string(1, '\0') + "tail",
        std::string(1, '\0') + firstKey,
        "",
    };
    runTask(LiveKeychain::save(firstKey));
    std::string item = onlyItem();
    for (const auto& value : values) {
        // Writing through the keyring bypasses save's trimming and checks, so load must judge the
        // value itself. A trailing line feed, which save would trim, makes load fail.
        keyring.setSecret(item, value);
        ASSERT_EQ(keyring.secret(item), value);
        EXPECT_EQ(errorOf(LiveKeychain::load()), readFailure) << "stored " << value.size() << " bytes";
    }
}

TEST_F(LiveKeychainTest, ALockedKeyringIsNeverTakenForNoKey) {
    runTask(LiveKeychain::save(firstKey));
    keyring.stop();
    keyring.start("a wrong password");
    // Proves the restart really left the item locked; otherwise the failures below could have
    // another cause.
    ASSERT_EQ(stored().locked.size(), 1u);
    EXPECT_EQ(errorOf(LiveKeychain::load()), readFailure);
    EXPECT_EQ(errorOf(LiveKeychain::save(secondKey)), saveFailure);
    EXPECT_EQ(errorOf(LiveKeychain::remove()), removeFailure);

    keyring.stop();
    keyring.start(password);
    EXPECT_EQ(runTask(LiveKeychain::load()), firstKey) << "nothing changed while locked";
}

TEST_F(LiveKeychainTest, ALockedKeyringTakesNoNewKey) {
    keyring.stop();
    keyring.start("a wrong password");
    EXPECT_EQ(errorOf(LiveKeychain::save(firstKey)), saveFailure);
    // Load succeeds here because no item exists. In the test above a locked item does exist, and
    // the same call fails.
    EXPECT_EQ(errorOf(LiveKeychain::load()), "(no error)") << "still nothing stored";

    keyring.stop();
    keyring.start(password);
    runTask(LiveKeychain::save(firstKey));
    EXPECT_EQ(runTask(LiveKeychain::load()), firstKey) << "the same keyring, unlocked";
}

TEST(LiveKeychain, WithoutASecretServiceEveryOperationFails) {
    // Never started, hence a plain TEST: the fixture's SetUp would start a keyring.
    TestKeyring keyring;
    EXPECT_EQ(errorOf(LiveKeychain::load()), readFailure);
    EXPECT_EQ(errorOf(LiveKeychain::save(firstKey)), saveFailure);
    EXPECT_EQ(errorOf(LiveKeychain::remove()), removeFailure);
    EXPECT_EQ(errorOf(LiveKeychain::save("sk-admin-0123456789ab")), invalidKey) << "the key is checked first";
}

}  // namespace
