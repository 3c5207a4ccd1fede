/*
 * Turns the text of options into checked values, and prints nothing itself: the parsers return
 * nullopt for what they refuse, while number_problem returns a message. Characters are checked
 * before strtol or strtod sees the text, since those would also take signs, leading spaces and,
 * for strtod, exponents and hexadecimal.
 */
#include "evtdump/preview_options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace evtdump {

namespace {

// A whole number of digits only.
std::optional<long> parse_count(const std::string& text) {
  // Nine digits reach 999999999 at most, which fits a 32-bit long, so strtol cannot overflow.
  // Leading zeros count towards the nine.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::strtol(text.c_str(), nullptr, 10);
}

// Seconds with an optional fraction: "15", "15.25".
std::optional<double> parse_seconds(const std::string& text) {
  const std::size_t dot = text.find('.');
  const std::optional<long> whole = parse_count(text.substr(0, dot));
  if (!whole) return std::nullopt;
  if (dot == std::string::npos) return static_cast<double>(*whole);
  const std::string fraction = text.substr(dot + 1);
  // Refuses "5." for its empty fraction and "1.2.3" for its second point.
  if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::strtod(text.c_str(), nullptr);
}

// Digits, and where a fraction is taken, a point and digits after them.
bool is_decimal(const std::string& text, bool whole) {
  // For a whole number the point is not looked for, so it stays in `before` and fails the digit
  // check, as in "1.5".
  const std::size_t dot = whole ? std::string::npos : text.find('.');
  const std::string before = text.substr(0, dot);
  const auto digits = [](const std::string& part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
  };
  return digits(before) && (dot == std::string::npos || digits(text.substr(dot + 1)));
}

// "1000", "0.001": the bounds as a user types them.
std::string bound_text(double bound) {
  char text[32];
  // %g keeps six significant digits, so 384000 is printed in full but 1000000 would read 1e+06.
  std::snprintf(text, sizeof text, "%g", bound);
  return text;
}

}  // namespace

std::string number_problem(const std::string& text, double low, double high, bool whole) {
  const std::string quoted = "'" + text + "'";
  if (!is_decimal(text, whole)) return quoted + " is not a number";
  const double value = number_value(text);
  // Both bounds are themselves accepted. The number of digits is not limited, so a very long
  // number is refused here, by its value.
  if (value < low || value > high) return quoted + " is not in range " + bound_text(low) + " to " + bound_text(high);
  return {};
}

double number_value(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

std::optional<double> parse_time(const std::string& text) {
  // up to two fields of minutes and hours before the seconds
  double total = 0;
  std::size_t from = 0;
  int fields = 0;
  for (std::size_t colon; (colon = text.find(':', from)) != std::string::npos; from = colon + 1) {
    const std::optional<long> part = parse_count(text.substr(from, colon - from));
    // The second field before a colon is the minutes of an hour: "1:75:00" fails on 75, while
    // "75:00" passes because 75 is the first field. A third colon, as in "1:2:3:4", is refused by
    // the count.
    if (!part || ++fields > 2 || (fields == 2 && *part >= 60)) return std::nullopt;
    // "1:01:15" gives 1, then 1 * 60 + 1 = 61, and with the seconds 61 * 60 + 15 = 3675.
    total = total * 60 + static_cast<double>(*part);
  }
  const std::optional<double> seconds = parse_seconds(text.substr(from));
  if (!seconds || (fields > 0 && *seconds >= 60) || total * 60 + *seconds > kLatestTime) return std::nullopt;
  return total * 60 + *seconds;
}

std::optional<unsigned> parse_voices(const std::string& text) {
  unsigned voices = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = text.find(',', from);
    const std::optional<long> voice = parse_count(text.substr(from, comma == std::string::npos ? comma : comma - from));
    // Checked before the shift, which needs a count from 0 up. An empty item, as in "1," or "", is
    // refused, so an accepted list has at least one bit set.
    if (!voice || *voice < 1 || *voice > logtoevt::kVoices) return std::nullopt;
    // "1,3" sets bits 0 and 2, giving 5; a voice named twice changes nothing.
    voices |= 1u << (*voice - 1);
    if (comma == std::string::npos) return voices;
    from = comma + 1;
  }
}

std::optional<logtoevt::Wave> parse_wave(const std::string& text) {
  if (text == "sine") return logtoevt::Wave::kSine;
  if (text == "square") return logtoevt::Wave::kSquare;
  if (text == "saw") return logtoevt::Wave::kSaw;
  return std::nullopt;
}

}  // namespace evtdump
