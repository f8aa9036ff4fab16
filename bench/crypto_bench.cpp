// Cipher throughput: our Blowfish and Twofish beside libcrypto's Blowfish and
// libgcrypt's Twofish on the same buffers, in one run.
#include <benchmark/benchmark.h>
#include <gcrypt.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/blowfish.h>

#include "base/random.h"
#include "crypto/blowfish.h"
#include "crypto/twofish.h"

namespace korvex {
namespace {

// A fixed seed gives the same bytes on every run, so our code and the library code work on
// identical input: seed 1 makes the key, seed 2 the Blowfish buffers and seed 3 the Twofish
// buffers.
Bytes RandomBytes(size_t size, uint64_t seed) {
  SeededRandom random(seed);
  Bytes out(size);
  random.Fill(out.data(), out.size());
  return out;
}

// The buffer is encrypted in place on every pass, so each pass works on the previous pass's
// output. The key schedule is built before the timed loop. The byte count is iterations times
// buffer size, so 1000 passes over 65536 bytes report 65,536,000 bytes.
void BM_BlowfishEncrypt(benchmark::State& state) {
  const Bytes key = RandomBytes(16, 1);
  TBlowfishContext context;
  BlowfishInit(key, context);
  Bytes data = RandomBytes(static_cast<size_t>(state.range(0)), 2);
  for (auto _ : state) {
    BlowfishEncryptInPlace(data.data(), data.size(), context);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_BlowfishDecrypt(benchmark::State& state) {
  const Bytes key = RandomBytes(16, 1);
  TBlowfishContext context;
  BlowfishInit(key, context);
  Bytes data = RandomBytes(static_cast<size_t>(state.range(0)), 2);
  for (auto _ : state) {
    BlowfishDecryptInPlace(data.data(), data.size(), context);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// libcrypto is driven one 8-byte ECB block at a time. A tail shorter than a block would be left
// out, but both registered sizes (256 and 65536) are multiples of 8, so every byte is covered.
void BM_LibcryptoBlowfishEncrypt(benchmark::State& state) {
  const Bytes key = RandomBytes(16, 1);
  BF_KEY schedule;
  BF_set_key(&schedule, static_cast<int>(key.size()), key.data());
  Bytes data = RandomBytes(static_cast<size_t>(state.range(0)), 2);
  for (auto _ : state) {
    for (size_t k = 0; k + 8 <= data.size(); k += 8) BF_ecb_encrypt(&data[k], &data[k], &schedule, BF_ENCRYPT);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Only the key schedule is timed. No byte count is set, so the result reads as time per schedule.
void BM_BlowfishKeySetup(benchmark::State& state) {
  const Bytes key = RandomBytes(16, 1);
  TBlowfishContext context;
  for (auto _ : state) {
    BlowfishInit(key, context);
    benchmark::DoNotOptimize(context.PArray.data());
  }
}

// Twofish works on 16-byte blocks, so 48 bytes is three blocks and 65536 bytes is 4096.
void BM_TwofishDecrypt(benchmark::State& state) {
  TTwofishContext context;
  KeyGuardCipher(context, "KrVx");
  Bytes data = RandomBytes(static_cast<size_t>(state.range(0)), 3);
  for (auto _ : state) {
    for (size_t k = 0; k + 16 <= data.size(); k += 16) TwofishDecryptBlock(context, &data[k], &data[k]);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_LibgcryptTwofishDecrypt(benchmark::State& state) {
  // gcry_check_version(nullptr) also initialises libgcrypt. If it returns null, the benchmark is
  // skipped rather than aborted.
  if (gcry_check_version(nullptr) == nullptr) {
    state.SkipWithError("libgcrypt unusable");
    return;
  }
  // A 16-byte key whose first four bytes are the characters given to KeyGuardCipher above and
  // whose other twelve bytes are zero.
  Bytes key(16, 0);
  key[0] = 'K', key[1] = 'r', key[2] = 'V', key[3] = 'x';
  gcry_cipher_hd_t handle = nullptr;
  if (gcry_cipher_open(&handle, GCRY_CIPHER_TWOFISH128, GCRY_CIPHER_MODE_ECB, 0) != 0 ||
      gcry_cipher_setkey(handle, key.data(), key.size()) != 0) {
    state.SkipWithError("libgcrypt Twofish unavailable");
    return;
  }
  Bytes data = RandomBytes(static_cast<size_t>(state.range(0)), 3);
  for (auto _ : state) {
    // With a null input pointer, gcry_cipher_decrypt works in place. In ECB mode the length must
    // be a whole number of 16-byte blocks, which 48 and 65536 are.
    gcry_cipher_decrypt(handle, data.data(), data.size(), nullptr, 0);
    benchmark::DoNotOptimize(data.data());
  }
  gcry_cipher_close(handle);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Only the Twofish key setup is timed, and the subkeys are kept live so the work is not optimised
// away.
void BM_TwofishKeySetup(benchmark::State& state) {
  TTwofishContext context;
  for (auto _ : state) {
    KeyGuardCipher(context, "KrVx");
    benchmark::DoNotOptimize(context.SubKeys.data());
  }
}

// 48: a guard report; 256: a large login packet; 64 KiB: bulk throughput.
BENCHMARK(BM_BlowfishEncrypt)->Arg(256)->Arg(65536);
BENCHMARK(BM_BlowfishDecrypt)->Arg(256)->Arg(65536);
BENCHMARK(BM_LibcryptoBlowfishEncrypt)->Arg(256)->Arg(65536);
BENCHMARK(BM_BlowfishKeySetup);
BENCHMARK(BM_TwofishDecrypt)->Arg(48)->Arg(65536);
BENCHMARK(BM_LibgcryptTwofishDecrypt)->Arg(48)->Arg(65536);
BENCHMARK(BM_TwofishKeySetup);

}  // namespace
}  // namespace korvex

#pragma GCC diagnostic pop
