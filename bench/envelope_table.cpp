// Prints the timing table of the audio preview's envelope, as
// docs/preview.md shows it: for each 5-bit rate, how long an attack, a
// decay and a release take when the envelope generator is stepped as the
// preview steps it, and the event values that decode to the rate.
//
//   envelope_table > table.md
#include <cmath>
#include <cstdio>

#include "preview/envelope.h"

namespace {

// Milliseconds of generator steps, to three significant digits.
void print_ms(std::uint64_t steps) {
  const double ms = static_cast<double>(steps) / logtoevt::kEnvelopeHertz * 1000.0;
  if (ms >= 100) {
    std::printf(" %.0f |", ms);
  } else if (ms >= 10) {
    std::printf(" %.1f |", ms);
  } else {
    std::printf(" %.2f |", ms);
  }
}

}  // namespace

int main() {
  std::printf(
      "| rate | attack, silence to full | decay or release, 96 dB | 60 dB | attack value | decay-1 value |"
      " decay-2 value | release value |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (int rate = 1; rate <= 31; ++rate) {
    std::printf("| %d |", rate);
    const std::uint64_t attack = logtoevt::attack_steps(rate);
    if (attack == 0) {
      std::printf(" at once |");
    } else {
      print_ms(attack);
    }
    print_ms(logtoevt::decay_steps(rate, logtoevt::kSilentAttenuation));
    print_ms(logtoevt::decay_steps(rate, 640));
    std::printf(" %d | %d | %d |", static_cast<int>(std::nearbyint(rate / 2.0)), rate * rate / 4, rate * rate / 8);
    if (rate % 2 == 1) {
      std::printf(" %d |\n", 8 * rate);
    } else {
      std::printf(" - |\n");
    }
  }
  return 0;
}
