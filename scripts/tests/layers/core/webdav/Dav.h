#pragma once

#include "files/Files.h"
