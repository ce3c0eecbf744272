/*
 * Produces the random stream of Python's Mersenne Twister for a given seed. Seeding fills the
 * state words; next_u32 renews them all once they are used up and hands them out one by one. The
 * other draws are built on next_u32, so the number and order of its calls are part of the result:
 * one draw more or less shifts everything after it. The state has no lock, so threads must not
 * draw from one object at once.
 */
#include "fm_kestry/common/random.hpp"

#include <algorithm>
#include <cmath>

#include "fm_kestry/common/errors.hpp"

namespace fmk {

namespace {
constexpr int kN = 624;
constexpr int kM = 397;
constexpr uint32_t kMatrixA = 0x9908b0dfU;
constexpr uint32_t kUpperMask = 0x80000000U;
constexpr uint32_t kLowerMask = 0x7fffffffU;
}  // namespace

PyRandom::PyRandom(uint64_t s) { seed(s); }

void PyRandom::init_genrand(uint32_t s) {
  mt_[0] = s;
  for (int i = 1; i < kN; ++i)
    mt_[i] = 1812433253U * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + static_cast<uint32_t>(i);
  // Marks the words as used up, so that the next draw renews them first.
  mti_ = kN;
}

void PyRandom::seed(uint64_t s) {
  // The key is the seed's 32-bit words, low word first; zero is the one-word key [0].
  uint32_t key[2] = {static_cast<uint32_t>(s), static_cast<uint32_t>(s >> 32)};
  const int key_length = key[1] ? 2 : 1;
  init_genrand(19650218U);
  int i = 1, j = 0;
  // The key has at most two words, so this runs 624 steps and goes over the key again and again.
  // When i wraps, the last word is copied to slot 0, because each step reads the word before its
  // own.
  for (int k = kN > key_length ? kN : key_length; k; --k) {
    mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1664525U)) + key[j] + static_cast<uint32_t>(j);
    ++i;
    ++j;
    if (i >= kN) {
      mt_[0] = mt_[kN - 1];
      i = 1;
    }
    if (j >= key_length) j = 0;
  }
  for (int k = kN - 1; k; --k) {
    mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1566083941U)) - static_cast<uint32_t>(i);
    ++i;
    if (i >= kN) {
      mt_[0] = mt_[kN - 1];
      i = 1;
    }
  }
  // A set top bit keeps the state from being all zeros, from which only zeros would follow.
  mt_[0] = 0x80000000U;
  mti_ = kN;
}

uint32_t PyRandom::next_u32() {
  static constexpr uint32_t mag01[2] = {0, kMatrixA};
  if (mti_ >= kN) {
    int kk = 0;
    for (; kk < kN - kM; ++kk) {
      uint32_t y = (mt_[kk] & kUpperMask) | (mt_[kk + 1] & kLowerMask);
      mt_[kk] = mt_[kk + kM] ^ (y >> 1) ^ mag01[y & 1U];
    }
    // From here the source word is one already renewed in this pass (kk = 227 reads word 0), so
    // the loops must run in this order.
    for (; kk < kN - 1; ++kk) {
      uint32_t y = (mt_[kk] & kUpperMask) | (mt_[kk + 1] & kLowerMask);
      mt_[kk] = mt_[kk + (kM - kN)] ^ (y >> 1) ^ mag01[y & 1U];
    }
    uint32_t y = (mt_[kN - 1] & kUpperMask) | (mt_[0] & kLowerMask);
    mt_[kN - 1] = mt_[kM - 1] ^ (y >> 1) ^ mag01[y & 1U];
    mti_ = 0;
  }
  uint32_t y = mt_[mti_++];
  // The tempering shapes only the value handed out; the stored word stays as it is for the next
  // renewal.
  y ^= (y >> 11);
  y ^= (y << 7) & 0x9d2c5680U;
  y ^= (y << 15) & 0xefc60000U;
  y ^= (y >> 18);
  return y;
}

double PyRandom::random() {
  // 27 and 26 bits form a 53-bit whole number (67108864 is 2^26), so the result stays below 1. The
  // first draw must be the high part.
  const uint32_t a = next_u32() >> 5, b = next_u32() >> 6;
  return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

uint64_t PyRandom::getrandbits(int k) {
  if (k < 0) throw ValueError("number of bits must be non-negative");
  if (k > 64) throw ValueError("at most 64 bits");
  if (k == 0) return 0;
  // The top bits are taken: 5 bits come from a shift by 27. Even a single bit uses up a whole
  // draw.
  if (k <= 32) return next_u32() >> (32 - k);
  // Least significant word first, the last one cut to the bits still wanted.
  const uint64_t low = next_u32();
  const uint64_t high = next_u32() >> (64 - k);
  return (high << 32) | low;
}

uint64_t PyRandom::randbelow(uint64_t n) {
  if (n == 0) throw ValueError("empty range for randbelow()");
  // For n = 8, k is 4 and draws of 8 to 15 are thrown away. Three bits would be enough, but would
  // change the stream.
  const int k = 64 - __builtin_clzll(n);  // n.bit_length()
  uint64_t r = getrandbits(k);
  while (r >= n) r = getrandbits(k);
  return r;
}

int64_t PyRandom::randrange(int64_t start, int64_t stop) {
  if (stop <= start) throw ValueError("empty range for randrange()");
  // Unsigned, since stop - start may not fit a signed 64-bit number; the sum below wraps back into
  // range.
  const uint64_t width = static_cast<uint64_t>(stop) - static_cast<uint64_t>(start);
  return static_cast<int64_t>(static_cast<uint64_t>(start) + randbelow(width));
}

std::vector<size_t> PyRandom::choices_index(size_t n, size_t k) {
  std::vector<size_t> out;
  if (k == 0) return out;
  if (n == 0) throw ValueError("cannot choose from an empty sequence");
  out.reserve(k);
  const double dn = static_cast<double>(n);
  for (size_t i = 0; i < k; ++i) out.push_back(static_cast<size_t>(std::floor(random() * dn)));
  return out;
}

std::vector<size_t> PyRandom::choices_weighted_index(const std::vector<double>& weights, size_t k) {
  std::vector<size_t> out;
  if (weights.empty()) {
    if (k == 0) return out;
    throw ValueError("cannot choose from an empty sequence");
  }
  std::vector<double> cum;
  cum.reserve(weights.size());
  double running = 0.0;
  for (double w : weights) cum.push_back(running += w);
  const double total = cum.back();
  // Negated so that a NaN total is refused as well.
  if (!(total > 0.0)) throw ValueError("Total of weights must be greater than zero");
  if (!std::isfinite(total)) throw ValueError("Total of weights must be finite");
  out.reserve(k);
  // Weights 1, 0, 3 have the sums 1, 1, 4: x = 0.5 gives index 0, and x = 1 passes both equal sums
  // and gives 2, so the zero weight is not drawn.
  const auto last = cum.end() - 1;  // the draw never goes past the last index
  for (size_t i = 0; i < k; ++i) {
    const double x = random() * total;
    out.push_back(static_cast<size_t>(std::upper_bound(cum.begin(), last, x) - cum.begin()));
  }
  return out;
}

}  // namespace fmk
