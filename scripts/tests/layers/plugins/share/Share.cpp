#include "ShareOwn.h"

#include "Web.h"
#include "files/Files.h"
#include "mid/MidPrivate.h"
#include "../../clients/sync/Client.h"
#include "orvane/top/Top.h"
#include <vector>
