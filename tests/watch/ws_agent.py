#!/usr/bin/env python3
"""Creates a durable agent on a local daemon and sends it one message, as a desktop client
does over the WebSocket (plain, loopback only); prints the agent's id.
  ws_agent.py <port> <token> <workspace folder> <message text>
Only the standard library: a client of its own, so the daemon's WebSocket code is not what
checks itself."""
import base64
import json
import os
import socket
import struct
import sys
import time


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)
        if not chunk:
            raise SystemExit("the daemon closed the connection during the handshake")
        head += chunk
    if b" 101 " not in head.split(b"\r\n")[0]:
        raise SystemExit("no upgrade: %r" % head)
    return s


def send(s, obj):
    data = json.dumps(obj).encode()
    mask = os.urandom(4)
    n = len(data)
    header = bytes([0x81])
    if n < 126:
        header += bytes([0x80 | n])
    elif n < 65536:
        header += bytes([0x80 | 126]) + struct.pack("!H", n)
    else:
        header += bytes([0x80 | 127]) + struct.pack("!Q", n)
    s.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))


def read_exact(s, n):
    out = b""
    while len(out) < n:
        chunk = s.recv(n - len(out))
        if not chunk:
            raise SystemExit("the daemon closed the connection")
        out += chunk
    return out


def receive(s):
    """The next text message, as JSON; pings are answered, other frames skipped."""
    while True:
        b0, b1 = read_exact(s, 2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack("!H", read_exact(s, 2))[0]
        elif n == 127:
            n = struct.unpack("!Q", read_exact(s, 8))[0]
        payload = read_exact(s, n)
        op = b0 & 0x0F
        if op == 0x1:
            return json.loads(payload)
        if op == 0x8:
            raise SystemExit("the daemon closed the connection")
        if op == 0x9:
            mask = os.urandom(4)
            s.sendall(bytes([0x8A, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))


def wait_for(s, *types):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        m = receive(s)
        if m.get("type") in types:
            return m
    raise SystemExit("no %s" % "/".join(types))


def main():
    port, token, folder, text = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    s = connect(port)
    send(s, {"type": "auth", "token": token, "client_name": "watch test"})
    wait_for(s, "auth_result")
    send(s, {"type": "create_agent", "title": "watched", "provider": "claude", "workspace_kind": "dedicated",
             "workspace_dir": folder, "attachments": []})
    created = wait_for(s, "agent_created", "error")
    if created["type"] == "error":
        raise SystemExit("create_agent: %s" % created.get("message"))
    agent = created["agent"]["id"]
    send(s, {"type": "send_agent_message", "agent_id": agent, "text": text, "linked_notes": [], "files": []})
    # The message is in the agent's transcript once its first append comes back.
    wait_for(s, "agent_history")
    print(agent, flush=True)


main()
