/*
 * Opens a serial device, puts it into raw mode and moves bytes without blocking in read. Opening
 * sets the line mode first and the speed either with it, through a B constant, or afterwards
 * through the kernel's termios2 call. A SerialPort owns its descriptor, and -1 marks it closed,
 * after which read and write report failure.
 */
#include "net/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/com_ports.h"


namespace stavik::net {

namespace {

// The kernel's termios2, for rates that have no B constant (76800).
struct KernelTermios2 {
    // The layout must match the kernel's, which fills this struct directly; its size is also part
    // of the two request numbers below.
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed, c_ospeed;
};
constexpr unsigned long kTcGets2 = _IOR('T', 0x2A, KernelTermios2);
constexpr unsigned long kTcSets2 = _IOW('T', 0x2B, KernelTermios2);
constexpr tcflag_t kCbaud = 0010017;
constexpr tcflag_t kBother = 0010000;

speed_t standardSpeed(int baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    // 0 means that the rate has no constant here and sends open to setCustomSpeed.
    default: return 0;
    }
}

bool setCustomSpeed(int fd, int baud) {
    KernelTermios2 t{};
    // Reads the present settings first and changes only the speed, so the raw mode set by open
    // stays.
    if (::ioctl(fd, kTcGets2, &t) != 0)
        return false;
    t.c_cflag = (t.c_cflag & ~kCbaud) | kBother;
    t.c_ispeed = t.c_ospeed = static_cast<speed_t>(baud);
    return ::ioctl(fd, kTcSets2, &t) == 0;
}

} // namespace

std::unique_ptr<SerialPort> openComPort(int number, int baudRate, std::string& error) {
    auto port = SerialPort::open(ComPortDevice(number), baudRate, error);
    // The device's own message is kept behind the prefix, as in "Com 3: cannot open ...".
    if (!port)
        error = "Com " + std::to_string(number) + ": " + error;
    return port;
}

std::unique_ptr<SerialPort> SerialPort::open(const std::string& device, int baudRate, std::string& error) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + device + ": " + std::strerror(errno);
        return nullptr;
    }
    // The text is built before the descriptor is closed, because close may change errno.
    auto fail = [&](const char* what) -> std::unique_ptr<SerialPort> {
        error = device + ": " + what + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    };
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return fail("not a serial line");
    ::cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    // CLOCAL ignores the modem control lines and CREAD turns the receiver on.
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // with O_NONBLOCK an empty line then reads as EAGAIN, so a read of 0 means
    // the line hung up (VMIN 0 would read 0 for both)
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    const speed_t speed = standardSpeed(baudRate);
    if (speed) {
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
    }
    if (::tcsetattr(fd, TCSANOW, &t) != 0)
        return fail("cannot set the line mode");
    // Must follow tcsetattr, which would otherwise put back the old speed still held in t.
    if (!speed && !setCustomSpeed(fd, baudRate))
        return fail(("cannot set " + std::to_string(baudRate) + " baud").c_str());
    ::tcflush(fd, TCIOFLUSH);
    return std::unique_ptr<SerialPort>(new SerialPort(fd, device));
}

SerialPort::~SerialPort() { close(); }

void SerialPort::close() {
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close, such as the destructor's, do nothing.
    fd_ = -1;
}

long SerialPort::read(std::span<uint8_t> into) {
    if (fd_ < 0)
        return -1;
    if (into.empty())
        return 0;
    const ssize_t n = ::read(fd_, into.data(), into.size());
    // An empty line and an interrupted call both count as nothing to read, so the caller simply
    // tries again later.
    if (n < 0)
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    return n > 0 ? n : -1; // 0: hung up
}

bool SerialPort::write(std::span<const uint8_t> bytes) {
    size_t done = 0;
    // The driver may take only part of the bytes, so the loop goes on from done.
    while (fd_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd_, POLLOUT, 0};
            // A wait that ends after 100 ms without room is no error; the write is just tried
            // again.
            if (::poll(&p, 1, 100) < 0 && errno != EINTR)
                return false;
        } else {
            return false;
        }
    }
    return fd_ >= 0;
}

} // namespace stavik::net
