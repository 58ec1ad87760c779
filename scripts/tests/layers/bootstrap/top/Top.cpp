#include "mid/MidPrivate.h"
#include "orvane/listing/Listing.h"
#include "orvane/net/Net.h"
#include "orvane/top/Top.h"
