#!/usr/bin/env python3
# Writes the seed corpora under fuzz/corpus/<target>/: the dialogue's own
# packets and typical settings, lists and addresses, laid out as each
# harness reads its input. Run again after changing a harness's input layout.
import os, struct, sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
seeds = {}

def seed(target, name, data):
    seeds.setdefault(target, {})[name] = data if isinstance(data, bytes) else data.encode("latin-1")

def d(v): return struct.pack("<I", v & 0xFFFFFFFF)
def h(v): return struct.pack("<H", v & 0xFFFF)
def text_then(text, rest):
    # FuzzedDataProvider's random-length string ends at a backslash followed by another byte.
    return text.replace("\\", "\\\\") + "\\;" + rest

# client_packet: state index (0xFF, 0x07, 0x00, 0x02, 0x05, 0x0B), shape (0 raw, 1 enciphered, 2 guarded), body.
SID, UID = 0x12345678, 0x0BADF00D
cred = bytes((i * 37 + 11) & 0xFF for i in range(128))
lrkey = bytes((i * 53 + 7) & 0xFF for i in range(164))
seed("client_packet", "status_query", b"\x00\x00" + b"\x03\x00\xfe")
seed("client_packet", "version_query", b"\x00\x00" + b"\x03\x00\xff")
seed("client_packet", "handshake", b"\x00\x01" + b"\x07" + d(SID))
seed("client_packet", "login", b"\x01\x01" + b"\x00" + cred + d(SID))
seed("client_packet", "login_lrkey", b"\x01\x01" + b"\x00" + lrkey + d(SID) + bytes(25))
seed("client_packet", "server_list", b"\x02\x01" + b"\x05" + d(UID) + d(SID))
seed("client_packet", "play", b"\x04\x01" + b"\x02" + d(UID) + d(SID) + d(1))
seed("client_packet", "guarded_login", b"\x01\x02" + b"\x00" + cred[:100] + d(SID) + bytes(24) + b"\x64\x01")
seed("client_packet", "raw_partial_block", b"\x01\x00" + h(13) + bytes(11))

# guard_packet: mode (even raw, odd sealed from fields), then the packet or the fields.
raw = bytearray(255); raw[0] = 255; raw[2] = 0xF0; raw[3:5] = h(140)
seed("guard_packet", "raw_inner_140", b"\x00" + bytes(raw))
raw[3:5] = h(205); seed("guard_packet", "raw_inner_too_long", b"\x00" + bytes(raw))
seed("guard_packet", "raw_short", b"\x00" + b"\xff\x00\xf0\x02")
seed("guard_packet", "sealed", b"\x01" + bytes(range(64)) + bytes(140))

# lrkey: start, even step, odd step, seal flag, block.
seed("lrkey", "block_default_keys", b"\x5a\x13\x2b\x00" + lrkey)
seed("lrkey", "sealed_plaintext", b"\x5a\x13\x2b\x01" + lrkey[:160])
seed("lrkey", "short_block", b"\x5a\x13\x2b\x00" + lrkey[:163])

# mask: text, then the mask list.
for i, (text, lst) in enumerate([
        ("10.0.0.5", "192.168.*, 10.0.0.?"), ("127.0.0.1", "127.0.0.1"), ("admin", "ADM[a-z]N,root"),
        ("Ab7", "[!a-c]b[0-9]"), ("aaaaaaaaab", "*a*a*a*c"), ("]", "[]]"), ("x", "[a"), ("0011aabb", "0011*, *ff")]):
    seed("mask", "case%d" % i, text_then(text, lst))

# list_file: a probe text, a hardware key, then the file's contents.
seed("list_file", "black_ips", text_then("10.0.0.7", text_then("0011aabb", "10.0.0.*\r\n; only a comment\r\n192.168.1.1, 172.16.*\r\n")))
seed("list_file", "black_keys", text_then("x", text_then("00ff00ff00ff00ff", "0011AABB ; written by hand\r\n00ff00ff00ff00ff ; ID=bob, IP=10.0.0.7 (16.12.2026 10:20:30)\r\n")))
seed("list_file", "no_final_break", text_then("bob", text_then("22cc", "alice\nBOB\r11bb")))

targets = sys.argv[1:] or seeds.keys()
for target in targets:
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.get(target, {}).items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
