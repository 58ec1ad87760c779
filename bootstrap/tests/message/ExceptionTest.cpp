/*
 * Checks the exception classes through their names, message texts, attached raw data, nested
 * exceptions and rethrowing. The later tests concentrate on ownership and dynamic type: copies
 * must own separate nested objects, and throwing through a base pointer must not lose the derived
 * class.
 */
#include "orvane/message/Exceptions.h"
#include "orvane/message/RawData.h"
#include "support/ExceptionNames.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

using namespace Orvane;

namespace {

TEST(Exception, NameTexts)
{
    Orvane::Test::expectExceptionNames({
        {std::make_shared<StdBootException>(), "Standard Boot Exception"},
        {std::make_shared<Data::AuthKeyException>(), "AuthKey Exception"},
        {std::make_shared<Data::BadVariantRequest>(), "Bad Variant Request!"},
        {std::make_shared<Data::MessageSerializationFailed>(),
         "Boot Message Failed to Be Serialized!"},
        {std::make_shared<Util::ErrorLogSerializationFailed>(),
         "Error Log Failed to Be Serialized!"},
        {std::make_shared<Exception>("m"), "Exception"},
    });
}

TEST(Exception, MessagesAndDisplayText)
{
    EXPECT_STREQ("a", StdBootException("a", "", Data::RawDataPtr()).what());
    EXPECT_EQ("a: b", StdBootException("a", "b").message());
    // Without a message the display text is the bare name, with no trailing colon.
    EXPECT_EQ("Standard Boot Exception", StdBootException().displayText());
    EXPECT_EQ("Standard Boot Exception: Cannot load RawData from file",
              StdBootException("Cannot load RawData from file").displayText());
    Data::RawDataPtr raw(new Data::RawData(3));
    StdBootException withRaw("m", raw);
    EXPECT_EQ(raw, withRaw.rawData());
    EXPECT_EQ(raw, StdBootException(withRaw).rawData());  // shared, not copied
}

TEST(Exception, NestedExceptionIsClonedAndOwned)
{
    // The inner exception is a temporary that dies at the end of this statement, so the outer one
    // must hold a clone. The name check below shows that the clone keeps its derived class.
    std::unique_ptr<StdBootException> first(
        new StdBootException("outer", Data::MessageSerializationFailed("inner")));
    ASSERT_NE(nullptr, first->nested());
    EXPECT_STREQ("Boot Message Failed to Be Serialized!", first->nested()->name());
    {
        // The copies die at the end of this block. If they shared the nested object, the final
        // check on first would read freed memory.
        StdBootException copy(*first);
        ASSERT_NE(nullptr, copy.nested());
        EXPECT_NE(first->nested(), copy.nested());
        StdBootException assigned;
        assigned = copy;
        EXPECT_EQ("inner", assigned.nested()->message());
        StdBootException& self = assigned;
        // An assignment that deleted its old nested exception before cloning the source would lose
        // it here.
        assigned = self;  // assignment to itself keeps the nested exception
        EXPECT_EQ("inner", assigned.nested()->message());
    }
    EXPECT_EQ("inner", first->nested()->message());
}

TEST(Exception, RethrowThroughTheBaseThrowsTheMostDerivedClass)
{
    std::unique_ptr<Exception> held(new Data::BadVariantRequest("why"));
    try {
        // Writing throw *held would slice the object to Exception, and the handler below would not
        // match.
        held->rethrow();
        FAIL() << "nothing thrown";
    } catch (const Data::BadVariantRequest& e) {
        EXPECT_STREQ("why", e.what());
    }
}

}  // namespace
