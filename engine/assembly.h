#pragma once

#include <cstdint>

#include "engine/pagegeometry.h"
#include "engine/stagequeue.h"
#include "settings/jobcontext.h"

// Stage 3: assembles output pages from the fitted images (each exactly the page width), in key
// order: joins, cuts, centres or stretches, rotates and emits them. One thread at a time per job:
// it owns the job's page-assembly fields.
void stage3(JobContext& job, StageItem item);
// The finish step, once per job after its last item or a failure: writes the open page
// top-aligned and finishes the outputter; the new job status.
std::int32_t finishJob(JobContext& job);
// The one place that decides that a job is finished: after the item with the range's last key
// has been assembled, at the end-of-render marker, or once the job has stopped. Runs the finish
// step the first time (an exception in it fails the job); true once the job is finished. On the
// assembling thread.
bool finishIfDone(JobContext& job, const StageItem& item);

// Cyclic vertical shift of every channel: a positive amount moves the rows up (the top rows
// reappear at the bottom), a negative one down.
void rollRows(cimg_library::CImg<unsigned char>& image, std::int32_t amount);

// The title of the first entry of the job's table of contents that points at sourcePage, or
// null. The text lives as long as the TOC.
const char16_t* tocLabel(const JobContext& job, std::int32_t sourcePage);
