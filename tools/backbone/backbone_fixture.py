"""Stand-in backbones that outlive this script, for test programs that cannot start one themselves
(a Windows test program under wine): ctest runs "start" before them and "stop" after them.

    python3 backbone_fixture.py start FOLDER   makes FOLDER afresh: certificates in FOLDER/certificates,
                                               one backbone per site, and FOLDER/sites.txt with a line
                                               "<site> <port> <data folder>" for each
    python3 backbone_fixture.py stop FOLDER    ends the backbones that "start" left running

The sites: "plain" (http), and behind TLS "trusted", "other-host", "expired" and "untrusted" with the
certificates of tls_certificates.py.
"""

import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from tls_certificates import make_certificates  # noqa: E402

TLS_SITES = ("trusted", "other-host", "expired", "untrusted")


def start_site(folder, site, tls_name=None):
    data = os.path.join(folder, site)
    os.makedirs(data)
    command = [sys.executable, os.path.join(HERE, "backbone.py"), "--data", data]
    if tls_name:
        certificates = os.path.join(folder, "certificates")
        command += ["--cert", os.path.join(certificates, tls_name + ".pem"),
                    "--key", os.path.join(certificates, tls_name + ".key")]
    out_path = os.path.join(folder, site + ".out")
    # Files, not pipes: ctest waits for whatever holds a test's output open.
    with open(out_path, "w") as out, open(os.path.join(folder, site + ".err"), "w") as err:
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                   start_new_session=True)
    with open(os.path.join(folder, site + ".pid"), "w") as f:
        f.write(str(process.pid))
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        with open(out_path) as f:
            line = f.readline()
        if line.startswith("PORT ") and line.endswith("\n"):
            return "%s %s %s\n" % (site, line.split()[1], data)
        if process.poll() is not None:
            break
        time.sleep(0.05)
    raise RuntimeError("the backbone of site %s did not start" % site)


def start(folder):
    stop(folder)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    make_certificates(os.path.join(folder, "certificates"))
    lines = [start_site(folder, "plain")]
    lines += [start_site(folder, site, site) for site in TLS_SITES]
    with open(os.path.join(folder, "sites.txt"), "w") as f:
        f.writelines(lines)


def stop(folder):
    for site in ("plain",) + TLS_SITES:
        pid_path = os.path.join(folder, site + ".pid")
        if not os.path.exists(pid_path):
            continue
        with open(pid_path) as f:
            pid = int(f.read())
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        os.remove(pid_path)


def main(argv):
    if len(argv) != 3 or argv[1] not in ("start", "stop"):
        sys.stderr.write("usage: backbone_fixture.py start|stop FOLDER\n")
        return 2
    (start if argv[1] == "start" else stop)(os.path.abspath(argv[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
