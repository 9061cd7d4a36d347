// A disk that fills up, for the tests of saving: while a FullDisk lives, no file this process
// writes grows past a number of bytes (the file size limit, RLIMIT_FSIZE), so that a write past
// it fails half-way as on a full disk (EFBIG where a disk says ENOSPC), for any user and
// without a file system of its own.
#pragma once

#include <csignal>
#include <sys/resource.h>

namespace testfs {

class FullDisk {
public:
    explicit FullDisk(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        // The kernel signals a write past the limit; ignored, the write fails with EFBIG.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FullDisk()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int) = SIG_DFL;
};

} // namespace testfs
