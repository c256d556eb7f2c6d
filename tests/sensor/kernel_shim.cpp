// The kernel shim's registry and printk.
#include "kernel_shim_registry.h"

#include <cstdarg>
#include <cstdio>
#include <map>

extern "C" {
#include "shim/kernel_shim.h"
#include <linux/printk.h>
}

namespace {

std::vector<ShimParam> &Params()
{
    static std::vector<ShimParam> params;
    return params;
}

std::map<std::string, std::string> &Modinfo()
{
    static std::map<std::string, std::string> modinfo;
    return modinfo;
}

ShimParam *FindMutable(const std::string &name)
{
    for (ShimParam &param : Params())
        if (param.name == name)
            return &param;
    return nullptr;
}

} // namespace

const std::vector<ShimParam> &ShimParams() { return Params(); }

const ShimParam *FindShimParam(const std::string &name) { return FindMutable(name); }

std::string ShimModinfo(const std::string &tag)
{
    auto it = Modinfo().find(tag);
    return it == Modinfo().end() ? std::string() : it->second;
}

extern "C" void shim_register_param(const char *name, const char *type, unsigned int perm, void *value)
{
    ShimParam param;
    param.name = name;
    param.type = type;
    param.perm = perm;
    param.value = value;
    // A description may have been registered first: constructors run in any order.
    if (ShimParam *existing = FindMutable(name)) {
        param.description = existing->description;
        *existing = param;
        return;
    }
    Params().push_back(param);
}

extern "C" void shim_register_param_desc(const char *name, const char *desc)
{
    if (ShimParam *existing = FindMutable(name)) {
        existing->description = desc;
        return;
    }
    ShimParam param;
    param.name = name;
    param.description = desc;
    Params().push_back(param);
}

extern "C" void shim_register_modinfo(const char *tag, const char *value) { Modinfo()[tag] = value; }

extern "C" int printk(const char *fmt, ...)
{
    char text[1024];
    va_list args;
    va_start(args, fmt);
    int length = std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    shim_printk_sink(text);
    return length;
}
