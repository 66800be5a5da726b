// The defaults file as anyone could have left it: whatever it holds, the store starts, keeps
// every byte of a file it cannot use (moved aside, never rewritten), and a change it writes is
// read back by the next start.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <unistd.h>

#include "Brenlo/platform/Defaults.h"
#include "agentwire/BoundedJSON.h"

using namespace brenlo;
namespace fs = std::filesystem;

namespace {

fs::path folder;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char name[] = "/tmp/brenlo-defaults-fuzz-XXXXXX";
    if (!::mkdtemp(name)) return 1;
    folder = name;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    const fs::path file = folder / "defaults.json";
    std::ofstream(file, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));

    bool usable = !text.empty() && BoundedJSON::parseOrDiscard(text, Defaults::largestFile).is_object();
    {
        Defaults store(file);
        if (store.saveFailing.get()) std::abort();
        if (!usable && !text.empty()) {
            // Moved aside whole: the one file beside the missing store holds exactly the input.
            if (fs::exists(file)) std::abort();
            int found = 0;
            for (const auto& entry : fs::directory_iterator(folder)) {
                ++found;
                if (contents(entry.path()) != text) std::abort();
            }
            if (found != 1) std::abort();
        }
        if (!store.set("fuzz", 1)) std::abort();
    }
    Defaults again(file);
    if (again.integer("fuzz") != 1) std::abort();
    return 0;
}
