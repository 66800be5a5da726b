// A downloaded release archive: its signature comment and its unpacking. libarchive itself is
// not instrumented; what is checked is our handling of every answer it gives: the unpacker either
// succeeds or refuses with the updater's "install" failure, and nothing it writes ever lands
// outside the staging folder it was given.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <unistd.h>

#include "Brenlo/signing/ArchiveSignature.h"
#include "Brenlo/updates/ReleaseArchive.h"
#include "Brenlo/updates/StoreUpdate.h"

using namespace brenlo;
namespace fs = std::filesystem;

namespace {
fs::path root;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char name[] = "/tmp/brenlo-archive-fuzz-XXXXXX";
    if (!::mkdtemp(name)) return 1;
    root = name;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view archive(reinterpret_cast<const char*>(data), size);
    // Nobody but the holder of the build's key can sign, so nothing found here may pass.
    if (const auto& key = ArchiveSignature::buildKey(); key && ArchiveSignature::verify(archive, *key)) std::abort();

    std::error_code ec;
    fs::remove_all(root, ec);
    const fs::path staging = root / "staging";
    fs::create_directories(staging);
    try {
        ReleaseArchive::unpack(archive, staging, "Brenlo", {200, std::uint64_t(8) << 20});
    } catch (const StoreUpdate::Failure& failure) {
        if (failure.kind != StoreUpdate::Failure::install) std::abort();
    }
    // Only the staging folder may exist beside where it was made.
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path() != staging) std::abort();
    return 0;
}
