/*
 * Pairs instances of three exception types with their expected name texts and passes the table to
 * a shared checking helper.
 */
#include "orvane/replies/Exceptions.h"
#include "support/ExceptionNames.h"

#include <gtest/gtest.h>

using namespace Orvane;

TEST(Exceptions, NameTexts)
{
    Orvane::Test::expectExceptionNames({
        {std::make_shared<Util::VFSNotLoaded>(), "VFS Not Loaded"},
        {std::make_shared<Util::VFSFileLoadFailed>(), "VFS File Load Failed"},
        {std::make_shared<Util::VFSFileNotFound>(), "VFS File Not Found"},
    });
}
