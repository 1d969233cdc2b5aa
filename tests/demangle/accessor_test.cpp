// Accessors given a name of a kind they do not accept end the process and
// say which condition failed, in every build type.
#include <gtest/gtest.h>

#include "kerv/demangle.h"

using namespace kerv;

namespace {

// The fixture builds six names through demangle(), one each of the kinds Function, MemberVar,
// Class, Special, Long and MemberFunction, so a test can hand an accessor a name of a kind it
// refuses. The names belong to the fixture from SetUp to TearDown.
class AccessorDeathTest : public testing::Test {
protected:
    void SetUp() override {
        // In this style the test binary is started again for a death statement, and SetUp runs
        // anew in that child process, so the names must be built from constants alone.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        function = demangle("foo__Fi", nullptr, RegularNames);
        member = demangle("x__3Foo", nullptr, RegularNames);
        cls = demangle("3Foo", nullptr, ClassNames);
        special = demangle("__vft3Foo", nullptr, SpecialNames);
        longName = demangle("foo__Fi__123", nullptr, RegularNames);
        method = demangle("f__3FooFv", nullptr, RegularNames);
        // A fatal failure here keeps the test body from running on null names; TearDown still
        // runs.
        ASSERT_TRUE(function && member && cls && special && longName && method);
    }
    void TearDown() override {
        // Pointers may be null here when SetUp failed half way, which erase() accepts.
        for (KervName *n : {function, member, cls, special, longName, method}) erase(n);
    }
    KervName *function = nullptr, *member = nullptr, *cls = nullptr, *special = nullptr, *longName = nullptr,
             *method = nullptr;
};

TEST_F(AccessorDeathTest, NullWhereANameIsRequired) {
    // The second argument is a regular expression matched against what the dying process writes to
    // stderr, hence the escaped parentheses; the accessor has to print the failed condition
    // itself.
    EXPECT_DEATH(kind(nullptr), "name != \\(Name \\*\\)NULL");
    EXPECT_DEATH(probableKind(nullptr), "name != \\(Name \\*\\)NULL");
}

TEST_F(AccessorDeathTest, WrongKinds) {
    EXPECT_DEATH(probableKind(function), "name->Kind\\(\\) == Long");
    EXPECT_DEATH(varName(function), "name->Kind\\(\\) == MemberVar");
    EXPECT_DEATH(varName(method), "name->Kind\\(\\) == MemberVar");
    EXPECT_DEATH(functionName(member), "name->Kind\\(\\) == Function \\|\\| name->Kind\\(\\) == MemberFunction");
    EXPECT_DEATH(nArguments(cls), "name->Kind\\(\\) == Function \\|\\| name->Kind\\(\\) == MemberFunction");
    EXPECT_DEATH(argumentText(special, 0), "name->Kind\\(\\) == Function \\|\\| name->Kind\\(\\) == MemberFunction");
    // The expression may match a part of the output, so this pattern also fits a condition that
    // goes on with further kinds after Function.
    EXPECT_DEATH(paramDataKept(longName), "name->Kind\\(\\) == Function");
    EXPECT_DEATH(argumentsText(member), "name->Kind\\(\\) == Function");
    EXPECT_DEATH(qualifier(function), "name->Kind\\(\\) == Class");
    EXPECT_DEATH(nQualifiers(special), "name->Kind\\(\\) == Class");
    EXPECT_DEATH(qualifierText(longName, 0), "name->Kind\\(\\) == Class");
    EXPECT_DEATH(qualifierNameText(function, 0), "name->Kind\\(\\) == Class");
    EXPECT_DEATH(classDataKept(function), "name->Kind\\(\\) == Class");
    EXPECT_DEATH(isConstant(function), "name->Kind\\(\\) == MemberVar");
    EXPECT_DEATH(isStatic(cls), "name->Kind\\(\\) == MemberVar");
    EXPECT_DEATH(isVolatile(special), "name->Kind\\(\\) == MemberVar");
    EXPECT_DEATH(isContravariant(member), "name->Kind\\(\\) == MemberFunction");
}

TEST_F(AccessorDeathTest, AcceptedKindsAndNullNamesDoNotEnd) {
    EXPECT_EQ(kind(longName), Long);
    EXPECT_EQ(probableKind(longName), Function);
    EXPECT_STREQ(qualifier(cls), "Foo");
    EXPECT_EQ(nQualifiers(cls), 1);
    // The class qualifier is available for member functions and member variables as well as for
    // classes.
    EXPECT_STREQ(qualifier(method), "Foo");
    EXPECT_STREQ(qualifier(member), "Foo");
    EXPECT_STREQ(functionName(method), "f");
    EXPECT_FALSE(isConstant(method));
    EXPECT_EQ(qualifier(nullptr), nullptr);
    EXPECT_FALSE(classDataKept(nullptr));
    // A null name gives -1 for a count, null for a text and false for a flag; only kind() and
    // probableKind() insist on a name.
    EXPECT_EQ(nQualifiers(nullptr), -1);
    EXPECT_EQ(qualifierText(nullptr, 0), nullptr);
    EXPECT_EQ(qualifierNameText(nullptr, 0), nullptr);
    EXPECT_EQ(varName(nullptr), nullptr);
    EXPECT_EQ(functionName(nullptr), nullptr);
    EXPECT_FALSE(paramDataKept(nullptr));
    EXPECT_EQ(nArguments(nullptr), -1);
    EXPECT_EQ(argumentsText(nullptr), nullptr);
    EXPECT_EQ(argumentText(nullptr, 0), nullptr);
    EXPECT_FALSE(isConstant(nullptr));
    EXPECT_FALSE(isStatic(nullptr));
    EXPECT_FALSE(isVolatile(nullptr));
    EXPECT_FALSE(isContravariant(nullptr));
}

} // namespace
