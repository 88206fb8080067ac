#include "core/core_queue.h"

#include "hostlink/serial.h"

namespace queue_detail {
void sleepPoll() { sleepMs(kExecPollMs); }
}  // namespace queue_detail
