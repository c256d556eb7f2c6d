// Atomic access to a plain field of shared memory, for code built as C++17:
// the GCC/clang __atomic builtins over the field itself, so that the field
// keeps its type and place in the area's layout. Only lock-free widths (1, 2
// and 4 bytes, naturally aligned) are used. The order is a template argument,
// so that it is a constant for the builtin even in unoptimised builds.
#pragma once

#include <cstdint>
#include <type_traits>

enum class AreaOrder : int {
    Relaxed = __ATOMIC_RELAXED,
    Acquire = __ATOMIC_ACQUIRE,
    Release = __ATOMIC_RELEASE,
    AcqRel = __ATOMIC_ACQ_REL,
    SeqCst = __ATOMIC_SEQ_CST,
};

// The order of a failed compare-exchange, as std::atomic derives it: the
// success order without its release part.
constexpr int FailureOrderOf(AreaOrder order)
{
    return order == AreaOrder::Release  ? __ATOMIC_RELAXED
           : order == AreaOrder::AcqRel ? __ATOMIC_ACQUIRE
                                        : static_cast<int>(order);
}

// A view of one field as an atomic object; the default order is the
// sequentially consistent one, as with std::atomic.
template <typename T>
struct AtomicField {
    static_assert(std::is_integral<T>::value && sizeof(T) <= 4, "a lock-free integer field");
    T *field;

    explicit AtomicField(T &target) : field(&target) {}

    template <AreaOrder order = AreaOrder::SeqCst>
    T load() const
    {
        return __atomic_load_n(field, static_cast<int>(order));
    }

    template <AreaOrder order = AreaOrder::SeqCst>
    void store(T value) const
    {
        __atomic_store_n(field, value, static_cast<int>(order));
    }

    template <AreaOrder order = AreaOrder::SeqCst>
    T fetch_add(T delta) const
    {
        return __atomic_fetch_add(field, delta, static_cast<int>(order));
    }

    template <AreaOrder order = AreaOrder::SeqCst>
    T fetch_sub(T delta) const
    {
        return __atomic_fetch_sub(field, delta, static_cast<int>(order));
    }

    // On failure `expected` receives the value seen, as with std::atomic.
    template <AreaOrder order = AreaOrder::SeqCst>
    bool compare_exchange_weak(T &expected, T desired) const
    {
        return __atomic_compare_exchange_n(field, &expected, desired, true, static_cast<int>(order),
                                           FailureOrderOf(order));
    }
};
