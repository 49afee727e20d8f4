#pragma once
// While alive, writes past `bytes` in any file fail (a full disk, as seen by the writer); also
// for root, whom a folder's mode would not stop. SIGXFSZ is ignored meanwhile, so the write
// returns an error instead of ending the test.
#include <sys/resource.h>

#include <csignal>

namespace wh::test {

class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        active_ = getrlimit(RLIMIT_FSIZE, &old_limit_) == 0;
        rlimit small = old_limit_;
        small.rlim_cur = bytes;
        active_ = active_ && setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_limit_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // False when the limit could not be set (the test should then fail, not pass).
    bool active() const { return active_; }

  private:
    void (*old_handler_)(int) = SIG_DFL;
    rlimit old_limit_{};
    bool active_ = false;
};

}  // namespace wh::test
