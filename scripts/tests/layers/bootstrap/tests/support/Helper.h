#pragma once

#include "orvane/top/Top.h"
