// Times whole RSA-4096 key generations: ours against the system OpenSSL in the same process,
// interleaved so both see the same machine state. Key generation time varies widely from key to
// key, so it reports mean and median over many keys, and what the prime search did per prime.
//
//   keygen_bench [--keys N] [--sweep]
//
// --sweep times the prime search alone for several sieve bounds and windows on fixed streams.

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "util/keypair.h"
#include "util/modexp_scalar.h"
#include "util/random_source.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Summary {
  double mean = 0, median = 0, min = 0, max = 0;
};

Summary Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  Summary s;
  for (double x : v) s.mean += x;
  s.mean /= static_cast<double>(v.size());
  std::size_t m = v.size() / 2;
  s.median = v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
  s.min = v.front();
  s.max = v.back();
  return s;
}

double TimeOpenssl() {
  auto t0 = Clock::now();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 4096) <= 0 || EVP_PKEY_keygen(ctx, &key) <= 0) {
    std::fprintf(stderr, "OpenSSL key generation failed\n");
    std::exit(1);
  }
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  return Seconds(Clock::now() - t0);
}

double TimeOurs(keygen::RandomReader& random, keygen::PrimeSearchStats& stats,
                keygen::SieveConfig sieve = {}) {
  auto t0 = Clock::now();
  keygen::Result<keygen::KeyPair> pair = keygen::GenerateKeyPair(random, 4096, &stats, sieve);
  double t = Seconds(Clock::now() - t0);
  if (!pair.ok()) {
    std::fprintf(stderr, "key generation failed: %s\n", pair.error().text().c_str());
    std::exit(1);
  }
  return t;
}

void Print(const char* name, const Summary& s) {
  std::printf("%-22s mean %8.1f ms  median %8.1f ms  min %8.1f ms  max %8.1f ms\n", name,
              s.mean * 1e3, s.median * 1e3, s.min * 1e3, s.max * 1e3);
}

void Compare(int keys) {
  keygen::RandomSource random;
  keygen::PrimeSearchStats stats;
  std::vector<double> ours, openssl;
  for (int i = 0; i < keys; ++i) {
    ours.push_back(TimeOurs(random, stats));
    openssl.push_back(TimeOpenssl());
  }
  Summary a = Summarise(ours), b = Summarise(openssl);
  std::printf("RSA-4096 key generation, %d keys each\n", keys);
  Print("ours", a);
  Print("OpenSSL", b);
  double primes = static_cast<double>(stats.primes);
  std::printf("per prime: %.1f sieve survivors filtered, %.2f reached the acceptance test, "
              "%.2f random starts\n",
              static_cast<double>(stats.filtered) / primes,
              static_cast<double>(stats.acceptance) / primes,
              static_cast<double>(stats.starts) / primes);
  std::printf("mean ratio ours/OpenSSL: %.3f\n", a.mean / b.mean);
}

int keep_ = 0;  // keeps the sieve's results live

// A reproducible stream, so every sieve setting searches from the same starts.
class Stream final : public keygen::RandomReader {
 public:
  explicit Stream(std::uint64_t seed) : engine_(seed) {}
  keygen::Error Fill(std::span<std::uint8_t> out) override {
    for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(engine_());
    return {};
  }
  // NextStart sets `n` to a random odd 2048-bit number with its two top bits set.
  void NextStart(keygen::Mpz& n) {
    std::uint8_t bytes[256];
    (void)Fill(bytes);
    bytes[0] |= 0xC0;
    bytes[255] |= 1;
    mpz_import(n, sizeof bytes, 1, 1, 1, 0, bytes);
  }

 private:
  std::mt19937_64 engine_;
};

// Sweep measures the parts of the search that the sieve trades against each other: the sieve's
// cost per window, survivors per prime and starts per prime (the same primes for every setting,
// since the first prime from a start does not depend on the sieve), and the filter's cost.
void Sweep() {
  const int primes = 24;
  keygen::Mpz n;
  double filter = 0;
  {
    Stream stream(1);
    const int reps = 40;
    auto t0 = Clock::now();
    for (int i = 0; i < reps; ++i) {
      stream.NextStart(n);
      if (keygen::Base2FermatPasses(n)) std::printf("(a random start passed the filter)\n");
    }
    filter = Seconds(Clock::now() - t0) / reps;
  }
  std::printf("base-2 filter: %.3f ms per candidate\n", filter * 1e3);
  std::printf("%d primes of 2048 bits from the same streams\n", primes);
  for (std::uint32_t window : {2048u, 4096u, 8192u}) {
    for (std::uint32_t bound : {1u << 14, 1u << 16, 1u << 18, 1u << 19, 1u << 20, 1u << 21,
                                1u << 22, 1u << 23, 1u << 24}) {
      keygen::PrimeSearch search(2048, keygen::SieveConfig{bound, window});
      Stream stream(7);
      const int reps = 50;
      auto t0 = Clock::now();
      for (int i = 0; i < reps; ++i) {
        stream.NextStart(n);
        keep_ += search.Sieve(n)[static_cast<std::size_t>(i)];
      }
      double sieve = Seconds(Clock::now() - t0) / reps;
      keygen::PrimeSearchStats stats;
      auto t1 = Clock::now();
      for (int i = 0; i < primes; ++i) {
        Stream s(1000 + static_cast<std::uint64_t>(i));
        keygen::Mpz p;
        if (search.Draw(s, p, &stats)) std::exit(1);
      }
      double measured = Seconds(Clock::now() - t1) / primes;
      double filtered = static_cast<double>(stats.filtered) / primes;
      double starts = static_cast<double>(stats.starts) / primes;
      double model = filtered * filter + starts * sieve;
      std::printf("window %5u bound 2^%-2d: sieve %6.2f ms/window, %5.1f filtered/prime, "
                  "%.2f starts/prime; search without acceptance %6.1f ms/prime (model), "
                  "%6.1f ms/prime measured with acceptance\n",
                  window, std::countr_zero(bound), sieve * 1e3, filtered, starts, model * 1e3,
                  measured * 1e3);
    }
  }
  std::printf("(%d)\n", keep_ & 1);
}
}  // namespace

int main(int argc, char** argv) {
  int keys = 20;
  bool sweep = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keys") == 0 && i + 1 < argc) keys = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--sweep") == 0) sweep = true;
  }
  if (sweep) {
    Sweep();
  } else {
    Compare(keys);
  }
  return 0;
}
