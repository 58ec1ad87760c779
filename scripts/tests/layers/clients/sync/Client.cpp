#include "Client.h"

#include "plugins/share/ShareOwn.h"
#include "support/Plain.h"
