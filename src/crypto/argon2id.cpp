// argon2id through libsodium, with the stored string read here first.
#include "crypto/argon2id.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "base/settings.h"

namespace korvex {
namespace {

constexpr std::string_view kPrefix = "$argon2id$";
constexpr uint32_t kVersion = 19;
// libsodium's own floors: a salt of 8 bytes, a hash of 16.
constexpr size_t kMinSaltBytes = 8;
constexpr size_t kMinHashBytes = 16;
constexpr size_t kSaltBytes = 16;  // what libsodium draws for a new hash
constexpr size_t kHashBytes = 32;

bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;  // safe to race: the first caller does it
  return ready;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// "name=digits" with the given name; the digits fit 32 bits.
std::optional<uint32_t> Field(std::string_view part, std::string_view name) {
  if (part.size() <= name.size() + 1 || part.substr(0, name.size()) != name || part[name.size()] != '=') {
    return std::nullopt;
  }
  const std::string_view digits = part.substr(name.size() + 1);
  if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The decoded length of unpadded standard base64, or nothing when it is not that.
std::optional<size_t> Base64Length(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::vector<unsigned char> out(text.size());
  size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0) {
    return std::nullopt;
  }
  return length;
}

std::string Base64(const uint8_t* data, size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The algorithm a PHC string names, when it looks like a name at all (the
// value comes from the database: only a short run of name characters is shown).
bool LooksLikeAlgorithmName(std::string_view name) {
  return !name.empty() && name.size() <= 32 &&
         name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string_view::npos;
}

ParsedArgon2 Problem(std::string problem) { return {std::nullopt, std::move(problem)}; }

}  // namespace

ParsedArgon2 ParseArgon2id(std::string_view phc) {
  const std::vector<std::string_view> parts = Split(phc, '$');
  // "", algorithm, version, parameters, salt, hash.
  if (parts.size() < 2 || !parts[0].empty()) return Problem("is not a PHC string");
  if (parts[1] != "argon2id") {
    if (!LooksLikeAlgorithmName(parts[1])) return Problem("is not a PHC string");
    return Problem("names the algorithm [" + std::string(parts[1]) + "], not argon2id");
  }
  if (parts.size() == 5 && parts[2].substr(0, 2) == "m=") {
    return Problem("has no version field (argon2 1.0); only version 19 is verified");
  }
  if (parts.size() != 6) return Problem("is not a PHC string");
  const std::optional<uint32_t> version = Field(parts[2], "v");
  if (!version) return Problem("is not a PHC string");
  if (*version != kVersion) return Problem("has version " + std::to_string(*version) + "; only 19 is verified");

  const std::vector<std::string_view> costs = Split(parts[3], ',');
  Argon2Params params;
  if (costs.size() != 3) return Problem("is not a PHC string");
  const std::optional<uint32_t> m = Field(costs[0], "m");
  const std::optional<uint32_t> t = Field(costs[1], "t");
  const std::optional<uint32_t> p = Field(costs[2], "p");
  if (!m || !t || !p) return Problem("is not a PHC string");
  params = {*m, *t, *p};

  const std::optional<size_t> salt = Base64Length(parts[4]);
  const std::optional<size_t> hash = Base64Length(parts[5]);
  if (!salt || !hash || *salt < kMinSaltBytes || *hash < kMinHashBytes) return Problem("is not a PHC string");
  if (phc.size() >= crypto_pwhash_argon2id_STRBYTES) {
    return Problem("is longer than the " + std::to_string(crypto_pwhash_argon2id_STRBYTES - 1) +
                   " characters verified here");
  }
  if (params.memoryKiB > static_cast<uint32_t>(kArgon2MaxMemoryKiB) ||
      params.passes > static_cast<uint32_t>(kArgon2MaxPasses) || params.passes < 1 || params.lanes < 1 ||
      params.memoryKiB < 8 * params.lanes) {
    return Problem("asks for m=" + std::to_string(params.memoryKiB) + ", t=" + std::to_string(params.passes) +
                   ", p=" + std::to_string(params.lanes) + ", outside what is verified here (at most " +
                   std::to_string(kArgon2MaxMemoryKiB) + " KiB and " + std::to_string(kArgon2MaxPasses) + " passes)");
  }
  return {params, {}};
}

bool BelowCost(const Argon2Params& params, const Argon2Cost& cost) {
  return params.memoryKiB < cost.memoryKiB || params.passes < cost.passes;
}

bool MeetsPublishedMinimum(const Argon2Cost& cost) {
  // Memory in KiB each pass count needs at least; 5 passes and more need 7 MiB.
  constexpr std::array<uint32_t, 5> kMinimumKiB{47104, 19456, 12288, 9216, 7168};
  if (cost.passes < 1) return false;
  const size_t row = std::min<size_t>(cost.passes, kMinimumKiB.size()) - 1;
  return cost.memoryKiB >= kMinimumKiB[row];
}

std::optional<std::string> HashArgon2id(const Bytes& password, const Argon2Cost& cost) {
  if (!SodiumReady()) return std::nullopt;
  std::array<char, crypto_pwhash_argon2id_STRBYTES> out{};
  static const char kEmpty = 0;
  const char* data = password.empty() ? &kEmpty : reinterpret_cast<const char*>(password.data());
  if (crypto_pwhash_argon2id_str(out.data(), data, password.size(), cost.passes,
                                 static_cast<size_t>(cost.memoryKiB) * 1024u) != 0) {
    return std::nullopt;
  }
  return std::string(out.data());
}

Argon2Verdict VerifyArgon2id(std::string_view phc, const Bytes& password) {
  ParsedArgon2 parsed = ParseArgon2id(phc);
  if (!parsed.params) return {Argon2Verdict::Unusable, false, std::move(parsed.problem)};
  if (!SodiumReady()) return {Argon2Verdict::Unusable, false, "could not be verified: libsodium did not start"};
  // The library reads a fixed-size array; the string is shorter than it (checked above).
  std::array<char, crypto_pwhash_argon2id_STRBYTES> stored{};
  std::memcpy(stored.data(), phc.data(), phc.size());
  static const char kEmpty = 0;
  const char* data = password.empty() ? &kEmpty : reinterpret_cast<const char*>(password.data());
  errno = 0;
  if (crypto_pwhash_argon2id_str_verify(stored.data(), data, password.size()) == 0) {
    return {Argon2Verdict::Match, true, {}};
  }
  // A mismatch is reported as EINVAL; anything else is the library failing.
  if (errno == EINVAL) return {Argon2Verdict::Mismatch, true, {}};
  return {Argon2Verdict::Unusable, false,
          "could not be verified by libsodium (no memory for it, or a form it refuses)"};
}

std::string DummyArgon2id(const Argon2Cost& cost) {
  static constexpr char kSalt[kSaltBytes + 1] = "korvex-no-such-a";
  const std::array<uint8_t, kHashBytes> hash{};  // no password hashes to all zeros
  return std::string(kPrefix) + "v=19$m=" + std::to_string(cost.memoryKiB) + ",t=" + std::to_string(cost.passes) +
         ",p=1$" + Base64(reinterpret_cast<const uint8_t*>(kSalt), kSaltBytes) + "$" + Base64(hash.data(), hash.size());
}

}  // namespace korvex
