#include "settings/TreeModel.h"
