// The kernel shim's registry, printk, number parsing and mutexes.
#include "kernel_shim_registry.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

extern "C" {
#include "shim/kernel_shim.h"
#include <linux/kernel.h>
#include <linux/moduleparam.h>
#include <linux/mutex.h>
#include <linux/printk.h>
}

namespace {

// A static inside the function is built on first use, so registration code that runs before main
// finds a ready vector whatever the order of the files. Modinfo does the same.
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

// Constructors run in any order: each fills in its part of the entry.
ShimParam &Entry(const std::string &name)
{
    for (ShimParam &param : Params())
        if (param.name == name)
            return param;
    // The returned reference points into the vector and lasts only until another entry is added,
    // so callers fill in their part at once and do not keep it.
    ShimParam param;
    param.name = name;
    Params().push_back(param);
    return Params().back();
}

// Each thread has its own count and number of the current hold; g_holds is shared between threads
// and changes only under g_holdsLock.
thread_local int t_mutexesHeld = 0;
thread_local unsigned long t_holdNumber = 0;
unsigned long g_holds = 0;
pthread_mutex_t g_holdsLock = PTHREAD_MUTEX_INITIALIZER;

// The kernel's _parse_integer with base 0 and its trailing-newline rule.
int ParseUnsigned(const char *s, unsigned long long max, unsigned long long *out)
{
    unsigned int base = 10;
    // The prefix counts only when a hex digit follows. A bare "0x" is read as octal: the 0 is a
    // digit, the x stops the loop, and the result is -EINVAL.
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && std::isxdigit(static_cast<unsigned char>(s[2]))) {
        base = 16;
        s += 2;
    } else if (s[0] == '0') {
        base = 8;
    }
    unsigned long long value = 0;
    const char *digits = s;
    for (; *s; s++) {
        int c = std::tolower(static_cast<unsigned char>(*s));
        unsigned int digit = std::isdigit(c) ? unsigned(c - '0') : (c >= 'a' && c <= 'f') ? unsigned(c - 'a' + 10) : 99;
        if (digit >= base)
            break;
        // Tests before multiplying, so nothing overflows. With max 4294967295 and base 10,
        // 429496729 followed by 5 passes, since (max - 5) / 10 is 429496729; followed by 6 the
        // limit drops to 429496728 and the answer is -ERANGE.
        if (value > (max - digit) / base)
            return -ERANGE;
        value = value * base + digit;
    }
    // Refuses text without digits and anything after them except one final newline, which writing
    // with echo adds.
    if (s == digits || (*s == '\n' ? s[1] != '\0' : *s != '\0'))
        return -EINVAL;
    *out = value;
    return 0;
}

} // namespace

const std::vector<ShimParam> &ShimParams() { return Params(); }

const ShimParam *FindShimParam(const std::string &name)
{
    for (const ShimParam &param : Params())
        if (param.name == name)
            return &param;
    return nullptr;
}

int ShimSetParam(const std::string &name, const char *text)
{
    const ShimParam *param = FindShimParam(name);
    if (!param)
        return -ENOENT;
    // A parameter with its own operations is set by them, through a kernel_param that exists only
    // for this call.
    if (param->ops) {
        kernel_param kp{param->name.c_str(), param->ops, param->value};
        return param->ops->set(text, &kp);
    }
    if (param->type == "int")
        return kstrtoint(text, 0, static_cast<int *>(param->value));
    return -EINVAL;
}

std::string ShimModinfo(const std::string &tag)
{
    auto it = Modinfo().find(tag);
    return it == Modinfo().end() ? std::string() : it->second;
}

int ShimMutexesHeld() { return t_mutexesHeld; }

unsigned long ShimHoldNumber() { return t_mutexesHeld ? t_holdNumber : 0; }

extern "C" void shim_register_param(const char *name, const char *type, unsigned int perm, void *value)
{
    ShimParam &param = Entry(name);
    param.type = type;
    param.perm = perm;
    param.value = value;
}

extern "C" void shim_register_param_cb(const char *name, const kernel_param_ops *ops, void *value, unsigned int perm)
{
    ShimParam &param = Entry(name);
    param.ops = ops;
    param.perm = perm;
    param.value = value;
}

extern "C" void shim_register_param_type(const char *name, const char *type) { Entry(name).type = type; }

extern "C" void shim_register_param_desc(const char *name, const char *desc) { Entry(name).description = desc; }

extern "C" void shim_register_modinfo(const char *tag, const char *value) { Modinfo()[tag] = value; }

extern "C" int printk(const char *fmt, ...)
{
    char text[1024];
    va_list args;
    va_start(args, fmt);
    // Returns the full length of the message even when the buffer cut it at 1023 characters.
    int length = std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    shim_printk_sink(text);
    return length;
}

extern "C" int kstrtouint(const char *s, unsigned int base, unsigned int *res)
{
    unsigned long long value;
    if (base != 0)
        return -EINVAL; // the module reads every number with base 0
    if (*s == '+')
        s++;
    // A minus sign is not skipped here, so it counts as a wrong digit and gives -EINVAL.
    int ret = ParseUnsigned(s, UINT_MAX, &value);
    if (ret == 0)
        *res = static_cast<unsigned int>(value);
    return ret;
}

extern "C" int kstrtoint(const char *s, unsigned int base, int *res)
{
    unsigned long long value;
    if (base != 0)
        return -EINVAL;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        s++;
    // The negative side reaches one further: 2147483648 is allowed after a minus sign and refused
    // without one.
    int ret = ParseUnsigned(s, negative ? 1ULL + INT_MAX : unsigned(INT_MAX), &value);
    if (ret == 0)
        *res = negative ? static_cast<int>(-static_cast<long long>(value)) : static_cast<int>(value);
    return ret;
}

extern "C" int param_get_int(char *buffer, const kernel_param *kp)
{
    return std::sprintf(buffer, "%d\n", *static_cast<int *>(kp->arg));
}

extern "C" void mutex_lock(struct mutex *lock)
{
    pthread_mutex_lock(&lock->lock);
    // Only the outermost lock draws a new number; mutexes taken inside it belong to the same hold.
    if (t_mutexesHeld++ == 0) {
        pthread_mutex_lock(&g_holdsLock);
        t_holdNumber = ++g_holds;
        pthread_mutex_unlock(&g_holdsLock);
    }
}

extern "C" void mutex_unlock(struct mutex *lock)
{
    // The number itself is left as it is; ShimHoldNumber answers 0 once the count is back to 0.
    t_mutexesHeld--;
    pthread_mutex_unlock(&lock->lock);
}
