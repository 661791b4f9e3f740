#pragma once

// Tesseract parallelises each page with OpenMP while a conversion already recognises one page per
// worker, and together they keep every core spinning (six scanned pages on 15 workers: 104 s,
// against 10.8 s with one OpenMP thread each). The OpenMP runtime reads its limit only when it
// is loaded, so a program that may recognise pages starts itself again with OMP_THREAD_LIMIT=1
// before doing anything else. A limit the user set is kept; should the new start fail, the
// program goes on as it is.
namespace platform {

// Call first in main, with main's argv; returns only when no new start is needed or it failed.
void restartWithOneOpenMpThread(char** argv);

} // namespace platform
