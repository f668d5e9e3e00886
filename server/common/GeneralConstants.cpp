#include "GeneralConstants.h"
