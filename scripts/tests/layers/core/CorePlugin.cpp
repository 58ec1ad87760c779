#include "Web.h"
#include "orvane/top/Top.h"
