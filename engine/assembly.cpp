#include "engine/assembly.h"

#include "engine/jobrunner.h"
#include "engine/pageoutput.h"

// Placeholder until page reshaping lands: every item is released; the end test and the finish
// step are those of the real stage.
void stage3(StageItem item)
{
    JobContext& job = *currentJob;
    item.image.assign();
    const std::int32_t lastKey = 2 * job.settings.lastPage + (job.settings.twoColumn != 0 ? 1 : 0);
    if (jobStatus.load() != 0 || item.key == lastKey) {
        setJobStatus(finishJob());
        job.lastPageDone = 1;
    }
}

std::int32_t finishJob()
{
    return finishOutput();
}
