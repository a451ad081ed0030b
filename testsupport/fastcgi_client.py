"""A FastCGI process manager's part, for tests: starts a program with a listening unix socket as
its standard input, as mod_fcgid does, and sends it requests one connection at a time (role
responder, no kept connection). Also reads what a test checks of the process: its open files,
its memory and its children."""

import os
import signal
import socket
import struct
import subprocess
import tempfile
import time

VERSION = 1
BEGIN_REQUEST, END_REQUEST, PARAMS, STDIN, STDOUT, STDERR = 1, 3, 4, 5, 6, 7
RESPONDER = 1
REQUEST_ID = 1
MAX_CONTENT = 65535


def record(kind, content=b""):
    return struct.pack(">BBHHBB", VERSION, kind, REQUEST_ID, len(content), 0, 0) + content


def stream_records(kind, data):
    """data in records of at most MAX_CONTENT bytes, then the empty record that ends the stream."""
    pieces = [record(kind, data[at:at + MAX_CONTENT]) for at in range(0, len(data), MAX_CONTENT)]
    return b"".join(pieces) + record(kind)


def encoded_length(length):
    return bytes([length]) if length < 128 else struct.pack(">I", length | 0x80000000)


def encoded_params(params):
    out = b""
    for name, value in params.items():
        name = name.encode("latin-1") if isinstance(name, str) else name
        value = value.encode("latin-1") if isinstance(value, str) else value
        out += encoded_length(len(name)) + encoded_length(len(value)) + name + value
    return out


class Reply:
    """What the program sent for one request: standard output and error, the end's status."""

    def __init__(self, stdout, stderr, app_status):
        self.stdout, self.stderr, self.app_status = stdout, stderr, app_status


def read_exactly(connection, size):
    data = b""
    while len(data) < size:
        piece = connection.recv(size - len(data))
        if not piece:
            raise ConnectionError("the program closed the connection before the request ended")
        data += piece
    return data


class FastCgiProcess:
    """One program run as a FastCGI server. env is the process's own environment (what the
    process manager starts it with); each request brings its own parameters."""

    def __init__(self, program, env=None, stderr=subprocess.DEVNULL):
        self.folder = tempfile.mkdtemp(prefix="fastcgi-")
        self.address = os.path.join(self.folder, "socket")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(self.address)
        listener.listen(16)
        try:
            self.process = subprocess.Popen([program], stdin=listener.fileno(), stdout=subprocess.DEVNULL,
                                            stderr=stderr, env=env if env is not None else {}, close_fds=True)
        finally:
            listener.close()
        self.pid = self.process.pid

    def request(self, params, body=b"", timeout=30.0):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.settimeout(timeout)
            connection.connect(self.address)
            begin = struct.pack(">HB5x", RESPONDER, 0)
            connection.sendall(record(BEGIN_REQUEST, begin) + stream_records(PARAMS, encoded_params(params))
                               + stream_records(STDIN, body))
            stdout, stderr = b"", b""
            while True:
                _, kind, _, length, padding, _ = struct.unpack(">BBHHBB", read_exactly(connection, 8))
                content = read_exactly(connection, length + padding)[:length]
                if kind == STDOUT:
                    stdout += content
                elif kind == STDERR:
                    stderr += content
                elif kind == END_REQUEST:
                    return Reply(stdout, stderr, struct.unpack(">I", content[:4])[0])

    def alive(self):
        return self.process.poll() is None

    def stop(self, timeout=10.0):
        """Asks the program to stop as the process manager does (SIGTERM); its exit status."""
        if self.alive():
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout)
        finally:
            if os.path.exists(self.address):
                os.unlink(self.address)
            os.rmdir(self.folder)

    def kill(self):
        if self.alive():
            self.process.kill()
            self.process.wait()

    # What a test checks of the running process.

    def open_files(self):
        """The process's open descriptors, each with what it names."""
        folder = "/proc/%d/fd" % self.pid
        names = {}
        for fd in os.listdir(folder):
            try:
                names[int(fd)] = os.readlink(os.path.join(folder, fd))
            except FileNotFoundError:
                pass
        return names

    def resident_kib(self):
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def zombie_children(self):
        """Children of the process that have ended and have not been reaped."""
        zombies = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            # The command name stands in parentheses and may hold blanks.
            fields = stat[stat.rindex(")") + 2:].split()
            if fields[0] == "Z" and int(fields[1]) == self.pid:
                zombies.append(int(entry))
        return zombies


def wait_until(condition, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.02)
    return True
