// The client-facing address list of a world (column "ip"): alternatives by
// account level and client-address masks, and the choice of one address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class RandomSource;

struct TServerAddrPart {
  uint8_t Level = 0;                // 0..9; 0 = every client
  std::vector<std::string> Masks;   // empty = every client address
  std::vector<uint32_t> Addrs;      // first octet in the lowest byte; never empty
};

using TServerAddr = std::vector<TServerAddrPart>;

// Dotted text to an address: the first four dot-separated pieces as decimal
// numbers modulo 256 (a piece that is not a number reads as 0); fewer than four
// pieces give 0, which means no address.
uint32_t AddrFromText(std::string_view text);
std::string AddrToText(uint32_t addr);

// Unparsable parts are dropped; the result always ends with one part of level
// 0 without masks (127.0.0.1 when the text gave none).
TServerAddr ParseServerAddr(std::string_view text);
std::string FormatServerAddr(const TServerAddr& addr);

// The first part the client qualifies for (level and masks), one of its
// addresses at random; 0 when no part qualifies.
uint32_t SelectServerAddr(const TServerAddr& addr, std::string_view clientIp, int level, RandomSource& random);

}  // namespace korvex
