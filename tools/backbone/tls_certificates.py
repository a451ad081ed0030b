#!/usr/bin/env python3
"""Certificates for tests of the backbone behind TLS, made with the openssl command line.

    python3 tls_certificates.py DIR      (or make_certificates(DIR) from python)

writes into DIR:

  ca.pem                         the test certificate authority (what a client trusts)
  trusted.pem, trusted.key       127.0.0.1 and localhost, signed by the CA
  other-host.pem, other-host.key the host other.invalid only, signed by the CA
  expired.pem, expired.key       127.0.0.1 and localhost, signed by the CA, already expired
  untrusted.pem, untrusted.key   127.0.0.1 and localhost, signed by another authority

Keys are P-256 (quick to make); nothing is kept between runs.
"""

import os
import subprocess
import sys

LOOPBACK_NAMES = "subjectAltName=IP:127.0.0.1,DNS:localhost"
SERVER_CERTIFICATES = {
    # name: (signing authority, subject alternative names, days valid; -1 ended yesterday)
    "trusted": ("ca", LOOPBACK_NAMES, 2),
    "other-host": ("ca", "subjectAltName=DNS:other.invalid", 2),
    "expired": ("ca", LOOPBACK_NAMES, -1),
    "untrusted": ("stranger-ca", LOOPBACK_NAMES, 2),
}


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_key(path):
    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path)


def make_authority(folder, name):
    key = os.path.join(folder, name + ".key")
    make_key(key)
    openssl("req", "-x509", "-new", "-key", key, "-out", os.path.join(folder, name + ".pem"), "-days", "2",
            "-subj", "/CN=Backbone test %s" % name, "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")


def make_server_certificate(folder, name, authority, alt_names, days):
    key, request = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".csr")
    extensions = os.path.join(folder, name + ".ext")
    make_key(key)
    openssl("req", "-new", "-key", key, "-out", request, "-subj", "/CN=%s" % name)
    with open(extensions, "w", encoding="ascii") as f:
        f.write("basicConstraints=CA:FALSE\n%s\n" % alt_names)
    openssl("x509", "-req", "-in", request, "-CA", os.path.join(folder, authority + ".pem"),
            "-CAkey", os.path.join(folder, authority + ".key"), "-CAcreateserial", "-days", str(days),
            "-extfile", extensions, "-out", os.path.join(folder, name + ".pem"))
    os.remove(request)
    os.remove(extensions)


def make_certificates(folder):
    """Makes the authorities and server certificates listed above in folder."""
    os.makedirs(folder, exist_ok=True)
    for authority in ("ca", "stranger-ca"):
        make_authority(folder, authority)
    for name, (authority, alt_names, days) in SERVER_CERTIFICATES.items():
        make_server_certificate(folder, name, authority, alt_names, days)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: tls_certificates.py DIR")
    make_certificates(sys.argv[1])
