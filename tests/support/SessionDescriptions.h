#pragma once

// Session descriptions shaped like the call engine's offer and the provider's answer, for tests
// that need one without a call engine.

#include <string>

namespace brenlo::testing {

inline std::string sessionOffer() {
    return "v=0\r\n"
           "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
           "s=-\r\n"
           "t=0 0\r\n"
           "a=group:BUNDLE audio0 application1\r\n"
           "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
           "c=IN IP4 0.0.0.0\r\n"
           "a=mid:audio0\r\n"
           "a=sendrecv\r\n"
           "a=rtpmap:111 OPUS/48000/2\r\n"
           "a=candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host\r\n"
           "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
           "c=IN IP4 0.0.0.0\r\n"
           "a=mid:application1\r\n"
           "a=sctp-port:5000\r\n";
}

inline std::string sessionAnswer() {
    return "v=0\r\n"
           "o=- 1200 2 IN IP4 127.0.0.1\r\n"
           "s=-\r\n"
           "t=0 0\r\n"
           "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
           "c=IN IP4 127.0.0.1\r\n"
           "a=sendrecv\r\n"
           "a=rtpmap:111 opus/48000/2\r\n"
           "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
}

}  // namespace brenlo::testing
