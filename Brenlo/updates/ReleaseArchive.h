#pragma once

// Unpacking a release archive whose bytes have been verified already. Only a plain tree under
// "Brenlo/" is accepted: the whole archive is refused for an entry outside it, an absolute path,
// a ".." or empty part, a path given twice, a hard link, a device, FIFO or socket, a symbolic
// link that is absolute or leads out of "Brenlo/", and for more entries or unpacked bytes than
// the caps allow. Setuid, setgid, sticky and group and other write bits are dropped from every
// mode; owners, extended attributes and flags of the archive are never applied.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace brenlo {

class ReleaseArchive {
public:
    struct Caps {
        std::size_t entries = 0;
        std::uint64_t bytes = 0;
    };

    // Unpacks `archive` (ZIP bytes) into the empty folder `folder`, whose top entry must be
    // `top`. Throws StoreUpdate::Failure::install for every refusal and unpacking error; what was
    // written by then stays for the caller to remove.
    static void unpack(std::string_view archive, const std::filesystem::path& folder, std::string_view top,
                       const Caps& caps);
};

}  // namespace brenlo
