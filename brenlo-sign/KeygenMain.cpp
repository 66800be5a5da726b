// brenlo-keygen: the build's own helper that makes a key pair for a role left without a public
// key. It exists apart from brenlo-sign because brenlo-sign is built with the keys this makes.
//
//   brenlo-keygen SECRET-FILE PUBLIC-FILE

#include <cstdio>
#include <exception>
#include <string>

#include <fcntl.h>

#include "Brenlo/signing/FileAt.h"
#include "Brenlo/signing/KeyPair.h"

int main(int argc, char** argv) {
    using namespace brenlo;
    if (argc != 3) {
        std::fputs("usage: brenlo-keygen SECRET-FILE PUBLIC-FILE\n", stderr);
        return 2;
    }
    try {
        KeyPair pair = KeyPair::generate();
        // Never replaces a file, so a pair cannot be lost by running twice.
        fileAt::createFile(AT_FDCWD, argv[1], pair.encodedSecret() + "\n", 0600);
        fileAt::createFile(AT_FDCWD, argv[2], SigningKeys::encodeKey(pair.publicKey()) + "\n", 0644);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "brenlo-keygen: %s\n", error.what());
        return 1;
    }
    return 0;
}
