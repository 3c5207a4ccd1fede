#include "platform/signals.h"

namespace logtoevt {

const std::atomic<bool>* install_interrupt_handling() { return nullptr; }

}  // namespace logtoevt
