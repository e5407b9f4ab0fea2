#include "settings/VoltageFan.h"
