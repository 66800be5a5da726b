#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "brenlo-mcp/LineReader.h"

using brenlo::mcp::LineReader;

namespace {

constexpr const char* overlong = "(overlong)";

std::vector<std::string> readAll(int fd, std::size_t limit) {
    LineReader reader(fd, limit);
    std::vector<std::string> lines;
    while (auto line = reader.next()) {
        if (line->overlong) {
            EXPECT_EQ(line->text, "");
        }
        lines.push_back(line->overlong ? overlong : line->text);
    }
    return lines;
}

}  // namespace

TEST(LineReader, SplitsLinesAsWritten) {
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"a\nb\n"}, {"a", "b"}},
        {{"a\r\nb"}, {"a", "b"}},  // the last line needs no line feed
        {{"\n\n"}, {"", ""}},
        {{"x\r\r\n"}, {"x\r"}},
        {{"sp", "lit\nin ", "pieces\n"}, {"split", "in pieces"}},
        {{std::string(200000, 'z') + "\nend"}, {std::string(200000, 'z'), "end"}},
        {{}, {}},
        // With a limit of 300,000 bytes a line: longer ones are skipped whole, in any pieces.
        {{std::string(300000, 'a') + "\n"}, {std::string(300000, 'a')}},
        {{std::string(300001, 'a') + "\nnext\n"}, {overlong, "next"}},
        {{std::string(200000, 'a'), std::string(200000, 'b'), "\n", "next"}, {overlong, "next"}},
        {{std::string(1000000, 'a') + "\n" + std::string(300001, 'b')}, {overlong, overlong}},
        {{"x\n", std::string(700000, 'c') + "\r\ny\n"}, {"x", overlong, "y"}},
    };
    for (const auto& [chunks, expected] : cases) {
        for (bool nonBlocking : {false, true}) {
            int pipe[2];
            ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
            if (nonBlocking) ::fcntl(pipe[0], F_SETFL, O_NONBLOCK);
            std::thread writer([&, fd = pipe[1]] {
                for (const auto& chunk : chunks) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    std::size_t done = 0;
                    while (done < chunk.size())
                        done += static_cast<std::size_t>(::write(fd, chunk.data() + done, chunk.size() - done));
                }
                ::close(fd);
            });
            EXPECT_EQ(readAll(pipe[0], 300000), expected) << (chunks.empty() ? "" : chunks[0].substr(0, 20));
            writer.join();
            ::close(pipe[0]);
        }
    }
}
