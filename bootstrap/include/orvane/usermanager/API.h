#pragma once
// The plug-in API: every data manager of the local command service through free functions
// that do not depend on the service's class.

#include "orvane/usermanager/APIActivityManager.h"
#include "orvane/usermanager/APIConfigManager.h"
#include "orvane/usermanager/APIEmailManager.h"
#include "orvane/usermanager/APIGroupManager.h"
#include "orvane/usermanager/APIGuestUserManager.h"
#include "orvane/usermanager/APIInvitationManager.h"
#include "orvane/usermanager/APIMailManager.h"
#include "orvane/usermanager/APIMisc.h"
#include "orvane/usermanager/APINetworkManager.h"
#include "orvane/usermanager/APIPathFilterManager.h"
#include "orvane/usermanager/APIPeerManager.h"
#include "orvane/usermanager/APIProfileManager.h"
#include "orvane/usermanager/APIRemoteAccessManager.h"
