// One line per event, as aligned text or as CSV with a header row.
#pragma once

#include <cstdio>

#include "logtoevt/event_stream.h"

namespace evtdump {

class Listing {
 public:
  // Prints the header row at once.
  Listing(std::FILE* out, bool csv);
  void add(const logtoevt::StreamEvent& event);

 private:
  std::FILE* out_;
  bool csv_;
};

}  // namespace evtdump
