#include "orvane/low/Low.h"
#include "support/Helper.h"
#include "support/Plain.h"
#include "mid/MidPrivate.h"
