#pragma once

#include <cstdint>
#include <vector>

#include "engine/stagequeue.h"
#include "output/docoutputter.h"
#include "settings/jobcontext.h"
#include "settings/tocentry.h"

// Notes that output page outputPage (1-based) shows the image rows firstRow .. lastRow of item,
// mapped onto the item's region of its source page. Only while the job has a table of contents;
// on the assembling thread, in the order the rows are placed.
void recordPlacement(JobContext& job,
                     const StageItem& item,
                     std::int32_t firstRow,
                     std::int32_t lastRow,
                     std::int32_t outputPage);

// The book's contents: each entry of toc, in its order and at its level, with the first output
// page that shows its destination point (see PlacedPiece). A point outside every piece of its page
// goes to the next piece below it there, else to the page's first output page; a page that made
// no output page sends its entries to the next output page that exists, else to the last; an
// entry without a page goes with the entry after it. Empty when no page was written.
std::vector<ContentsEntry> resolveContents(const std::vector<TocEntry>& toc,
                                           const std::vector<PlacedPiece>& placements,
                                           std::int32_t outputPageCount);
