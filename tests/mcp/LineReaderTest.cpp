#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "brenlo-mcp/LineReader.h"

using brenlo::mcp::LineReader;

namespace {

std::vector<std::string> readAll(int fd) {
    LineReader reader(fd);
    std::vector<std::string> lines;
    while (auto line = reader.next()) lines.push_back(*line);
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
            EXPECT_EQ(readAll(pipe[0]), expected) << (chunks.empty() ? "" : chunks[0].substr(0, 20));
            writer.join();
            ::close(pipe[0]);
        }
    }
}
