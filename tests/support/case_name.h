// How parameterised tests name and print their cases: by the case's `name`.
//   INSTANTIATE_TEST_SUITE_P(Files, RiffWalk, testing::ValuesIn(Cases()), CaseName());
// and, in the namespace of the case structures, `using kmx_test::PrintTo;`
// so that a failing case is shown by its name instead of its bytes.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kmx_test {

// Names each instance of a parameterised test after its case's `name`.
struct CaseName {
    template <class Param>
    std::string operator()(const testing::TestParamInfo<Param> &info) const
    {
        return std::string(info.param.name);
    }
};

// Found through the case's namespace (the using-declaration there); more
// constrained than GoogleTest's own PrintTo, so it is the one chosen.
template <class Case>
    requires requires(const Case &c) { *static_cast<std::ostream *>(nullptr) << c.name; }
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

} // namespace kmx_test
