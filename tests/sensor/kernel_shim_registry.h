// What the kernel shim recorded from the module: its parameters and its
// module information.
#pragma once

#include <string>
#include <vector>

struct ShimParam {
    std::string name;
    std::string type;
    unsigned int perm = 0;
    void *value = nullptr;
    std::string description;
};

const std::vector<ShimParam> &ShimParams();
// The parameter called name, or null.
const ShimParam *FindShimParam(const std::string &name);
// The module information under tag ("description", "license"), empty if none.
std::string ShimModinfo(const std::string &tag);
