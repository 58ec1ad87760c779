#include "Web.h"

#include "support/Plain.h"
