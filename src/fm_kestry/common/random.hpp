#pragma once
// MT19937 seeded and drawn exactly like Python's random.Random(seed) for integer seeds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace fmk {

class PyRandom {
 public:
  explicit PyRandom(uint64_t seed = 0);
  void seed(uint64_t seed);       // init_by_array over the seed's 32-bit words, low word first
  uint32_t next_u32();            // genrand_uint32
  double random();                // [0,1): (a>>5)*2^26 + (b>>6)) / 2^53
  uint64_t getrandbits(int k);    // k <= 64
  uint64_t randbelow(uint64_t n);  // rejection on the top bits, n > 0
  int64_t randrange(int64_t start, int64_t stop);  // [start, stop)
  template <class T>
  void shuffle(std::vector<T>& v) {  // random.shuffle
    for (size_t i = v.size(); i-- > 1;) {
      size_t j = static_cast<size_t>(randbelow(i + 1));
      std::swap(v[i], v[j]);
    }
  }
  // random.choices(range(n), k=k) without weights: floor(random() * n) per draw.
  std::vector<size_t> choices_index(size_t n, size_t k);
  // random.choices(range(len(weights)), weights, k=k): per draw random() * total, then the first
  // index whose running sum exceeds it (the last index at most). Needs a positive finite total.
  std::vector<size_t> choices_weighted_index(const std::vector<double>& weights, size_t k);

 private:
  std::array<uint32_t, 624> mt_{};
  int mti_ = 625;
  void init_genrand(uint32_t s);
};

}  // namespace fmk
