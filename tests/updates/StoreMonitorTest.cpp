#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "BuildConfig.h"
#include "Brenlo/updates/StoreInstaller.h"
#include "Brenlo/updates/StoreMonitor.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestHome.h"

using namespace brenlo;

namespace {

std::filesystem::path freshDefaults(const std::string& name) {
    auto dir = brenlo::testing::TestHome::current().root() / "updates" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir / "defaults.json";
}

TEST(StoreMonitor, AFreshInstallationChecksNothing) {
    Defaults defaults(freshDefaults("fresh"));
    StoreMonitor monitor(defaults);
    EXPECT_EQ(monitor.installed, build::version);
    EXPECT_FALSE(monitor.automatic().get());
    EXPECT_FALSE(monitor.newerVersion.get());
    EXPECT_FALSE(monitor.installing.get());
    monitor.activated();
    EXPECT_FALSE(monitor.newerVersion.get());
}

TEST(StoreMonitor, RestoresTheOfferOnlyForTheSameInstalledVersionWithChecksOn) {
    struct Case {
        const char* name;
        std::optional<bool> automatic;
        std::optional<std::string> checked;
        std::optional<std::string> newer;
    };
    const Case cases[] = {
        {"checks on, same version", true, "1.0.0", "1.1.0"},
        {"checks off", false, "1.0.0", std::nullopt},
        {"switch never stored", std::nullopt, "1.0.0", std::nullopt},
        {"checked another version", true, "0.9.0", std::nullopt},
        {"never checked", true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Defaults defaults(freshDefaults(c.name));
        if (c.automatic) defaults.set("checkKestovaUpdates", *c.automatic);
        if (c.checked) defaults.set("checkedKestovaVersion", *c.checked);
        defaults.set("availableKestovaVersion", "1.1.0");
        StoreMonitor monitor(defaults, "1.0.0");
        EXPECT_EQ(monitor.newerVersion.get(), c.newer);
        EXPECT_EQ(monitor.automatic().get(), c.automatic.value_or(false));
    }
}

TEST(StoreMonitor, SwitchingChecksOffForgetsTheOffer) {
    auto file = freshDefaults("switch");
    Defaults defaults(file);
    defaults.set("checkKestovaUpdates", true);
    defaults.set("checkedKestovaVersion", "1.0.0");
    defaults.set("availableKestovaVersion", "1.1.0");
    StoreMonitor monitor(defaults, "1.0.0");
    ASSERT_TRUE(monitor.newerVersion.get());
    monitor.setAutomatic(false);
    EXPECT_FALSE(monitor.newerVersion.get());
    Defaults reread(file);
    EXPECT_EQ(reread.boolean("checkKestovaUpdates"), std::optional<bool>(false));
    EXPECT_FALSE(reread.contains("availableKestovaVersion"));
    monitor.setAutomatic(true);
    EXPECT_EQ(Defaults(file).boolean("checkKestovaUpdates"), std::optional<bool>(true));
}

TEST(StoreInstaller, WorkerReturns) {
    brenlo::testing::runTask(StoreInstaller::worker({"brenlo", "--brenlo-install-update"}));
}

}  // namespace
