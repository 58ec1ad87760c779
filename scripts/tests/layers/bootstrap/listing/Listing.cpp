#include "orvane/low/Low.h"
#include "orvane/mid/Mid.h"
#include <orvane/net/Net.h>
