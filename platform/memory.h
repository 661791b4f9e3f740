#pragma once

namespace platform {

// Makes the C library give every block of a megabyte or more back to the system when it is freed.
// Page rasters of several megabytes are made on one thread and freed on another; with the
// library's own rule they stay in per-thread pools, and memory grows with the number of workers.
// Once per process is enough; any thread.
void returnLargeBlocksToTheSystem();

} // namespace platform
