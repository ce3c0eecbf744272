// Turkish pass: translate_phrase calls per second over 2,000 distinct page-like texts, and gloss on a
// 100 kB text.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "fm_kestry/i18n/tr_glossary.hpp"
#include "fm_kestry/i18n/tr_phrases.hpp"

// Expands 16 seed texts into 2,000 distinct ones, translates the whole set in rounds for about two
// seconds, then averages ten `gloss` calls on one long text.
int main() {
  using Clock = std::chrono::steady_clock;
  const std::vector<std::string> seeds = {
      "Insufficient data", "Goalkeeper", "Poacher", "New analysis ready.", "12 Oct · league",
      "2. in the league · last 5: WWDLW · plays direct, high press", "shots 3.1 per match (top 10% of the league)",
      "Would start for you at Striker, ahead of Ali.", "Check after 3 league matches: keep it if you reach 4.5 points; "
      "otherwise undo it (back to Winger).", "Shots against per match: gap 1.234, threshold 0.5, reliability 0.8",
      "Insufficient data; Ball loss", "Ali · Winger · In possession · Poacher / Winger",
      "Their shape: 4-4-2 from 6 recorded matches · derived", "league goals and expected points for the squad",
      "Kadıköy derbisi için hazırlık notları", "ST and AMC both need cover next season"};
  std::vector<std::string> texts;
  // With 16 seeds, 125 passes (i from 0 to 124) give exactly 2,000 texts. The inner check holds
  // that count if the number of seeds stops dividing it, which matters because the rate below
  // multiplies by a fixed 2000.
  for (int i = 0; texts.size() < 2000; ++i)
    for (const auto& s : seeds) {
      if (texts.size() == 2000) break;
      // Distinct texts of the same shapes: numbers and names vary.
      std::string t = s;
      const std::string n = std::to_string(i);
      // The first rule that fits wins. For i = 7, "ahead of Ali." becomes "ahead of Ali7.", "shots
      // 3.1" becomes "shots 73.1" and "Goalkeeper" becomes "Goalkeeper 7".
      if (auto at = t.find("Ali"); at != std::string::npos) t.insert(at + 3, n);
      else if (auto d = t.find_first_of("0123456789"); d != std::string::npos) t.insert(d, n);
      else t.append(" ").append(n);
      texts.push_back(t);
    }
  fmk::i18n::translate_phrase("warm up");  // one-time builds
  // Adds up result sizes and decides the exit code, so the compiler cannot drop the timed calls as
  // unused.
  size_t sink = 0;
  const auto t0 = Clock::now();
  int rounds = 0;
  // The clock is read between full rounds, so each text counts equally; the time is taken again
  // afterwards because the last round runs past two seconds.
  while (std::chrono::duration<double>(Clock::now() - t0).count() < 2.0) {
    for (const auto& t : texts) sink += fmk::i18n::translate_phrase(t).size();
    ++rounds;
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("translate_phrase: %.0f calls/s over %zu distinct texts (%d rounds)\n", rounds * 2000.0 / secs,
              texts.size(), rounds);

  std::string big;
  while (big.size() < 100 * 1024) big += "The Striker and the Left-back had shots on target against Ankara; league goals 12. ";
  const auto g0 = Clock::now();
  for (int i = 0; i < 10; ++i) sink += fmk::i18n::gloss(big).size();
  const double gsecs = std::chrono::duration<double>(Clock::now() - g0).count() / 10;
  std::printf("gloss: %.2f ms for %zu bytes\n", gsecs * 1000, big.size());
  return sink == 0;
}
