#include "fm_kestry/common/similarity.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "fm_kestry/common/errors.hpp"
#include "fm_kestry/common/text.hpp"

namespace fmk {

namespace {

// SequenceMatcher with no junk function: b's index, with b's popular elements removed once b has 200 or more.
class Matcher {
 public:
  void set_b(std::u32string b) {
    b_ = std::move(b);
    b2j_.clear();
    for (size_t j = 0; j < b_.size(); ++j) b2j_[b_[j]].push_back(static_cast<int>(j));
    if (b_.size() >= 200) {
      const size_t ntest = b_.size() / 100 + 1;
      for (auto it = b2j_.begin(); it != b2j_.end();) {
        if (it->second.size() > ntest) it = b2j_.erase(it);
        else ++it;
      }
    }
    fullbcount_.clear();
    j2len_.assign(b_.size() + 1, 0);
    newj2len_.assign(b_.size() + 1, 0);
  }
  void set_a(std::u32string a) { a_ = std::move(a); }

  double ratio() {
    return ratio_of(matches(), a_.size() + b_.size());
  }
  // Upper bounds that are cheaper than ratio(): the multiset intersection, and the shorter length.
  double quick_ratio() {
    if (fullbcount_.empty())
      for (char32_t c : b_) ++fullbcount_[c];
    std::unordered_map<char32_t, int> avail;
    size_t m = 0;
    for (char32_t c : a_) {
      auto it = avail.find(c);
      int n;
      if (it == avail.end()) {
        auto f = fullbcount_.find(c);
        n = f == fullbcount_.end() ? 0 : f->second;
        it = avail.emplace(c, n).first;
      }
      n = it->second;
      it->second = n - 1;
      if (n > 0) ++m;
    }
    return ratio_of(m, a_.size() + b_.size());
  }
  double real_quick_ratio() const {
    return ratio_of(std::min(a_.size(), b_.size()), a_.size() + b_.size());
  }

 private:
  static double ratio_of(size_t matches, size_t length) {
    return length ? 2.0 * static_cast<double>(matches) / static_cast<double>(length) : 1.0;
  }

  struct Block {
    size_t i, j, k;
  };

  // The longest matching block in a[alo:ahi] and b[blo:bhi], earliest in a, then earliest in b; then
  // widened over equal elements the index left out (there is no junk, so every element may widen it).
  Block longest(size_t alo, size_t ahi, size_t blo, size_t bhi) {
    size_t besti = alo, bestj = blo, bestsize = 0;
    // j2len_[j + 1] holds the length of the match ending at a[i - 1], b[j]; touched_ lists what to clear.
    std::vector<size_t> touched, newtouched;
    for (size_t i = alo; i < ahi; ++i) {
      newtouched.clear();
      auto it = b2j_.find(a_[i]);
      if (it != b2j_.end()) {
        for (int jj : it->second) {
          const size_t j = static_cast<size_t>(jj);
          if (j < blo) continue;
          if (j >= bhi) break;
          const size_t k = static_cast<size_t>(j2len_[j]) + 1;
          newj2len_[j + 1] = static_cast<int>(k);
          newtouched.push_back(j + 1);
          if (k > bestsize) {
            besti = i + 1 - k;
            bestj = j + 1 - k;
            bestsize = k;
          }
        }
      }
      for (size_t t : touched) j2len_[t] = 0;
      for (size_t t : newtouched) {
        j2len_[t] = newj2len_[t];
        newj2len_[t] = 0;
      }
      touched.swap(newtouched);
    }
    for (size_t t : touched) j2len_[t] = 0;

    while (besti > alo && bestj > blo && a_[besti - 1] == b_[bestj - 1]) {
      --besti;
      --bestj;
      ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi && a_[besti + bestsize] == b_[bestj + bestsize])
      ++bestsize;
    return {besti, bestj, bestsize};
  }

  size_t matches() {
    size_t total = 0;
    std::vector<std::array<size_t, 4>> queue{{0, a_.size(), 0, b_.size()}};
    while (!queue.empty()) {
      auto [alo, ahi, blo, bhi] = queue.back();
      queue.pop_back();
      const Block x = longest(alo, ahi, blo, bhi);
      if (!x.k) continue;
      total += x.k;
      if (alo < x.i && blo < x.j) queue.push_back({alo, x.i, blo, x.j});
      if (x.i + x.k < ahi && x.j + x.k < bhi) queue.push_back({x.i + x.k, ahi, x.j + x.k, bhi});
    }
    return total;
  }

  std::u32string a_, b_;
  std::unordered_map<char32_t, std::vector<int>> b2j_;
  std::unordered_map<char32_t, int> fullbcount_;
  std::vector<int> j2len_, newj2len_;
};

}  // namespace

double similarity_ratio(std::string_view a, std::string_view b) {
  Matcher m;
  m.set_b(to_u32(b));
  m.set_a(to_u32(a));
  return m.ratio();
}

std::vector<std::string> close_matches(std::string_view word, const std::vector<std::string>& possibilities,
                                       size_t n, double cutoff) {
  if (n == 0) throw ValueError("n must be > 0: 0");
  if (!(cutoff >= 0.0 && cutoff <= 1.0)) throw ValueError("cutoff must be in [0.0, 1.0]: " + std::to_string(cutoff));
  Matcher m;
  m.set_b(to_u32(word));
  std::vector<std::pair<double, const std::string*>> scored;
  for (const auto& x : possibilities) {
    m.set_a(to_u32(x));
    if (m.real_quick_ratio() >= cutoff && m.quick_ratio() >= cutoff) {
      const double r = m.ratio();
      if (r >= cutoff) scored.emplace_back(r, &x);
    }
  }
  // Best score first; equal scores by the text, greater first, as a max-heap of (score, text) pairs gives them.
  auto better = [](const auto& l, const auto& r) {
    if (l.first != r.first) return l.first > r.first;
    return *l.second > *r.second;
  };
  const size_t keep = std::min(n, scored.size());
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(keep), scored.end(), better);
  std::vector<std::string> out;
  out.reserve(keep);
  for (size_t i = 0; i < keep; ++i) out.push_back(*scored[i].second);
  return out;
}

}  // namespace fmk
