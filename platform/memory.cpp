/*
 * Caps glibc malloc at four arenas through mallopt, however many threads call.
 */
#include "platform/memory.h"

#include <mutex>

#include <malloc.h>

namespace platform {

void limitMemoryPools()
{
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_ARENA_MAX, 4); });
}

} // namespace platform
