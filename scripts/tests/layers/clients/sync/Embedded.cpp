#include "Client.h"

#include "plugins/sync/Server.h"
