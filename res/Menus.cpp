#include "res/Menus.h"
