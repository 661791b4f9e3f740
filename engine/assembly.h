#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/pagegeometry.h"
#include "engine/pageoutput.h"
#include "engine/stagequeue.h"
#include "settings/jobcontext.h"

// Stage 3: assembles output pages from the fitted images (each exactly the page width), in key
// order: joins, cuts, centres or stretches them. One thread at a time per job: it owns the job's
// page-assembly fields. Returns the pages it finished, in output order and numbered, for its
// caller to rotate and hand to the outputter, on its own thread or another.
std::vector<FinishedPage> assemblePages(JobContext& job, StageItem item);
// The finish step's pages, once per job after its last item or a failure: reflow's last screens,
// the open page top-aligned, and the white page that a book of only blank pages keeps.
std::vector<FinishedPage> assembleLastPages(JobContext& job);

// Stage 3 on one thread: the pages assembled from the item are emitted on the calling thread.
void stage3(JobContext& job, StageItem item);
// The finish step on one thread: emits the last pages and finishes the outputter; the new job
// status.
std::int32_t finishJob(JobContext& job);

// A runner's finish step: hands the last pages on, and once every page is with the outputter
// finishes it; the new job status.
using FinishStep = std::function<std::int32_t(JobContext& job)>;
// The one place that decides that a job is finished: after the item with the range's last key
// has been assembled, at the end-of-render marker, or once the job has stopped. Runs the finish
// step the first time (an exception in it fails the job); true once the job is finished. On the
// assembling thread.
bool finishIfDone(JobContext& job, const StageItem& item, const FinishStep& finish = finishJob);

// Cyclic vertical shift of every channel: a positive amount moves the rows up (the top rows
// reappear at the bottom), a negative one down.
void rollRows(cimg_library::CImg<unsigned char>& image, std::int32_t amount);

// The title of the first entry of the job's table of contents that points at sourcePage, or
// null. The text lives as long as the TOC.
const char16_t* tocLabel(const JobContext& job, std::int32_t sourcePage);
