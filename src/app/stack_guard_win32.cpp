// Stack protector support for the Windows build: the guard value and the
// failure routine that code compiled with -fstack-protector-strong refers to.
// mingw-w64's libssp has both, but seeds its guard through advapi32.dll, a DLL
// the program otherwise does without; rand_s draws from the same system
// generator through msvcrt.dll, which every program here imports anyway.
// cmake/TeilerHardening.cmake links this into every Windows program.
#define _CRT_RAND_S  // NOLINT(bugprone-reserved-identifier): the C run-time's switch for rand_s
#include <windows.h>

#include <cstdint>
#include <cstdlib>

// Both names are the compiler's, reserved to it: the code it makes calls them.
extern "C" {

// The value until SeedStackGuard runs; not zero, so a zeroed stack never matches it.
std::uintptr_t __stack_chk_guard = 0x2f8e57a1c6d30b00;  // NOLINT(bugprone-reserved-identifier)

// A function found its guard overwritten: nothing on the stack is to be
// trusted, so the process ends at once, with the status Windows itself gives
// such a failure, and shows no dialog.
[[noreturn]] void __stack_chk_fail() {  // NOLINT(bugprone-reserved-identifier)
    TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    __builtin_trap();
}
}

namespace {

// Runs before main and the other constructors, from the start-up code, where
// no function that checks the guard is on the stack. It must not check the
// guard itself: the value changes under it.
[[gnu::constructor(101), gnu::no_stack_protector]] void SeedStackGuard() {
    unsigned int random[2] = {};
    std::uintptr_t guard = 0;
    if (rand_s(&random[0]) == 0 && rand_s(&random[1]) == 0) {
        guard = (std::uintptr_t{random[1]} << 32) | random[0];
    } else {
        // No system generator (there is one from Vista on): the performance
        // counter and a stack address, which ASLR moves from run to run.
        LARGE_INTEGER counter{};
        QueryPerformanceCounter(&counter);
        guard = __stack_chk_guard ^ static_cast<std::uintptr_t>(counter.QuadPart) ^
                reinterpret_cast<std::uintptr_t>(&counter);
    }
    // The lowest byte, the first in memory, is zero: a string function can
    // neither write a matching guard, as it stops at a zero, nor print one
    // that follows a buffer without its end.
    __stack_chk_guard = guard & ~std::uintptr_t{0xff};
}

}  // namespace
