// The argon2id form: strings made by other implementations, the round trip,
// and stored strings this daemon refuses to run.
#include "crypto/argon2id.h"

#include <gtest/gtest.h>

#include "base/random.h"
#include "base/settings.h"

namespace korvex {
namespace {

// The cheapest cost the settings allow, so the tests stay quick.
constexpr Argon2Cost kCheap{static_cast<uint32_t>(kArgon2MinMemoryKiB), 1};

// Each case pairs a stored string made outside this code with the password that made it. The
// parser and the hashing core are therefore checked against independent output rather than only
// against their own hashes.
TEST(Argon2id, StringsOfOtherImplementationsVerify) {
  struct Case {
    const char* phc;
    const char* password;
  };
  const Case cases[] = {
      // The reference implementation's own test vector (phc-winner-argon2, test.c).
      {"$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc", "password"},
      // Its command-line tool with four lanes, which libsodium never makes but reads.
      {"$argon2id$v=19$m=8192,t=2,p=4$c29tZXNhbHRzb21lc2FsdA$id+CsmKD81yLB+ZR/V4S4Vw9d3QQbtt+fg+eO8a/QRw", "password"},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE tags every failure inside the loop with the string under test, so a failing row
    // can be told apart from the others.
    SCOPED_TRACE(c.phc);
    const Argon2Verdict right = VerifyArgon2id(c.phc, ToBytes(c.password));
    // On failure, problem is streamed out to show why the string was refused instead of matched.
    EXPECT_EQ(right.outcome, Argon2Verdict::Match) << right.problem;
    EXPECT_TRUE(right.ran);
    // Changing only the case of the first letter must turn the outcome into a mismatch. ran
    // staying true shows that a wrong password still pays the full hash cost and does not return
    // early.
    const Argon2Verdict wrong = VerifyArgon2id(c.phc, ToBytes("Password"));
    EXPECT_EQ(wrong.outcome, Argon2Verdict::Mismatch);
    EXPECT_TRUE(wrong.ran);
  }
}

TEST(Argon2id, HashRoundTripWithASaltOfItsOwn) {
  const Bytes password = ToBytes("Wonder1");
  // Two hashes of the same password at the same cost, made so that their salts can be compared.
  const std::optional<std::string> first = HashArgon2id(password, kCheap);
  const std::optional<std::string> second = HashArgon2id(password, kCheap);
  ASSERT_TRUE(first && second);
  // rfind at position 0 is a prefix test. The prefix pins the algorithm name, version 19, the
  // cheapest memory of 7168 KiB, one pass and one lane.
  EXPECT_EQ(first->rfind("$argon2id$v=19$m=7168,t=1,p=1$", 0), 0u) << *first;
  EXPECT_NE(*first, *second) << "each hash draws its own salt";
  EXPECT_EQ(VerifyArgon2id(*first, password).outcome, Argon2Verdict::Match);
  EXPECT_EQ(VerifyArgon2id(*second, password).outcome, Argon2Verdict::Match);
  // Verification is case sensitive: the same password with a lower-case first letter must
  // mismatch.
  EXPECT_EQ(VerifyArgon2id(*first, ToBytes("wonder1")).outcome, Argon2Verdict::Mismatch);
  // Bytes, not text: a zero byte is part of the password.
  const Bytes withZero{'a', 0, 'b'};
  const std::optional<std::string> zero = HashArgon2id(withZero, kCheap);
  ASSERT_TRUE(zero);
  EXPECT_EQ(VerifyArgon2id(*zero, withZero).outcome, Argon2Verdict::Match);
  // The one-byte password 'a' must mismatch. This shows the bytes after the zero are hashed rather
  // than cut off at it, as a C string would be.
  EXPECT_EQ(VerifyArgon2id(*zero, Bytes{'a'}).outcome, Argon2Verdict::Mismatch);

  // Parsing the cost back out of a fresh hash shows that hashing and parsing agree on the field
  // layout.
  const ParsedArgon2 parsed = ParseArgon2id(*first);
  ASSERT_TRUE(parsed.params) << parsed.problem;
  EXPECT_EQ(parsed.params->memoryKiB, kCheap.memoryKiB);
  EXPECT_EQ(parsed.params->passes, kCheap.passes);
  EXPECT_EQ(parsed.params->lanes, 1u);
}

// Each case pairs a refused string with a fragment that its reason must contain. find is used, so
// a reason may carry more text around the fragment.
TEST(Argon2id, StoredStringsThatAreNotVerifiedSayWhyAndRunNothing) {
  const std::string salt = "c29tZXNhbHRzb21lc2FsdA";
  const std::string hash = "id+CsmKD81yLB+ZR/V4S4Vw9d3QQbtt+fg+eO8a/QRw";
  struct Case {
    std::string phc;
    const char* problem;
  };
  // The rows cover several kinds of refusal. Some have no PHC shape at all, and some name another
  // algorithm or name this one in the wrong case. Others have a missing or unsupported version, or
  // malformed parameters: a missing p, a wrong order, a negative value or an overflowing value.
  // The rest have an empty, padded or trailing part, a 4-byte salt, a cost outside the allowed
  // range, or a string over the length limit.
  const Case cases[] = {
      {"", "is not a PHC string"},
      {"secret", "is not a PHC string"},
      {"$", "is not a PHC string"},
      {"$$$$$", "is not a PHC string"},
      {"$argon2i$v=19$m=8192,t=2,p=1$" + salt + "$" + hash, "names the algorithm [argon2i], not argon2id"},
      {"$argon2d$v=19$m=8192,t=2,p=1$" + salt + "$" + hash, "names the algorithm [argon2d], not argon2id"},
      {"$2y$10$abcdefghijklmnopqrstuu5s2v8.iXieOjg/.AySBTTZIIVFJeBui", "names the algorithm [2y], not argon2id"},
      {"$Argon2ID$v=19$m=8192,t=2,p=1$" + salt + "$" + hash, "is not a PHC string"},
      {"$argon2id$m=8192,t=2,p=1$" + salt + "$" + hash, "has no version field"},
      {"$argon2id$v=16$m=8192,t=2,p=1$" + salt + "$" + hash, "has version 16; only 19 is verified"},
      {"$argon2id$v=19$m=8192,t=2$" + salt + "$" + hash, "is not a PHC string"},
      {"$argon2id$v=19$t=2,m=8192,p=1$" + salt + "$" + hash, "is not a PHC string"},
      {"$argon2id$v=19$m=-1,t=2,p=1$" + salt + "$" + hash, "is not a PHC string"},
      {"$argon2id$v=19$m=99999999999,t=2,p=1$" + salt + "$" + hash, "is not a PHC string"},
      {"$argon2id$v=19$m=8192,t=2,p=1$" + salt + "$", "is not a PHC string"},
      {"$argon2id$v=19$m=8192,t=2,p=1$" + salt + "==$" + hash, "is not a PHC string"},
      {"$argon2id$v=19$m=8192,t=2,p=1$" + salt + "$" + hash + "$extra", "is not a PHC string"},
      {"$argon2id$v=19$m=8192,t=2,p=1$c2FsdA$" + hash, "is not a PHC string"},  // a 4-byte salt
      // A cost no worker may be made to pay, however the string got there.
      {"$argon2id$v=19$m=4194304,t=2,p=1$" + salt + "$" + hash, "asks for m=4194304, t=2, p=1, outside"},
      {"$argon2id$v=19$m=8192,t=100,p=1$" + salt + "$" + hash, "asks for m=8192, t=100, p=1, outside"},
      {"$argon2id$v=19$m=8192,t=0,p=1$" + salt + "$" + hash, "asks for m=8192, t=0, p=1, outside"},
      {"$argon2id$v=19$m=8192,t=2,p=0$" + salt + "$" + hash, "asks for m=8192, t=2, p=0, outside"},
      {"$argon2id$v=19$m=8192,t=2,p=1$" + salt + "$" + hash + std::string(60, 'A'), "is longer than the 127"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phc);
    const ParsedArgon2 parsed = ParseArgon2id(c.phc);
    // A refused string yields no parameters at all, never partial ones.
    EXPECT_FALSE(parsed.params);
    EXPECT_NE(parsed.problem.find(c.problem), std::string::npos) << parsed.problem;
    // Verify must refuse for exactly the reason that parse gives, and must not run the hash.
    // Checking an unusable stored string therefore does no Argon2 work.
    const Argon2Verdict verdict = VerifyArgon2id(c.phc, ToBytes("password"));
    EXPECT_EQ(verdict.outcome, Argon2Verdict::Unusable);
    EXPECT_FALSE(verdict.ran);
    EXPECT_EQ(verdict.problem, parsed.problem);
    // The reason text is searched for the stored digest, so reporting a refusal never reveals the
    // hash itself.
    EXPECT_EQ(verdict.problem.find(hash), std::string::npos) << "the hash never reaches the reason";
  }
}

// Feeds 3000 generated strings to the parser. The fixed seed of 24 makes any failing string
// reproducible.
TEST(Argon2id, RandomStringsNeverCrashTheReader) {
  SeededRandom random(24);
  const std::string alphabet = "$argon2idv=19mtp,0123456789+/ABCxyz";
  for (int round = 0; round < 3000; ++round) {
    // Even rounds start from a valid algorithm and version prefix, so the generator reaches the
    // parameter, salt and hash parsing and not only the prefix check.
    std::string phc = round % 2 == 0 ? "$argon2id$v=19$" : "";
    // Up to 139 appended characters, enough to push a prefixed string past the length limit tested
    // above.
    const size_t length = random.Below(140);
    for (size_t i = 0; i < length; ++i) {
      // Every third round appends arbitrary byte values, including zero and non-ASCII bytes,
      // instead of characters from the PHC-like alphabet.
      phc += round % 3 == 0 ? static_cast<char>(random.NextU32()) : alphabet[random.Below(alphabet.size())];
    }
    const ParsedArgon2 parsed = ParseArgon2id(phc);
    if (parsed.params) continue;  // well formed by chance: fine, and never run here
    // Every refusal, however odd the input, must carry a non-empty reason.
    EXPECT_FALSE(parsed.problem.empty()) << phc;
  }
}

TEST(Argon2id, CostComparisons) {
  const Argon2Params stored{19456, 2, 1};
  // The stored cost equals the target, so it is not below it. Raising the target by one KiB of
  // memory or by one pass makes the stored cost below.
  EXPECT_FALSE(BelowCost(stored, {19456, 2}));
  EXPECT_TRUE(BelowCost(stored, {19457, 2}));
  EXPECT_TRUE(BelowCost(stored, {19456, 3}));
  // The stored memory of 19456 KiB falls short of 65536, so the stored cost counts as below even
  // though its 2 passes exceed the target's 1.
  EXPECT_TRUE(BelowCost(stored, {65536, 1})) << "fewer passes is below, whatever the memory";
  // The stored cost exceeds the target in both memory and passes, so it is not below.
  EXPECT_FALSE(BelowCost(stored, {7168, 1}));

  struct Case {
    Argon2Cost cost;
    bool meets;
  };
  // Each true row sits exactly on a memory and pass pair that meets the minimum. The false row
  // next to it has one KiB less at the same passes, or one pass less at the same memory. For
  // example, 9216 KiB meets the minimum at 4 passes but 9215 does not. Zero passes fails even at
  // 262144 KiB.
  const Case cases[] = {
      {{19456, 2}, true}, {{19455, 2}, false}, {{47104, 1}, true},   {{46080, 1}, false},
      {{12288, 3}, true}, {{9216, 4}, true},   {{9215, 4}, false},   {{7168, 5}, true},
      {{7168, 9}, true},  {{7168, 4}, false},  {{262144, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeetsPublishedMinimum(c.cost), c.meets) << c.cost.memoryKiB << " KiB, " << c.cost.passes << " passes";
  }
  // A default-constructed cost meets the minimum, so using the defaults never falls below it.
  EXPECT_TRUE(MeetsPublishedMinimum(Argon2Cost{}));
}

TEST(Argon2id, TheDummyCostsWhatARealHashCostsAndMatchesNothing) {
  for (const Argon2Cost cost : {kCheap, Argon2Cost{8192, 3}}) {
    // Each cost is tried twice, once at the cheapest setting and once at 8192 KiB with 3 passes.
    // The dummy must parse to exactly the requested memory and passes with one lane, the same
    // shape a real hash has.
    const std::string dummy = DummyArgon2id(cost);
    const ParsedArgon2 parsed = ParseArgon2id(dummy);
    ASSERT_TRUE(parsed.params) << parsed.problem;
    EXPECT_EQ(parsed.params->memoryKiB, cost.memoryKiB);
    EXPECT_EQ(parsed.params->passes, cost.passes);
    EXPECT_EQ(parsed.params->lanes, 1u);
    const std::optional<std::string> real = HashArgon2id(ToBytes("x"), cost);
    ASSERT_TRUE(real);
    // Equal total length at equal cost means the dummy carries salt and hash fields of the same
    // size as a real hash.
    EXPECT_EQ(dummy.size(), real->size()) << "the same salt and hash lengths as a real one";
    // No password tried, including the empty one, matches the dummy. ran stays true, so verifying
    // against the dummy still runs the hash.
    for (const char* password : {"", "password", "korvex-no-such-a"}) {
      const Argon2Verdict verdict = VerifyArgon2id(dummy, ToBytes(password));
      EXPECT_EQ(verdict.outcome, Argon2Verdict::Mismatch) << password;
      EXPECT_TRUE(verdict.ran);
    }
  }
}

}  // namespace
}  // namespace korvex
