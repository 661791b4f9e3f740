#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// Runs body and turns any escaping exception into the reported error "where: what()" and the
// result 1. Every thread body and C callback ends here: an escaped exception is our bug, and the
// user must see it, in the dialog as on the command line.
std::int32_t guarded(const char* where, const std::function<std::int32_t()>& body) noexcept;

} // namespace platform
