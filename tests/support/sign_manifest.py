#!/usr/bin/env python3
"""Signs an update manifest the way the maker's service does, independently of the program.

    sign_manifest.py --key PRIVATE.pem MANIFEST.json > SIGNED.json

The signed message is the domain text and the manifest's version, tag, url, name, size,
sha256 and published_at, each as a field: a 64-bit little-endian length, then the bytes
(numbers as 8 bytes little-endian). The Ed25519 signature is written to `sig2` in URL-safe
base64 without padding. openssl signs; the private key stays in its file.
"""

import argparse
import base64
import json
import os
import struct
import subprocess
import sys
import tempfile

DOMAIN = b"quillomare-update-manifest-v2"


def field(data):
    return struct.pack("<Q", len(data)) + data


def message(m):
    out = field(DOMAIN)
    for key in ("version", "tag", "url", "name"):
        out += field(m[key].encode())
    out += field(struct.pack("<Q", m["size"]))
    out += field(m["sha256"].encode())
    out += field(struct.pack("<Q", m["published_at"]))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--key", required=True)
    ap.add_argument("manifest")
    args = ap.parse_args()
    with open(args.manifest, encoding="utf-8") as f:
        m = json.load(f)
    with tempfile.NamedTemporaryFile(delete=False) as t:
        t.write(message(m))
    try:
        sig = subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", args.key, "-rawin", "-in", t.name],
                             check=True, stdout=subprocess.PIPE).stdout
    finally:
        os.unlink(t.name)
    assert len(sig) == 64, len(sig)
    m["sig2"] = base64.urlsafe_b64encode(sig).decode().rstrip("=")
    json.dump(m, sys.stdout)


if __name__ == "__main__":
    main()
