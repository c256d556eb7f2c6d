// How parameterised tests name and print their cases: by the case's `name`
// (or `label`).
//   INSTANTIATE_TEST_SUITE_P(Files, RiffWalk, testing::ValuesIn(Cases()), CaseName());
// and, in the namespace of the case structures, `using kmx_test::PrintTo;`
// so that a failing case is shown by its name instead of its bytes.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kmx_test {

// A case's name: its `name`, or its `label` where the tests call it that.
template <class Case>
std::string NameOfCase(const Case &c)
{
    if constexpr (requires { c.name; })
        return std::string(c.name);
    else
        return std::string(c.label);
}

template <class Case>
concept NamedCase = requires(const Case &c) { c.name; } || requires(const Case &c) { c.label; };

// Names each instance of a parameterised test after its case.
struct CaseName {
    template <class Param>
    std::string operator()(const testing::TestParamInfo<Param> &info) const
    {
        return NameOfCase(info.param);
    }
};

// Found through the case's namespace (the using-declaration there); more
// constrained than GoogleTest's own PrintTo, so it is the one chosen.
template <NamedCase Case>
void PrintTo(const Case &c, std::ostream *os)
{
    *os << NameOfCase(c);
}

} // namespace kmx_test
