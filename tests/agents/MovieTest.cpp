/*
 * Checks how a view size becomes a movie size, encodes ten drawn frames and reads the file back,
 * and covers a failure at either end of a movie's life. A movie takes frames with their times in
 * nanoseconds, then finishes with its end time as a task that runTask drives on the main loop.
 * Failures arrive as a BrenloError, from the constructor or from that task.
 */
#include <chrono>
#include <filesystem>

#include <cairomm/context.h>
#include <gtest/gtest.h>

#include "Brenlo/agents/Movie.h"
#include "Brenlo/platform/UUID.h"
#include "agentwire/BrenloError.h"
#include "tests/support/HoldBack.h"
#include "tests/support/MainLoop.h"
#include "tests/support/Mp4Reader.h"
#include "tests/support/TestHome.h"

using namespace brenlo;
using brenlo::testing::readMp4;
using brenlo::testing::runTask;
namespace fs = std::filesystem;

namespace {

// In nanoseconds: finishing at ten of these must give a movie of about 1.0 seconds.
constexpr std::int64_t tenth = 100'000'000;

// A new UUID in each name keeps the movies of different tests apart in the shared folder.
fs::path movieFile() {
    auto dir = brenlo::testing::TestHome::current().root() / "movies";
    fs::create_directories(dir);
    return dir / (newUUID() + ".mp4");
}

// A frame of the given colour with a white square that moves with `step`.
Cairo::RefPtr<Cairo::ImageSurface> frame(int width, int height, int step) {
    auto surface = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, width, height);
    auto cr = Cairo::Context::create(surface);
    cr->set_source_rgb(0.1, 0.3, 0.8);
    cr->paint();
    cr->set_source_rgb(1, 1, 1);
    cr->rectangle(10 + step * 20, 10, 40, 40);
    cr->fill();
    return surface;
}

// The frame is at most 1280 by 960, with both sides rounded down to even numbers. For 641 x 481
// the height sets the scale, 960 / 481, which gives a width of 1279.3 and so 1278. For 400 x 300
// the limit of twice the size applies first.
TEST(Movie, FitsTheViewIntoTheLargestFrameAtMostTwiceEnlarged) {
    struct Case {
        double width, height;
        Movie::Size size;
    };
    const Case cases[] = {
        {1000, 700, {1280, 896}}, {3000, 1000, {1280, 426}}, {400, 300, {800, 600}},
        {1, 1, {2, 2}},           {640, 480, {1280, 960}},   {641, 481, {1278, 960}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_EQ(Movie::fit(c.width, c.height), c.size);
    }
}

TEST(Movie, SyntheticFramesMakeAnH264MovieOfTheirLength) {
    auto file = movieFile();
    Movie movie(file, 1000, 700);
    ASSERT_EQ(movie.size(), (Movie::Size{1280, 896}));
    int appended = 0;
    for (int i = 0; i < 10; ++i) {
        // Wait until the movie can take a frame, since the file must hold exactly as many samples
        // as were appended.
        ASSERT_TRUE(brenlo::testing::runUntil([&] { return movie.ready(); }, 5000));
        movie.append(frame(1000, 700, i), std::nullopt, i * tenth);
        ++appended;
        brenlo::testing::settle();
    }
    // The last frame starts at 0.9 seconds, so the end time given here is what stretches the movie
    // to a full second.
    runTask(movie.finish(10 * tenth), 10000);
    auto track = readMp4(file);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->width, 1280);
    EXPECT_EQ(track->height, 896);
    EXPECT_EQ(track->samples, std::uint32_t(appended));
    EXPECT_EQ(track->timescale, std::uint32_t(Movie::timescale));
    EXPECT_NEAR(track->seconds(), 1.0, 0.05);
}

TEST(Movie, AFileThatCannotBeWrittenFailsAtTheStart) {
    std::string message;
    try {
        Movie movie("/nonexistent-folder/movie.mp4", 400, 300);
    } catch (const BrenloError& e) {
        message = e.message;
    }
    EXPECT_FALSE(message.empty());
}

TEST(Movie, AHeldBackPipelineEndsWithinTheGuard) {
    auto file = movieFile();
    Movie movie(file, 400, 300);
    // With this element held back the movie cannot complete by itself, so the guard has to end the
    // wait.
    ASSERT_TRUE(brenlo::testing::holdBack(movie.pipeline(), "h264parse"));
    movie.append(frame(400, 300, 0), std::nullopt, 0);
    movie.append(frame(400, 300, 1), std::nullopt, tenth);
    const auto began = std::chrono::steady_clock::now();
    std::string message;
    try {
        runTask(movie.finish(2 * tenth), 20000);
    } catch (const BrenloError& e) {
        message = e.message;
    }
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(message, Movie::finishFailedMessage);
    // The lower bound shows that the guard ended the task and not some earlier error. The limit
    // given to runTask must stay longer than the guard.
    EXPECT_GE(took, std::chrono::milliseconds(Movie::finishGuardMs - 100));
    EXPECT_LT(took, std::chrono::milliseconds(Movie::finishGuardMs + 2000));
    // A failed finish must also let go of the pipeline.
    EXPECT_EQ(movie.pipeline(), nullptr);
}

}  // namespace
