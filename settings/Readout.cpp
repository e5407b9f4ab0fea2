#include "settings/Readout.h"
