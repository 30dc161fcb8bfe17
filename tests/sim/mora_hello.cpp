// SPDX-License-Identifier: MIT
// Test helper run by mora-sim --run: opens the system controller's fixed
// device, greets it and prints the reply line, as a program using the
// platform library would reach it. Exit status 0 when a reply came, 1
// otherwise. An optional argument is printed first: the path {} gave.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc > 1)
        std::printf("arg %s\n", argv[1]);
    const char* device = "/dev/ttyS0";
    int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror(device);
        return 1;
    }
    termios t;
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, B115200);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    const char hello[] = "Hello\r";
    if (::write(fd, hello, sizeof hello - 1) != ssize_t(sizeof hello - 1)) {
        std::perror("write");
        return 1;
    }
    std::string line;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            break;
        char c;
        if (::read(fd, &c, 1) != 1)
            break;
        if (c == '\n') {
            std::printf("reply %s\n", line.c_str());
            return 0;
        }
        line += c;
    }
    std::fprintf(stderr, "no reply\n");
    return 1;
}
