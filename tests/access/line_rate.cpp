// The line rate of a terminal in bits per second, as the kernel holds it
// (also rates set without a B* constant). Kept apart from <termios.h>, whose
// struct termios differs from the kernel's.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace access_test {

std::uint32_t LineRate(int fd) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return 0;
    return t.c_ospeed;
}

}  // namespace access_test
