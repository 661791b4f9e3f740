#include "platform/gslocator.h"
