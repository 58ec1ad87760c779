#pragma once
// Moved: the wall clock lives in the lowest area.
#include "orvane/message/Clock.h"
