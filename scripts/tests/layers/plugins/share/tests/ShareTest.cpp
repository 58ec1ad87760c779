#include "../ShareOwn.h"
#include "support/Plain.h"
