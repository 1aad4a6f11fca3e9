"""A plain pyserial client of the serial link, for kt5241_bench_wall.

Does what the driver does for each call, written as a pyserial user would:
a select (flush the input, send the frame with its block check, read the
one-byte reply, pause 0.01 s) and, for a query, a poll (flush, send the poll
frame, read the answer block up to ETX and its check byte, send ACK, read
the closing EOT).  Measures the wall time and this thread's CPU time of each
call; run it with Debian's python3-serial (/usr/bin/python3).

    pyserial_client.py DEVICE BAUD GROUP USER WARMUP REPETITIONS CASE...

CASE is "send:MESSAGE" or "query:MESSAGE"; MESSAGE gets the line feed the
driver appends.  The cases run in turn, WARMUP rounds untimed first.  Prints
one line per case: its index, then "wall s,s,..." and "cpu s,s,...".
Exit status 0; 1 when an exchange went wrong; 3 when pyserial is missing.
"""

import sys
import time

try:
    import serial
except ImportError:
    sys.stderr.write("pyserial is not installed for %s\n" % sys.executable)
    sys.exit(3)

STX, ETX, EOT, ENQ, ACK = b"\x02", b"\x03", b"\x04", b"\x05", b"\x06"
REPLY_PAUSE = 0.01


def block_check(data):
    value = 0
    for byte in data:
        value ^= byte
    return bytes([value | 0x80])


class Link:
    def __init__(self, device, baud, group, user):
        self.port = serial.Serial(device, baudrate=baud, timeout=1.0)
        self.address = ("%X%X%X%X" % (group, group, user, user)).encode()

    def select(self, message):
        body = message.encode() + b"\n" + ETX
        self.port.reset_input_buffer()
        self.port.write(EOT + self.address + b"sr" + STX + body + block_check(body))
        reply = self.port.read(1)
        time.sleep(REPLY_PAUSE)
        if reply != ACK:
            raise RuntimeError("select %r: reply %r" % (message, reply))

    def poll(self):
        self.port.reset_input_buffer()
        self.port.write(EOT + self.address + b"po" + ENQ)
        opening = self.port.read(1)
        text = self.port.read_until(ETX)
        check = self.port.read(1)
        if opening != STX or not text.endswith(ETX) or check != block_check(text):
            raise RuntimeError("poll: block %r %r %r" % (opening, text, check))
        self.port.write(ACK)
        closing = self.port.read(1)
        if closing != EOT:
            raise RuntimeError("poll: closing byte %r" % closing)
        return text[:-1].rstrip(b"\r\n").decode()

    def query(self, message):
        self.select(message)
        return self.poll()


def main(argv):
    device, baud, group, user, warmup, repetitions = argv[1:7]
    cases = [case.split(":", 1) for case in argv[7:]]
    link = Link(device, int(baud), int(group), int(user))
    calls = {"send": link.select, "query": link.query}
    wall = [[] for _ in cases]
    cpu = [[] for _ in cases]
    for round_ in range(int(warmup) + int(repetitions)):
        for index, (kind, message) in enumerate(cases):
            start_wall = time.perf_counter()
            start_cpu = time.thread_time()
            calls[kind](message)
            spent_cpu = time.thread_time() - start_cpu
            spent_wall = time.perf_counter() - start_wall
            if round_ >= int(warmup):
                wall[index].append(spent_wall)
                cpu[index].append(spent_cpu)
    for index in range(len(cases)):
        print("%d wall %s cpu %s" % (index, ",".join("%.9f" % s for s in wall[index]),
                                     ",".join("%.9f" % s for s in cpu[index])))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (RuntimeError, serial.SerialException, ValueError) as error:
        sys.stderr.write("pyserial client: %s\n" % error)
        sys.exit(1)
