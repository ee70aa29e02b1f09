// The files the timeline writes (--text, --json, --html). It is often run as root in a
// shared folder, where anyone may have planted a symbolic link by the name it was given: a
// file is opened without following a link, and written only when it is a regular file,
// emptied once that is known (a FIFO would hold the run until someone reads it, a device
// would take the bytes).
#pragma once

#include "fd.hpp"

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace timeline {

class OutputFile {
public:
    // Opens path, made when absent; throws std::runtime_error saying why it is not written
    // ("FILE is a symbolic link; not written through it").
    explicit OutputFile(const std::string& path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::ostream& stream() { return stream_; }
    // Writes out what the stream holds and closes the file; throws std::runtime_error
    // naming the file when a write failed.
    void finish();

private:
    // A stream's buffer that writes into a descriptor, keeping the first error.
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(int fd);
        int error() const { return error_; }

    protected:
        int_type overflow(int_type c) override;
        int sync() override;

    private:
        bool drain();
        int fd_;
        int error_ = 0;
        std::vector<char> space_;
    };

    std::string path_;
    Fd fd_;
    Buffer buffer_;
    std::ostream stream_;
};

}  // namespace timeline
