#include "output_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace timeline {

namespace {

constexpr std::size_t buffer_size = 1 << 16;

std::runtime_error cannot_write(const std::string& path, int error)
{
    return std::runtime_error("cannot write " + path + ": " + std::strerror(error));
}

std::string kind_of(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISDIR(mode))
        return "a folder";
    return "not a regular file";
}

// O_NOFOLLOW refuses a link as the last part of the name, dangling or not; O_NONBLOCK keeps
// the open of a FIFO from waiting for a reader (it fails with ENXIO when none has it open),
// O_NOCTTY a terminal from becoming ours. No O_TRUNC: nothing is emptied before fstat has
// shown a regular file.
Fd open_regular_file(const std::string& path)
{
    Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        const int error = errno;
        struct stat status {};
        if ((error == ELOOP || error == ENXIO) && lstat(path.c_str(), &status) == 0) {
            if (S_ISLNK(status.st_mode))
                throw std::runtime_error(path + " is a symbolic link; not written through it");
            throw std::runtime_error(path + " is " + kind_of(status.st_mode) + ", not a regular file; not written into it");
        }
        throw cannot_write(path, error);
    }
    struct stat status {};
    if (fstat(fd.get(), &status) != 0)
        throw cannot_write(path, errno);
    if (!S_ISREG(status.st_mode))
        throw std::runtime_error(path + " is " + kind_of(status.st_mode) + ", not a regular file; not written into it");
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags == -1 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == -1 || ftruncate(fd.get(), 0) != 0)
        throw cannot_write(path, errno);
    return fd;
}

}  // namespace

OutputFile::Buffer::Buffer(int fd) : fd_(fd), space_(buffer_size)
{
    setp(space_.data(), space_.data() + space_.size());
}

OutputFile::Buffer::int_type OutputFile::Buffer::overflow(int_type c)
{
    if (!drain())
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int OutputFile::Buffer::sync()
{
    return drain() ? 0 : -1;
}

// Writes what the buffer holds; false from the first failure on.
bool OutputFile::Buffer::drain()
{
    const char* data = pbase();
    auto size = static_cast<std::size_t>(pptr() - pbase());
    while (size > 0 && error_ == 0) {
        const ssize_t written = write(fd_, data, size);
        if (written == -1 && errno == EINTR)
            continue;
        if (written <= 0) {
            error_ = written == -1 ? errno : EIO;
            break;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    setp(space_.data(), space_.data() + space_.size());
    return error_ == 0;
}

OutputFile::OutputFile(const std::string& path)
    : path_(path), fd_(open_regular_file(path)), buffer_(fd_.get()), stream_(&buffer_)
{
}

void OutputFile::finish()
{
    stream_.flush();
    if (buffer_.error() != 0)
        throw cannot_write(path_, buffer_.error());
    if (!stream_)
        throw cannot_write(path_, EIO);
    // close reports what the file system could not keep, on some file systems only there.
    if (close(fd_.release()) != 0)
        throw cannot_write(path_, errno);
}

}  // namespace timeline
