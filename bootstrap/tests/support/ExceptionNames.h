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
        const Exception& original = *c.first;
        EXPECT_STREQ(c.second, original.name());
        EXPECT_STREQ(typeid(original).name(), original.className());
        std::unique_ptr<Exception> copy(original.clone());
        const Exception& cloned = *copy;
        EXPECT_EQ(typeid(original), typeid(cloned));
        EXPECT_STREQ(c.second, copy->name());
    }
}

}  // namespace Test
}  // namespace Orvane
