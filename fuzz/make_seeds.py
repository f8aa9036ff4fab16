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

# framing: byte 0 picks the port (0 client, 1 world); FuzzedDataProvider takes
# the flags and the receive sizes from the end, the received bytes from the front.
def receives(port, chunks, flags=()):
    tail = [1 if f else 0 for f in flags]
    for c in chunks:
        tail += [(len(c) - 1) >> 8, (len(c) - 1) & 0xFF]
    return bytes([port]) + b"".join(chunks) + bytes(reversed(tail))
frame = lambda n: h(n) + bytes((i * 7 + 3) & 0xFF for i in range(n - 2))
seed("framing", "client_one_frame", receives(0, [frame(42)], (False, False)))
seed("framing", "client_halves", receives(0, [frame(42)[:20], frame(42)[20:]], (False, False)))
seed("framing", "client_300_at_once", receives(0, [frame(300)], (False, False)))
seed("framing", "client_300_in_parts", receives(0, [frame(300)[:100], frame(300)[100:]], (False, False)))
seed("framing", "client_two_frames", receives(0, [frame(10) + frame(10)], (True, False)))
seed("framing", "client_antidos_garbage", receives(0, [h(8) + bytes(8)], (True, False)))
seed("framing", "client_proxy", receives(0, [h(6) + bytes([10, 1, 2, 3]) + frame(26)], (False, True)))
seed("framing", "client_lengths_0_1", receives(0, [h(0) + b"x", h(1) + b"y"], (False, False)))
seed("framing", "world_three_frames", receives(1, [frame(5) + frame(9) + frame(2) + frame(7)[:3], frame(7)[3:]]))
seed("framing", "world_length_0", receives(1, [frame(5) + h(0) + b"zz"]))

# settings: whole Korvex.ini texts.
example = os.path.join(os.path.dirname(ROOT), "..", "Korvex.ini.example")
if os.path.exists(example):
    seed("settings", "example", open(example, "rb").read())
seed("settings", "secrets_and_quirks", "[Main]\r\nServerPort=2104\r\nBlowfishKey=\"6b60cb5b82ce90b1cc2b6c556c6c6c6c\"\r\n"
     "[mssql]\npassword=Top;Secret9\n[db]\nConnectionString=DSN=x;PWD=y\n  continued\n[ADV]\nmaxconnectionsperip=-1\n"
     "antidos=yes\nunknown=1\n[nosuch]\nkey\n;comment\n#comment\n[guard]\nKey=\n[AntiBrute]\ninterval=99999999999\n")

# server_addr: the account level, the client address, then the column text.
for i, (level, ip, col) in enumerate([
        (0, "10.0.0.7", "1.2.3.4"), (0, "192.168.0.5", "192.168.*:192.168.0.10; 1.2.3.4"),
        (2, "8.8.8.8", "s2:10.0.0.1,10.0.0.2; 1.2.3.4"), (9, "1.1.1.1", "s9s3:10.*,11.*:5.5.5.5;x:1.1.1.1;::;0.0.0.0"),
        (1, "", "S1 : 172.16.*, 10.* : 9.9.9.9 , 8.8.8.8 ; ; 7.7.7.7")]):
    seed("server_addr", "case%d" % i, bytes([level]) + text_then(ip, col).encode("latin-1"))

# server_packet_native: frame bodies, each after its 2-byte length. The
# harness's waiting client has uid 1001; the connection serves world 2.
def bodies(*items): return b"".join(h(len(b)) + b for b in items)
def ws(text): return "".join(c + "\0" for c in text).encode("latin-1") + b"\0\0"
def listed(account, uid): return account.encode("latin-1") + b"\0" + d(uid) + bytes(16)
seed("server_packet_native", "play_granted", bodies(b"\x00" + d(1001) + d(0x5EED)))
seed("server_packet_native", "play_refused", bodies(b"\x01\x00" + d(1001)))
seed("server_packet_native", "players_in_out", bodies(b"\x02" + d(1001), b"\x02" + d(7), b"\x03" + d(7)))
seed("server_packet_native", "user_count", bodies(b"\x05" + h(120) + h(1000), b"\x05" + h(65535) + h(1)))
seed("server_packet_native", "block_account", bodies(b"\x06" + d(1002) + h(1)))
seed("server_packet_native", "player_list", bodies(b"\x0b" + d(3) + listed("alice", 1001) + listed("bob", 1002)))
seed("server_packet_native", "short_and_empty", bodies(b"", b"\x00", b"\x0b" + d(0x7FFFFFFF), b"\x05\x01"))

# server_packet_zarn: messages of shape (0 raw body, 1 payload sealed by the
# harness, 2 cipher key sent under the link key), 2-byte length, bytes.
def msg(shape, data): return bytes([shape]) + h(len(data)) + data
auth = lambda wanted, another: b"\x01" + bytes([wanted, another, 0]) + h(7001) + d(2500)
seed("server_packet_zarn", "handshake", msg(2, bytes(range(1, 17))) + msg(1, auth(2, 0)))
seed("server_packet_zarn", "auth_refused", msg(1, auth(9, 0)))
seed("server_packet_zarn", "players", msg(2, b"\x5a" * 16) + msg(1, auth(0, 1)) +
     msg(1, b"\x02" + h(2) + ws("alice") + ws("bob")) + msg(1, b"\x03" + ws("bob")))
seed("server_packet_zarn", "auth_request", msg(1, b"\x05" + ws("alice") + d(0x0BADF00D) + d(1001) + d(0) + d(0x12345678)))
seed("server_packet_zarn", "key_message_raw", msg(1, b"\x00" + d(64) + b"\xff" * 64))
seed("server_packet_zarn", "raw_partial", msg(0, bytes(13)) + msg(0, bytes(16)))
seed("server_packet_zarn", "players_overcount", msg(1, b"\x02" + h(65535) + ws("x")))

# client_dialogue: state index (0 Init, 1 handshake done, 2 logged in, 3 list
# sent), then bit 0 logged in and the account check's answer above it, then
# messages of shape (even enciphered body, odd raw frame), 2-byte length, bytes.
# The harness's session has id 0x12345678 and uid 1001; worlds 1 (emulator), 2 (native), 3 (down).
def cmsg(shape, data): return bytes([shape]) + h(len(data)) + data
seed("client_dialogue", "whole_dialogue", b"\x00\x00" + cmsg(0, b"\x07" + d(SID)) + cmsg(0, b"\x00" + cred + d(SID)) +
     cmsg(0, b"\x05" + d(1001) + d(SID)) + cmsg(0, b"\x02" + d(1001) + d(SID) + d(1)))
seed("client_dialogue", "play_native", b"\x03\x01" + cmsg(0, b"\x02" + d(1001) + d(SID) + d(2)))
seed("client_dialogue", "play_down", b"\x03\x01" + cmsg(0, b"\x02" + d(1001) + d(SID) + d(3)))
seed("client_dialogue", "refused_login", b"\x01\x06" + cmsg(0, b"\x00" + lrkey + d(SID) + bytes(25)))
seed("client_dialogue", "queries", b"\x00\x00" + cmsg(1, b"\x03\x00\xfe") + cmsg(1, b"\x03\x00\xff"))
seed("client_dialogue", "out_of_order", b"\x00\x00" + cmsg(0, b"\x02" + d(1001) + d(SID) + d(1)) + cmsg(0, b"\x33"))

targets = sys.argv[1:] or seeds.keys()
for target in targets:
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.get(target, {}).items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
