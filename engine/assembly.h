#pragma once

#include <cstdint>

#include "engine/stagequeue.h"

// Stage 3: assembles output pages from the fitted images and runs the finish step after the
// job's last item or a failure. Runs on stage thread 3 (or the preview's thread) only.
void stage3(StageItem item);
// The finish step: writes the open page and finishes the outputter; the new job status.
std::int32_t finishJob();
