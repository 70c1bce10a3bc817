#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Morvane::WLD::detail {

/* Whether a class derived from WLDFile overrides one of the hooks that the load would call: the
 * load reads the lines in a loop of its own only when none is, and through the hooks otherwise.
 * Standard C++ cannot ask which function a virtual call reaches; the Itanium C++ ABI, that of
 * GCC and Clang on every platform built here (MinGW's included), says how: an object starts
 * with the address of its table of virtual functions, and a pointer to a virtual member function
 * holds the offset of its entry in that table (in `ptr` less 1, or on ARM in `ptr`, with the
 * low bit of `adj` set). Elsewhere the answer is "may be overridden" unless the caller knows the
 * object to be of its own class.
 */

/// The address of the table of virtual functions of the object at `object`, of a class with
/// virtual functions; nullptr where the ABI is not known.
inline const void* TableOf(const void* object) {
#if defined(__GNUC__) || defined(__clang__)
    const void* table;
    std::memcpy(&table, object, sizeof table);
    return table;
#else
    (void)object;
    return nullptr;
#endif
}

/// The entry that `hook`, a pointer to a virtual member function of the class whose table of
/// virtual functions is at `table` (its own, at offset 0 of the object), names in that table;
/// nullptr where the ABI is not known, or for a function that is not virtual.
template <class Hook> const void* EntryOf(const void* table, Hook hook) {
#if defined(__GNUC__) || defined(__clang__)
    struct Representation {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    };
    static_assert(sizeof(Hook) == sizeof(Representation));
    Representation parts;
    std::memcpy(&parts, &hook, sizeof parts);
#if defined(__arm__) || defined(__aarch64__)
    if ((parts.adj & 1) == 0 || (parts.adj >> 1) != 0)
        return nullptr;
    const std::uintptr_t offset = parts.ptr;
#else
    if ((parts.ptr & 1) == 0 || parts.adj != 0)
        return nullptr;
    const std::uintptr_t offset = parts.ptr - 1;
#endif
    if (table == nullptr)
        return nullptr;
    const void* entry;
    std::memcpy(&entry, static_cast<const unsigned char*>(table) + offset, sizeof entry);
    return entry;
#else
    (void)table;
    (void)hook;
    return nullptr;
#endif
}

/// Whether every one of `hooks` names the same function in the table `table` as in `own`, the
/// table of the class that declares them: true only where the ABI is known.
template <class... Hooks> bool SameHooks(const void* table, const void* own, Hooks... hooks) {
    return table != nullptr && own != nullptr &&
           ((EntryOf(table, hooks) != nullptr && EntryOf(table, hooks) == EntryOf(own, hooks)) &&
            ...);
}

} // namespace Morvane::WLD::detail
