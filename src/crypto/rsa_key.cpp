// RSA through the OpenSSL 3 EVP interface: generation, modulus export and the
// raw (unpadded) operations that the login and world-link protocols use.
#include "crypto/rsa_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace korvex {
namespace {

// The same exponent is used for generated keys and for keys rebuilt from a modulus, so a peer
// needs only the modulus.
constexpr unsigned long kPublicExponent = 65537;

// These deleters let unique_ptr release libcrypto objects on every return path.
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// Returns empty on any failure. A modulus wider than `bytes` is refused rather than cut. A
// narrower one is zero-filled in front: a 127-byte value in a 128-byte field gets one leading
// zero.
Bytes ExportModulus(EVP_PKEY* key, int bytes) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &raw) != 1) return {};
  BnPtr n(raw);
  if (BN_num_bytes(n.get()) > bytes) return {};
  Bytes out(static_cast<size_t>(bytes));
  if (BN_bn2binpad(n.get(), out.data(), bytes) != bytes) return {};
  return out;
}

enum class Direction { Private, Public };

std::optional<Bytes> RawOperation(EVP_PKEY* key, int bits, const Bytes& modulus, const Bytes& block,
                                  Direction direction) {
  // The block and the stored modulus must both be exactly bits / 8 bytes.
  if (key == nullptr || block.size() != static_cast<size_t>(bits / 8) || modulus.size() != block.size()) {
    return std::nullopt;
  }
  // Hostile peers send blocks at or above the modulus at will; refused here,
  // such a block costs one comparison instead of a context, a failed
  // operation and entries in libcrypto's per-thread error queue.
  if (!std::lexicographical_compare(block.begin(), block.end(), modulus.begin(), modulus.end())) {
    // Both strings have the same length and are big-endian, so the byte-wise comparison is the
    // numeric one. A block equal to the modulus counts as not below it.
    return std::nullopt;
  }
  // Each call makes its own context from the key and frees it on return; the object keeps no
  // context.
  CtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  size_t size = block.size();
  Bytes out(size);
  // Private means decrypt (the secret exponent) and public means encrypt (e). Both use
  // RSA_NO_PADDING, so input and output are bare numbers. The && chain stops at the first step
  // that fails.
  const bool ok =
      ctx != nullptr &&
      (direction == Direction::Private ? EVP_PKEY_decrypt_init(ctx.get()) : EVP_PKEY_encrypt_init(ctx.get())) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) == 1 &&
      (direction == Direction::Private
           ? EVP_PKEY_decrypt(ctx.get(), out.data(), &size, block.data(), block.size())
           : EVP_PKEY_encrypt(ctx.get(), out.data(), &size, block.data(), block.size())) == 1;
  if (!ok) {
    // The caller treats whatever libcrypto refused as a failed block.
    ERR_clear_error();
    return std::nullopt;
  }
  // Unpadded results keep their leading zero bytes at the key's width.
  if (size < out.size()) {
    out.insert(out.begin(), out.size() - size, 0);
    out.resize(block.size());
  }
  return out;
}

}  // namespace

// Takes ownership of key; the destructor or a move assignment frees it.
RsaKey::RsaKey(evp_pkey_st* key, int bits, Bytes modulus) : key_(key), bits_(bits), modulus_(std::move(modulus)) {}

RsaKey::~RsaKey() { EVP_PKEY_free(key_); }

// The moved-from object is left with a null key and 0 bits. Its Valid() is then false, and its
// destructor frees nothing.
RsaKey::RsaKey(RsaKey&& other) noexcept
    : key_(std::exchange(other.key_, nullptr)),
      bits_(std::exchange(other.bits_, 0)),
      modulus_(std::move(other.modulus_)) {}

RsaKey& RsaKey::operator=(RsaKey&& other) noexcept {
  if (this != &other) {
    // The held key is freed before taking the other's. The self check keeps a self-assignment from
    // freeing the key it would take.
    EVP_PKEY_free(key_);
    key_ = std::exchange(other.key_, nullptr);
    bits_ = std::exchange(other.bits_, 0);
    modulus_ = std::move(other.modulus_);
  }
  return *this;
}

std::optional<Bytes> RsaKey::RawPrivate(const Bytes& block) const {
  return RawOperation(key_, bits_, modulus_, block, Direction::Private);
}

std::optional<Bytes> RsaKey::RawPublic(const Bytes& block) const {
  return RawOperation(key_, bits_, modulus_, block, Direction::Public);
}

std::optional<RsaKey> GenerateRsaKey(int bits) {
  // bits / 8 < 8 means fewer than 64 bits. Values such as 100 are refused for not being a multiple
  // of 8.
  if (bits % 8 != 0 || bits / 8 < 8) return std::nullopt;
  CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  BnPtr exponent(BN_new());
  EVP_PKEY* key = nullptr;
  // The chain stops at the first failure. key stays null unless generation itself succeeded, so
  // this path has nothing to free.
  if (ctx == nullptr || exponent == nullptr || BN_set_word(exponent.get(), kPublicExponent) != 1 ||
      EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) != 1 || EVP_PKEY_generate(ctx.get(), &key) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  // The modulus is exported at full width, so Modulus() holds exactly bits / 8 bytes.
  Bytes modulus = ExportModulus(key, bits / 8);
  if (modulus.empty()) {
    EVP_PKEY_free(key);
    return std::nullopt;
  }
  return RsaKey(key, bits, std::move(modulus));
}

RsaKey RsaKey::FromPublicModulus(const Bytes& modulus) {
  // An empty modulus gives the default key, for which Valid() is false.
  if (modulus.empty()) return {};
  BnPtr n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
  BnPtr e(BN_new());
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY* key = nullptr;
  CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  const bool ok = n != nullptr && e != nullptr && build != nullptr && ctx != nullptr &&
                  BN_set_word(e.get(), kPublicExponent) == 1 &&
                  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
                  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e.get()) == 1 &&
                  (params = OSSL_PARAM_BLD_to_param(build)) != nullptr && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
                  EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
  // Freed on success and failure alike. Both OSSL free calls accept null, as when building stopped
  // early.
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  if (!ok) {
    EVP_PKEY_free(key);
    ERR_clear_error();
    return {};
  }
  // Bits come from the modulus's byte length as given, leading zero bytes included: 128 bytes give
  // 1024. RawPublic then takes 128-byte blocks.
  const int bits = static_cast<int>(modulus.size()) * 8;
  return RsaKey(key, bits, modulus);
}

}  // namespace korvex
