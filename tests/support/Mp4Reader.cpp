/*
 * Walks the nested boxes of an MP4 file held in memory, from moov through each trak down to the
 * tables that give picture size, sample count and duration. `child` finds a box and returns a view
 * of its payload, which the next call searches in turn. The views point into the file's bytes and
 * own nothing, so those bytes must outlive them.
 */
#include "tests/support/Mp4Reader.h"

#include <string>
#include <string_view>

#include "tests/support/TestFiles.h"

namespace brenlo::testing {

namespace {

// A borrowed stretch of bytes.
struct Span {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// MP4 numbers are big-endian: the bytes 01 02 give 1 * 256 + 2 = 258. At most 8 bytes fit the
// result.
std::uint64_t big(const unsigned char* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}

// The payload of the first child box of `type` in `in`; none when absent or malformed.
std::optional<Span> child(Span in, std::string_view type) {
    std::size_t at = 0;
    while (at + 8 <= in.size) {
        std::uint64_t size = big(in.data + at, 4);
        std::size_t header = 8;
        // A size of 1 means that the real 64-bit size follows the type, which makes the header 16
        // bytes; a size of 0 means that the box runs to the end of its parent.
        if (size == 1) {
            if (at + 16 > in.size) return std::nullopt;
            size = big(in.data + at + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = in.size - at;
        }
        // The size includes the header, so a smaller one is malformed; refusing it also keeps the
        // loop moving forward.
        if (size < header || at + size > in.size) return std::nullopt;
        if (std::string_view(reinterpret_cast<const char*>(in.data + at + 4), 4) == type)
            return Span{in.data + at + header, std::size_t(size - header)};
        at += size;
    }
    return std::nullopt;
}

std::optional<Mp4Track> track(Span trak) {
    auto mdia = child(trak, "mdia");
    auto mdhd = mdia ? child(*mdia, "mdhd") : std::nullopt;
    auto minf = mdia ? child(*mdia, "minf") : std::nullopt;
    auto stbl = minf ? child(*minf, "stbl") : std::nullopt;
    auto stsd = stbl ? child(*stbl, "stsd") : std::nullopt;
    auto stsz = stbl ? child(*stbl, "stsz") : std::nullopt;
    // The minimum sizes cover the fixed offsets read below, before anything is read from them.
    if (!mdhd || !stsd || !stsz || mdhd->size < 24 || stsd->size < 8 || stsz->size < 12) return std::nullopt;
    // The sample entries in stsd follow 4 bytes of version and flags and a 4-byte entry count.
    auto avc1 = child(Span{stsd->data + 8, stsd->size - 8}, "avc1");
    if (!avc1 || avc1->size < 28) return std::nullopt;
    Mp4Track result;
    result.width = int(big(avc1->data + 24, 2));
    result.height = int(big(avc1->data + 26, 2));
    result.samples = std::uint32_t(big(stsz->data + 8, 4));
    // Version 1 of mdhd has 64-bit times, which moves the time scale from offset 12 to 20 and
    // widens the duration to 8 bytes.
    if (mdhd->data[0] == 1) {
        if (mdhd->size < 36) return std::nullopt;
        result.timescale = std::uint32_t(big(mdhd->data + 20, 4));
        result.duration = big(mdhd->data + 24, 8);
    } else {
        result.timescale = std::uint32_t(big(mdhd->data + 12, 4));
        result.duration = big(mdhd->data + 16, 4);
    }
    return result;
}

}  // namespace

std::optional<Mp4Track> readMp4(const std::filesystem::path& file) {
    const std::string bytes = readFile(file);
    Span whole{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
    auto moov = child(whole, "moov");
    if (!moov) return std::nullopt;
    // Every trak of the movie, in order, until one holds H.264.
    Span rest = *moov;
    while (auto trak = child(rest, "trak")) {
        if (auto found = track(*trak)) return found;
        // Counts from the start of `rest` to the end of this trak, including its header and
        // whatever came before it: a leading trak with an 8-byte header and 100 bytes of payload
        // consumes 108.
        std::size_t consumed = std::size_t(trak->data + trak->size - rest.data);
        rest = Span{rest.data + consumed, rest.size - consumed};
    }
    return std::nullopt;
}

}  // namespace brenlo::testing
