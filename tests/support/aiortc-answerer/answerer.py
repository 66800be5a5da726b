#!/usr/bin/python3
"""A second answerer for the stand-in realtime provider, on a WebRTC stack independent of
GStreamer (aiortc). It reads one JSON line {"offer": sdp} on standard input, answers with one JSON
line {"answer": sdp} on standard output (candidates included), confirms the session on the
caller's data channel, sends silence as the model's voice, and stays until its standard input
closes.

    answerer.py [--loopback]

--loopback gathers on 127.0.0.1 only, which aioice skips by itself.
"""

import asyncio
import json
import sys

import aioice.ice
from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription
from aiortc.mediastreams import AudioStreamTrack

if "--loopback" in sys.argv[1:]:
    aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]


async def main():
    loop = asyncio.get_running_loop()
    line = await loop.run_in_executor(None, sys.stdin.readline)
    offer = json.loads(line)["offer"]

    # No STUN: host candidates only, as the caller gathers them.
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))

    @pc.on("datachannel")
    def on_datachannel(channel):
        def confirm():
            channel.send(json.dumps({"type": "started", "tier": "default"}))

        if channel.readyState == "open":
            confirm()
        else:
            channel.on("open", confirm)

    await pc.setRemoteDescription(RTCSessionDescription(sdp=offer, type="offer"))
    pc.addTrack(AudioStreamTrack())
    await pc.setLocalDescription(await pc.createAnswer())
    sys.stdout.write(json.dumps({"answer": pc.localDescription.sdp}) + "\n")
    sys.stdout.flush()

    await loop.run_in_executor(None, sys.stdin.read)
    await pc.close()


asyncio.run(main())
