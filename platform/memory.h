#pragma once

namespace platform {

// Keeps the C library to a few memory pools for the whole process. Page rasters of several
// megabytes are made on one worker and freed on another; with a pool for every thread the freed
// blocks stay spread over them, and memory grows with the number of workers. (Handing large
// blocks back to the system at every free instead costs a fifth of the time in page faults.)
// Once per process is enough; any thread.
void limitMemoryPools();

} // namespace platform
