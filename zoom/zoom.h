#pragma once

// The zoom resampler. Filled in with the resampler.
