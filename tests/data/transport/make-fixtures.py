#!/usr/bin/env python3
"""Writes the wire-format fixtures of the transport tests.

Built from the published primitives (Python's zlib and hashlib, AES from the
cryptography package) rather than from our own code, so the tests compare
the C++ pipeline with an independent encoder. Run it from this folder; the
fixtures are committed and only change when the wire format does.
"""
import hashlib
import struct
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

try:
    from cryptography.hazmat.decrepit.ciphers.modes import CFB8
except ImportError:
    CFB8 = modes.CFB8

ESCAPES = {0x00: 0x01, 0x01: 0x02, 0x08: 0x03, 0x09: 0x04, 0x0A: 0x05,
           0x0D: 0x06, 0x20: 0x07, 0x2C: 0x0B, 0x1A: 0x0C}


def base254(data: bytes) -> bytes:
    out = bytearray()
    for b in data:
        if b in ESCAPES:
            out += bytes((0x01, ESCAPES[b]))
        else:
            out.append(b)
    return bytes(out)


ENTITIES = {0x22: b"!amp;", 0x3C: b"!quot;", 0x3E: b"!lt;", 0x27: b"!gt;"}
ENTITIES.update({b: b"!$%02X;" % b for b in range(0x01, 0x20)})


def escape_entities(data: bytes) -> bytes:
    return b"".join(ENTITIES.get(b, bytes((b,))) for b in data)


def ecb(key: bytes, block: bytes) -> bytes:
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return enc.update(block) + enc.finalize()


def rijndael(passphrase: bytes, data: bytes) -> bytes:
    # AES-192 keyed by SHA-1 and four zero bytes, IV E(K, 16 x 0xFF), CFB-8.
    key = hashlib.sha1(passphrase).digest() + bytes(4)
    iv = ecb(key, b"\xff" * 16)
    enc = Cipher(algorithms.AES(key), CFB8(iv)).encryptor()
    return enc.update(data) + enc.finalize()


def rijndael256(passphrase: bytes, data: bytes) -> bytes:
    # AES-256 keyed by SHA-256, IV E(K, 16 x 0xFF), CBC; a partial last
    # block is XORed with E(K, C).
    key = hashlib.sha256(passphrase).digest()
    chain = ecb(key, b"\xff" * 16)
    out = bytearray()
    full = len(data) - len(data) % 16
    for i in range(0, full, 16):
        chain = ecb(key, bytes(a ^ b for a, b in zip(data[i:i + 16], chain)))
        out += chain
    if full < len(data):
        stream = ecb(key, chain)
        out += bytes(a ^ b for a, b in zip(data[full:], stream))
    return bytes(out)


def zip_one_member(data: bytes, dos_time: int, dos_date: int) -> bytes:
    deflater = zlib.compressobj(9, zlib.DEFLATED, -15, 8, zlib.Z_DEFAULT_STRATEGY)
    packed = deflater.compress(data) + deflater.flush()
    crc = zlib.crc32(data)
    name = b"data"
    common = struct.pack("<HHHHHIIIHH", 20, 0x0800, 8, dos_time, dos_date, crc,
                         len(packed), len(data), len(name), 0)
    local = struct.pack("<I", 0x04034B50) + common + name
    central = (struct.pack("<IH", 0x02014B50, 20) + common +
               struct.pack("<HHHII", 0, 0, 0, 0, 0) + name)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central),
                      len(local) + len(packed), 0)
    return local + packed + central + end


def write(name: str, content: bytes) -> None:
    with open(name, "wb") as f:
        f.write(content)


# A user record as a server below protocol version 300 would send it,
# Windows-1252 bytes, long enough for deflate to find repeats.
record = b"".join(
    b"BadgeID=%d\r\nNTName=user%03d\r\nNTDomain=BRINDLECOR\r\nUserName=Anna M\xfcller, %d\r\n"
    b"DSAccount=CN=user%03d,OU=Staff,DC=brindlecor,DC=example\r\nBitCount=26\r\n"
    % (100000 + i * 7, i, i, i) for i in range(24))
key = b"Transport-K\xe9y/2024:" + b"0cc175b9c0f1b6a831c399e269772661"
write("rijndael-vclzip.txt", record)
write("rijndael-vclzip.key", key)
# 2024-05-17 10:30:44 in MS-DOS form.
write("rijndael-vclzip.payload",
      base254(rijndael(key, zip_one_member(record, (10 << 11) | (30 << 5) | 22,
                                           ((2024 - 1980) << 9) | (5 << 5) | 17))))

# UTF-16 text, little-endian without byte-order mark, through RIJNDAEL256
# without compression: deterministic, so both directions are pinned.
text = "Grüße aus Köln, 12345 € \U0001F511\r\nZeile 2,\tTab"
key256 = "Schlüssel 300".encode("cp1252")
write("rijndael256-none-utf16.txt", text.encode("utf-8"))
write("rijndael256-none-utf16.key", key256)
write("rijndael256-none-utf16.payload", base254(rijndael256(key256, text.encode("utf-16-le"))))

# The protected Key value of a stored transport key, and a protected text.
stored = base254(rijndael(b"{3F1B7A2E-5C94-4D08-9E61-A7C2D54B0F38}", b"SecretTransportKey"))
print("stored key:", stored.hex())
protected = base254(rijndael(b"{B27E4C19-8A53-4F6D-A1C0-5E9D37F28B64}", b"BadgeID=12345"))
print("protected text:", escape_entities(protected))
