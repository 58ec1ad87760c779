#pragma once

#include "Dav.h"
#include "files/Files.h"
