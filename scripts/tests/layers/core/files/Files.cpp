#include "files/Files.h"

#include "Web.h"
#include "orvane/low/Low.h"
