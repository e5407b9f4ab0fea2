#include "settings/BiosSettings.h"
