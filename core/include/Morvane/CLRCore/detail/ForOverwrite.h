#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <version>

namespace Morvane::CLRCore::detail {

// Arrays of trivial elements left uninitialised, for buffers that are written before they
// are read: zeroing megabytes that a read or a copy fills next costs a pass over memory.
// std::make_unique_for_overwrite and std::make_shared_for_overwrite where the standard
// library has them; elsewhere new[] of a trivial type, which initialises nothing either
// (the shared array then keeps its count in a separate allocation).

template <class T> std::unique_ptr<T[]> MakeUniqueForOverwrite(std::size_t count) {
    static_assert(std::is_trivially_default_constructible_v<T>);
#if defined(__cpp_lib_smart_ptr_for_overwrite) && __cpp_lib_smart_ptr_for_overwrite >= 202002L
    return std::make_unique_for_overwrite<T[]>(count);
#else
    return std::unique_ptr<T[]>(new T[count]);
#endif
}

template <class T> std::shared_ptr<T[]> MakeSharedForOverwrite(std::size_t count) {
    static_assert(std::is_trivially_default_constructible_v<T>);
#if defined(__cpp_lib_smart_ptr_for_overwrite) && __cpp_lib_smart_ptr_for_overwrite >= 202002L
    return std::make_shared_for_overwrite<T[]>(count);
#else
    return std::shared_ptr<T[]>(new T[count]);
#endif
}

} // namespace Morvane::CLRCore::detail
