#include "Dav.h"

#include "mid/MidPrivate.h"
#include "../../bootstrap/mid/MidPrivate.h"
#include "../../bootstrap/include/orvane/mid/Mid.h"
#include <net/if.h>
