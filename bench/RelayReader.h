#pragma once

// The benchmarks' side of a real brenlo-mcp: its answers, read while the main loop runs.

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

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

// A real brenlo-mcp speaking MCP for the benchmarks: started and initialised as an agent host
// does, then one JSON-RPC call at a time. A call that fails ends the benchmark: its figures would
// mean nothing.
class RelayClient {
public:
    RelayClient()
        : mcp_(std::vector<std::string>{"--agent", "Bench"}, testing::McpProcess::testEnvironment()), reader_(mcp_) {
        relay("initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", nlohmann::json::object()}});
        mcp_.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    }

    nlohmann::json call(const std::string& tool, nlohmann::json arguments) {
        return relay("tools/call", {{"name", tool}, {"arguments", std::move(arguments)}});
    }

    nlohmann::json relay(const std::string& method, nlohmann::json params) {
        nlohmann::json message = {{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", std::move(params)}};
        mcp_.send(message.dump());
        nlohmann::json response = nlohmann::json::parse(reader_.next());
        if (!response.contains("result") || response["result"].value("isError", false)) {
            std::fprintf(stderr, "unexpected answer: %s\n", response.dump().substr(0, 400).c_str());
            std::exit(1);
        }
        return response;
    }

private:
    testing::McpProcess mcp_;
    RelayReader reader_;
    int id_ = 0;
};

}  // namespace brenlo::bench
