#!/usr/bin/env python3
"""A serial device server that misbehaves, for the tests of the network transports.

    hostile_server.py MODE [ANSWER_HEX ...]

Listens on 127.0.0.1 (a free port, written on the first line of the output), serves the first
client the way MODE says, and once its standard input ends writes "received N" (the bytes the
client sent, or for "deaf" the bytes waiting unread) and exits.

  flood      takes the COM port control option, never acknowledges a setting, and sends data
             without pause until the client's first request frame
  stream     sends data without pause for ever, requests or not (raw TCP: no option offered)
  trickle    sends a byte every 100 ms for ever, requests or not (raw TCP)
  negotiate  option requests without end (every verb for every option but the COM port control
             option), never an acknowledgement; reads all that comes
  deaf       reads nothing (its receive buffer as small as the system allows), says nothing
  echo       sends every byte back as it came
  text       about 5 MB of text lines, the last with control characters, then closes
  frames     a line of text, frames that a device's line held (a request with its keys sent
             back, an answer), a last line, then closes
  settings   a proper RFC 2217 server whose line stays at 9600 baud and 7 data bits

The modes that read answer the client's request frames (SOH ... CR), in turn, with the
ANSWER_HEX given; once they are used up, requests get no answer.
"""
import os
import select
import socket
import sys
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
COM_PORT = 44
SOH, CR = 0x01, 0x0D
# The line this server's device keeps, whatever it is asked for.
KEPT_BAUD, KEPT_DATA_SIZE = 9600, 7

TEXT_LINE = b"line %07d of the server's long story\r\n"
TEXT_LINES = 5 * 1024 * 1024 // len(TEXT_LINE % 0)
TEXT_END = b"goodbye \\ \x07\x1b[0m\xff\r\n"
FRAMES_TEXT = (b"port held\r\n\x01J603C9E51D7B2840101C7\r\x02J00000003E8A5\r"
               b"\x01I60A1B2C3D4E5F601FF0780AA112233445566\r\ngoodbye\r\n")


class Telnet:
    """The client's stream, taken apart: data bytes, option commands, subnegotiations."""

    def __init__(self):
        self.state = "data"
        self.verb = 0
        self.sub = bytearray()

    def feed(self, chunk):
        data = bytearray()
        events = []
        for b in chunk:
            if self.state == "data":
                if b == IAC:
                    self.state = "iac"
                else:
                    data.append(b)
            elif self.state == "iac":
                if b == IAC:
                    data.append(b)
                    self.state = "data"
                elif b >= WILL:
                    self.verb = b
                    self.state = "option"
                elif b == SB:
                    self.sub = bytearray()
                    self.state = "sub"
                else:
                    self.state = "data"
            elif self.state == "option":
                events.append(("option", self.verb, b))
                self.state = "data"
            elif self.state == "sub":
                if b == IAC:
                    self.state = "subiac"
                else:
                    self.sub.append(b)
            else:  # after IAC within a subnegotiation
                if b == IAC:
                    self.sub.append(b)
                    self.state = "sub"
                else:
                    events.append(("sb", bytes(self.sub)))
                    self.state = "data"
        return bytes(data), events


def escaped(value):
    return value.replace(bytes([IAC]), bytes([IAC, IAC]))


def negotiation_flood():
    """Every verb for every option but the COM port control option, as one block."""
    block = bytearray()
    for option in range(256):
        if option != COM_PORT:
            for verb in (DO, WILL, DONT, WONT):
                block += bytes([IAC, verb, option])
    return bytes(block)


def settings_answer(event):
    """What a server that agrees to the option and keeps its own line says to `event`."""
    if event[0] == "option":
        _, verb, option = event
        if verb == WILL and option in (0, 3, COM_PORT):
            return bytes([IAC, DO, option])
        if verb == DO and option in (0, 3):
            return bytes([IAC, WILL, option])
        return b""
    payload = event[1]
    if len(payload) < 2 or payload[0] != COM_PORT:
        return b""
    command, value = payload[1], payload[2:]
    if command == 1:
        value = KEPT_BAUD.to_bytes(4, "big")
    elif command == 2:
        value = bytes([KEPT_DATA_SIZE])
    return bytes([IAC, SB, COM_PORT, command + 100]) + escaped(value) + bytes([IAC, SE])


def main():
    mode = sys.argv[1]
    answers = [bytes.fromhex(a) for a in sys.argv[2:]]
    listener = socket.socket()
    if mode == "deaf":
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)

    stdin = sys.stdin.fileno()
    conn = None
    connected = False
    received = 0
    telnet = Telnet()
    frame = None  # the request frame being received, from its SOH
    out = bytearray()
    flooding = mode in ("flood", "stream")
    trickle_at = 0.0  # when the next byte of the trickle is due
    flood_block = b"x" * 65536
    negotiation = negotiation_flood()
    negotiated = 0  # how much of the block has gone out

    def answer_requests(data):
        nonlocal frame, flooding
        for b in data:
            if b == SOH:
                frame = bytearray()
                flooding = flooding and mode == "stream"
            if frame is None:
                continue
            frame.append(b)
            if b == CR:
                frame = None
                if answers:
                    out.extend(escaped(answers.pop(0)))

    while True:
        reading = [stdin]
        writing = []
        if conn is None:
            reading.append(listener)
        elif connected:
            if mode != "deaf":
                reading.append(conn)
            if out or flooding or mode == "negotiate":
                writing.append(conn)
        if connected and mode == "trickle" and time.monotonic() >= trickle_at:
            out += b"x"
            trickle_at = time.monotonic() + 0.1
        readable, writable, _ = select.select(reading, writing, [], 0.01 if mode == "trickle" else 1.0)
        if stdin in readable and not os.read(stdin, 4096):
            break
        if listener in readable:
            conn, _ = listener.accept()
            connected = True
            if mode == "flood":
                out += bytes([IAC, DO, COM_PORT])
            if mode in ("text", "frames"):
                conn.settimeout(30)
                try:
                    text = (FRAMES_TEXT if mode == "frames" else
                            b"".join(TEXT_LINE % i for i in range(TEXT_LINES)) + TEXT_END)
                    conn.sendall(escaped(text))
                    conn.shutdown(socket.SHUT_WR)
                except OSError:
                    connected = False
            conn.setblocking(False)
            continue
        if conn in readable:
            try:
                chunk = conn.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                connected = False
                continue
            received += len(chunk)
            if mode == "echo":
                out += chunk
                continue
            data, events = telnet.feed(chunk)
            if mode == "settings":
                for event in events:
                    out += settings_answer(event)
            answer_requests(data)
        if conn in writable:
            if out:
                pending = bytes(out)
            elif flooding:
                pending = flood_block
            else:
                pending = negotiation[negotiated:]
            try:
                sent = conn.send(pending)
            except BlockingIOError:
                sent = 0
            except OSError:
                connected = False
                continue
            if out:
                del out[:sent]
            elif not flooding:
                negotiated = (negotiated + sent) % len(negotiation)

    if mode == "deaf" and conn is not None:
        import fcntl
        import struct
        import termios

        waiting = fcntl.ioctl(conn, termios.FIONREAD, b"\0\0\0\0")
        received = struct.unpack("i", waiting)[0]
    print("received %d" % received, flush=True)


if __name__ == "__main__":
    main()
