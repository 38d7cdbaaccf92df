// How much memory the program holds now, for tests that loads do not grow it.
#pragma once

#include <cstddef>
#include <malloc.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SS4_WITH_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SS4_WITH_ASAN 1
#endif
#ifdef SS4_WITH_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace ss4::test {

inline std::size_t AllocatedBytes()
{
#ifdef SS4_WITH_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;  // large blocks are mapped, not in the heap
#endif
}

}  // namespace ss4::test
