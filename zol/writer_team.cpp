// The writer teams of output data sets; see zol/writer_team.h.
#include "zol/writer_team.h"

#include <exception>

namespace zol {

WriterTeam::WriterTeam(int members) {
    try {
        threads_.reserve(static_cast<size_t>(members > 0 ? members : 0));
        for (int i = 0; i < members; ++i) threads_.emplace_back([this] { member(); });
    } catch (const std::exception&) {  // fewer members: the threads there are take the rest
    }
}

WriterTeam::~WriterTeam() {
    wait();
    {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return inside_ == 0; });
        ending_ = true;
    }
    wake_.notify_all();
}

void WriterTeam::start(size_t parts, std::function<void(size_t)> part, std::function<void()> finish) {
    {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return inside_ == 0; });  // no member still in the job before
        parts_ = parts;
        part_ = std::move(part);
        finish_ = std::move(finish);
        next_ = 0;
        ended_ = 0;
        done_ = false;
        ++job_;
    }
    wake_.notify_all();
    if (parts == 0) {
        if (finish_) finish_();
        std::lock_guard lock(mutex_);
        done_ = true;
    }
}

void WriterTeam::wait() {
    take_parts();
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return done_; });
}

bool WriterTeam::idle() {
    std::lock_guard lock(mutex_);
    return done_;
}

void WriterTeam::take_parts() {
    for (size_t i; (i = next_.fetch_add(1)) < parts_;) {
        part_(i);
        if (ended_.fetch_add(1) + 1 == parts_) {
            if (finish_) finish_();
            {
                std::lock_guard lock(mutex_);
                done_ = true;
            }
            finished_.notify_all();
        }
    }
}

void WriterTeam::member() {
    uint64_t seen = 0;
    while (true) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return ending_ || job_ != seen; });
            if (ending_) return;
            seen = job_;
            ++inside_;
        }
        take_parts();
        bool last = false;
        {
            std::lock_guard lock(mutex_);
            last = --inside_ == 0;
        }
        // Only the last member out is waited for (the next job, the end); the job's own end
        // is told by the thread that finished it.
        if (last) finished_.notify_all();
    }
}

}  // namespace zol
