// The Windows stack protector at work, for check_stack_guard.py:
//   stack_guard_test guard        prints the guard value in hex
//   stack_guard_test overrun N    writes N bytes into a 16-byte buffer on the
//                                 stack, then prints "returned"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The compiler's name for it, reserved to the compiler.
extern "C" std::uintptr_t __stack_chk_guard;  // NOLINT(bugprone-reserved-identifier)

namespace {

// Not inlined: the buffer and the guard are in a frame of their own, which is
// checked when the function returns.
[[gnu::noinline]] void Fill(std::size_t count) {
    char buffer[16];
    std::memset(buffer, 'x', count);
    // The compiler may not drop the writes to a buffer nothing reads.
    asm volatile("" : : "r"(buffer) : "memory");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "guard") == 0) {
        std::printf("%016llx\n", static_cast<unsigned long long>(__stack_chk_guard));
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "overrun") == 0) {
        Fill(std::strtoul(argv[2], nullptr, 10));
        std::puts("returned");
        return 0;
    }
    std::fputs("usage: stack_guard_test guard | overrun N\n", stderr);
    return 2;
}
