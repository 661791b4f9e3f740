#include "platform/memory.h"

#include <mutex>

#include <malloc.h>

namespace platform {

void returnLargeBlocksToTheSystem()
{
    static std::once_flag once;
    // A fixed threshold also turns off the library's raising of it after each large free.
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 1 << 20); });
}

} // namespace platform
