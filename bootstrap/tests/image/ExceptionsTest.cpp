/*
 * Checks the name text that a default-constructed image exception reports, using a shared helper.
 */
#include "orvane/image/Exceptions.h"
#include "support/ExceptionNames.h"

#include <gtest/gtest.h>

using namespace Orvane;

TEST(Exceptions, NameTexts)
{
    Orvane::Test::expectExceptionNames({
        {std::make_shared<Data::ImageException>(), "Image Exception"},
    });
}
