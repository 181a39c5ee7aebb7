// Tells run-can-tier whether the CAN tests can run on this machine as it is: the
// kernel must offer raw CAN sockets and the interface (vcan0 unless named) must be
// up. Exits 0 when they can, else 1 after printing the reason on standard output.
#include <linux/can.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    const char *name = argc > 1 ? argv[1] : "vcan0";
    const int fd = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (fd < 0)
    {
        printf("the kernel has no raw CAN sockets (%s)\n", strerror(errno));
        return 1;
    }
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    const int result = ioctl(fd, SIOCGIFFLAGS, &ifr);
    const int error = errno;
    close(fd);
    if (result < 0)
    {
        printf("there is no CAN interface %s (%s)\n", name, strerror(error));
        return 1;
    }
    if (!(ifr.ifr_flags & IFF_UP))
    {
        printf("the CAN interface %s is down\n", name);
        return 1;
    }
    return 0;
}
