#include "../Server.h"
#include "clients/sync/Client.h"
#include "clients/sync/tests/ClientHelper.h"
