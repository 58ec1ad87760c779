#pragma once
// The checks every exception class of the platform passes: its fixed name text, its class
// name and a clone of its own class.

#include "orvane/message/Exceptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Orvane {
namespace Test {

/// Each exception against the name() text it must have.
inline void expectExceptionNames(
    const std::vector<std::pair<std::shared_ptr<Exception>, const char*>>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        EXPECT_STREQ(c.second, c.first->name());
        EXPECT_STREQ(typeid(*c.first).name(), c.first->className());
        std::unique_ptr<Exception> copy(c.first->clone());
        EXPECT_EQ(typeid(*c.first), typeid(*copy));
        EXPECT_STREQ(c.second, copy->name());
    }
}

}  // namespace Test
}  // namespace Orvane
