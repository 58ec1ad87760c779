#include "orvane/low/Low.h"
