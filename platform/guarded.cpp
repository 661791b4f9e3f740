#include "platform/guarded.h"

#include <exception>

#include "platform/errorsink.h"

namespace platform {

std::int32_t guarded(const char* where, const std::function<std::int32_t()>& body) noexcept
{
    try {
        return body();
    } catch (const std::exception& e) {
        // Reporting may throw in turn (no memory left for the text): nothing leaves here.
        try {
            return reportError(u"%hs: %hs\n", where, e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            return reportError(u"%hs: unknown exception\n", where);
        } catch (...) {
        }
    }
    return 1;
}

} // namespace platform
