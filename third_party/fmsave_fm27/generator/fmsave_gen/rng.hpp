#pragma once
// The generator's own random numbers: xoshiro256** seeded through splitmix64. Only integer
// arithmetic and IEEE +,-,*,/ and sqrt are used, so a seed gives the same world on any machine.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace fmsave::gen {

inline uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Order-sensitive hash of a few words: the seed of an independent stream.
inline uint64_t stream_key(std::initializer_list<uint64_t> words) {
  uint64_t h = 0x6A09E667F3BCC909ULL;
  for (uint64_t w : words) {
    uint64_t s = h ^ w;
    h = splitmix64(s) ^ (h << 7);
  }
  return h;
}

// exp() from + and * only: libm results may differ between library versions.
double det_exp(double x);

class Rng {
 public:
  explicit Rng(uint64_t seed) {
    for (auto& w : s_) w = splitmix64(seed);
  }
  Rng(std::initializer_list<uint64_t> words) : Rng(stream_key(words)) {}

  uint64_t next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Unbiased index below n (n > 0).
  uint64_t below(uint64_t n) {
    const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
    uint64_t x;
    do x = next();
    while (x >= limit);
    return x % n;
  }
  int64_t range(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(below(static_cast<uint64_t>(hi - lo + 1))); }
  bool chance(double p) { return uniform() < p; }
  double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // Approximately standard normal (Irwin-Hall over 12 draws).
  double normal() {
    double s = 0;
    for (int i = 0; i < 12; ++i) s += uniform();
    return s - 6.0;
  }
  int poisson(double lambda);
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }
  template <class T>
  void shuffle(std::vector<T>& v) {
    for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[below(i)]);
  }
  // Index drawn with the given non-negative weights (the last index when all are zero).
  size_t weighted(const double* w, size_t n);

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

// Calendar days since 1970-01-01 (proleptic Gregorian).
int32_t day_number(int y, int m, int d);
void civil_date(int32_t day, int& y, int& m, int& d);
std::string iso_date(int32_t day);
std::string year_month(int32_t day);  // "YYYY-MM"
int weekday(int32_t day);             // 0 Monday .. 6 Sunday
int years_between(int32_t from, int32_t to);  // whole years of age

}  // namespace fmsave::gen
