#pragma once
// Sizing a vector for a large or outside-given length: an allocation that cannot be made is
// the C-style failure "not enough memory" (8), never an exception out of the library.
#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/fail.h"

// v.resize(n); false with the last error 8 when that cannot be allocated (or n is beyond
// what a vector holds).
template <typename T>
bool TryResize(std::vector<T>& v, size_t n) {
    try {
        v.resize(n);
    } catch (const std::bad_alloc&) {
        return zpk::Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    } catch (const std::length_error&) {
        return zpk::Fail(zpk::ERROR_NOT_ENOUGH_MEMORY);
    }
    return true;
}
