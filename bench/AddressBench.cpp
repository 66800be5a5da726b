// How long typed text takes to become an address or a search: once per Return in the address
// field, and once per agent navigation for the web-address check.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Brenlo/address/Address.h"

namespace {

using brenlo::SearchEngine;

const std::vector<std::pair<const char*, std::string>> typed = {
    {"fullAddress", "https://www.example.com/articles/2024/03/some-title?ref=home#comments"},
    {"bareHost", "example.com/docs"},
    {"localhost", "localhost:8080/app"},
    {"oneWord", "weather"},
    {"sentence", "how do I cook rice in a pressure cooker + tips"},
    {"refusedScheme", "javascript:alert(1)"},
};

void resolve(benchmark::State& state) {
    const std::string& text = typed[static_cast<size_t>(state.range(0))].second;
    state.SetLabel(typed[static_cast<size_t>(state.range(0))].first);
    for (auto _ : state) benchmark::DoNotOptimize(brenlo::Address::resolve(text, SearchEngine::duckDuckGo));
}
BENCHMARK(resolve)->DenseRange(0, static_cast<int>(typed.size()) - 1);

void webURL(benchmark::State& state) {
    const std::string text = "https://www.example.com/articles/2024/03/some-title?ref=home#comments";
    for (auto _ : state) benchmark::DoNotOptimize(brenlo::Address::webURL(text));
}
BENCHMARK(webURL);

}  // namespace

BENCHMARK_MAIN();
