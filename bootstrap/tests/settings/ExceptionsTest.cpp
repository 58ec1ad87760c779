/*
 * Checks that the exception for a missing setting carries its fixed message text.
 */
#include "orvane/settings/Exceptions.h"
#include "support/ExceptionNames.h"

#include <gtest/gtest.h>

using namespace Orvane;

TEST(Exceptions, NameTexts)
{
    Orvane::Test::expectExceptionNames({
        {std::make_shared<Misc::SettingNotFound>(), "Unable to find setting!"},
    });
}
