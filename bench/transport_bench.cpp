// Init packets per second through the real transport on loopback (connect,
// read the Init packet, close), beside the cost of the 1024-bit RSA key
// generation that start-up pays once.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "base/clock.h"
#include "base/random.h"
#include "net/transport.h"

namespace korvex {
namespace {

// Repeats recv until exactly size bytes have arrived, adding partial reads at the offset reached
// so far. It returns false on an error, or when the peer closes (recv returns 0) before the count
// is met.
bool ReadExactly(int fd, uint8_t* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, out + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

void BM_ConnectInitClose(benchmark::State& state) {
  SystemClock clock;
  SeededRandom random(1);
  TSettings settings;
  // Port 0 lets the kernel choose a port; the port actually bound is read back from the listener
  // below.
  settings.ServerPort = 0;
  settings.ServerExPort = 0;
  settings.ServerEnabled = true;
  settings.MaxConnectionsPerIP = 100;
  OperatorView view;
  EventLog log(clock, view);
  SlotTables slots;
  MainLoop loop;
  uint32_t served = 0;
  const uint64_t startTick = clock.TickMs();
  SessionKeys keys;
  KeyClientCipher(keys, Bytes(16, 0x42));
  // The keys are made once, before timing starts, so that key generation stays out of the
  // per-connection cost.
  if (!GenerateSessionRsaKeys(keys)) {
    state.SkipWithError("RSA key generation failed");
    return;
  }
  Transport transport(TransportDeps{slots, loop, settings, log, view, clock, random, keys, served, startTick});
  EmptyAddressBlacklist blacklist;
  transport.StartListener(blacklist, "127.0.0.1");
  // The main loop serves connections on its own thread, while this thread acts as the client and
  // waits until the listener reports a bound port.
  std::thread mainThread([&] { loop.Run(); });
  while (transport.ListenerInUse()->ClientPort() == 0) std::this_thread::yield();

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(transport.ListenerInUse()->ClientPort());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  uint8_t frame[186];  // the enciphered Init packet
  // Each iteration opens a new socket, connects, reads one whole frame and closes.
  for (auto _ : state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Reset on close: no TIME_WAIT pile-up over thousands of iterations.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    // A refused connection or a short read closes the socket and then ends the run with an error.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        !ReadExactly(fd, frame, sizeof frame)) {
      ::close(fd);
      state.SkipWithError("no Init packet");
      break;
    }
    ::close(fd);
  }
  // Each iteration is one connection, so the items rate is connections per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  // The stop request is posted so that it runs on the loop thread. The join waits for the loop to
  // exit before the listener is stopped.
  loop.Post([&] { loop.Stop(); });
  mainThread.join();
  transport.StopListener();
}
// Real time is measured because the server's work happens on the loop thread, which this thread's
// CPU time would not count.
BENCHMARK(BM_ConnectInitClose)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RsaKeyGeneration1024(benchmark::State& state) {
  for (auto _ : state) {
    // Each iteration generates a key and frees it, so the time per item is one 1024-bit
    // generation.
    EVP_PKEY* key = EVP_RSA_gen(1024);
    if (key == nullptr) {
      state.SkipWithError("RSA key generation failed");
      break;
    }
    EVP_PKEY_free(key);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RsaKeyGeneration1024)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex
