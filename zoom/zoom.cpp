#include "zoom/zoom.h"
