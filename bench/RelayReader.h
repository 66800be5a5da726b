#pragma once

// The benchmarks' side of a real brenlo-mcp: its answers, read while the main loop runs.

#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <glib.h>

#include "tests/mcp/McpProcess.h"

namespace brenlo::bench {

// Reads brenlo-mcp's output on a thread of its own and wakes the main loop for each line, so
// that the main loop sleeps while the call travels and serves the browser side when it arrives.
class RelayReader {
public:
    explicit RelayReader(testing::McpProcess& mcp)
        : thread_([this, &mcp] {
              while (auto line = mcp.readLine(60000)) {
                  {
                      std::lock_guard lock(mutex_);
                      lines_.push_back(std::move(*line));
                  }
                  g_main_context_wakeup(nullptr);
              }
          }) {}
    ~RelayReader() { thread_.detach(); }

    // The next line, turning the main loop until it comes.
    std::string next() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (!lines_.empty()) {
                    std::string line = std::move(lines_.front());
                    lines_.pop_front();
                    return line;
                }
            }
            g_main_context_iteration(nullptr, TRUE);
        }
    }

private:
    std::mutex mutex_;
    std::deque<std::string> lines_;
    std::thread thread_;
};

}  // namespace brenlo::bench
