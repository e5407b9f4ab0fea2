#include "settings/CpuClock.h"
