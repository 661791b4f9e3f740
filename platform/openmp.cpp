/*
 * Re-executes the program once, with the variable it sets both passing the limit and preventing
 * another restart.
 */
#include "platform/openmp.h"

#include <cstdlib>

#include <unistd.h>

namespace platform {

void restartWithOneOpenMpThread(char** argv)
{
    if (std::getenv("OMP_THREAD_LIMIT") != nullptr) {
        return;
    }
    setenv("OMP_THREAD_LIMIT", "1", 1);
    execv("/proc/self/exe", argv);
    unsetenv("OMP_THREAD_LIMIT");
}

} // namespace platform
