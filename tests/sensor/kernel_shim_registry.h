// What the kernel shim recorded from the module: its parameters and its
// module information; and what the calling thread holds of its mutexes.
#pragma once

#include <string>
#include <vector>

struct kernel_param_ops;

struct ShimParam {
    std::string name;
    std::string type;
    unsigned int perm = 0;
    void *value = nullptr;
    std::string description;
    const kernel_param_ops *ops = nullptr; // a parameter of module_param_cb
};

const std::vector<ShimParam> &ShimParams();
// The parameter called name, or null.
const ShimParam *FindShimParam(const std::string &name);
// Writes text to the parameter as the kernel's parameter code would at load
// or through its file: 0, or the negative errno that the kernel reports.
int ShimSetParam(const std::string &name, const char *text);
// Mutexes the calling thread holds, and a number that is the same for every
// call inside one hold of them (0 when none is held).
int ShimMutexesHeld();
unsigned long ShimHoldNumber();
// The module information under tag ("description", "license"), empty if none.
std::string ShimModinfo(const std::string &tag);
