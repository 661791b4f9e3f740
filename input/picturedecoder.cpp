#include "input/picturedecoder.h"
