// The browser's side of one agent connection: whatever bytes a local program sends are read as
// one frame, decoded into a request and checked against the tool table, or refused with a
// BrenloError. A request that passes must travel again unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <sys/socket.h>

#include "agentwire/BrenloError.h"
#include "agentwire/Channel.h"
#include "agentwire/Descriptor.h"
#include "agentwire/Request.h"
#include "agentwire/Tool.h"

using namespace brenlo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    Descriptor client(fds[0]);
    Descriptor browser(fds[1]);
    // Written ahead and closed, so the read needs no second thread; what does not fit the socket
    // buffer is left out, as a client that stopped sending.
    int room = 1 << 20;
    ::setsockopt(client.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    if (size > 0) ::send(client.get(), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(client.get(), SHUT_WR);

    Request request;
    try {
        request = Channel::readRequest(browser.get());
    } catch (const BrenloError&) {
        return 0;
    }
    // What the browser accepted is a call that brenlo-mcp could have sent.
    Tool::validate(request.name, request.arguments);
    Request again = Request::fromWire(Channel::parse(Channel::encode(request.wire())));
    if (again.name != request.name || again.arguments != request.arguments || again.peer.id != request.peer.id)
        std::abort();
    return 0;
}
