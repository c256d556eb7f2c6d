// A read-only run of elements: an address and a count, for code built as
// C++17, whose library has no span type.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

template <typename T>
struct ConstView {
    const T *items = nullptr;
    size_t count = 0;

    constexpr ConstView() = default;
    constexpr ConstView(const T *first, size_t n) : items(first), count(n) {}
    template <size_t N>
    constexpr ConstView(const T (&array)[N]) : items(array), count(N)
    {
    }
    // Any contiguous container of T (std::vector, std::array, a span of
    // the tests); the container must outlive the view.
    template <typename Container,
              typename = std::enable_if_t<std::is_convertible<decltype(std::declval<const Container &>().data()),
                                                              const T *>::value>>
    constexpr ConstView(const Container &container) : items(container.data()), count(container.size())
    {
    }

    constexpr const T *data() const { return items; }
    constexpr size_t size() const { return count; }
    constexpr bool empty() const { return count == 0; }
    constexpr const T *begin() const { return items; }
    constexpr const T *end() const { return items + count; }
    constexpr const T &operator[](size_t i) const { return items[i]; }
    // The elements from `offset` on; `offset` is at most size().
    constexpr ConstView from(size_t offset) const { return {items + offset, count - offset}; }
};
