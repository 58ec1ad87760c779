#include "Web.h"
#include "support/Plain.h"
#include "low/LowTest.cpp"
