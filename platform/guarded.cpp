/*
 * Calls a body inside a catch-all and passes its result through, so a body returning 1 looks the
 * same as one that threw.
 */
#include "platform/guarded.h"

#include <cstdio>
#include <exception>

namespace platform {

std::int32_t guarded(const char* where, const std::function<std::int32_t()>& body) noexcept
{
    try {
        return body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unknown exception\n", where);
    }
    return 1;
}

} // namespace platform
