// A team of threads kept while output data sets are written (zol/datasets_output.cpp): the
// step's team, which fills blocks of rows and turns them into CSV text with the step's thread,
// and each data set's writer, of one member, which writes the text while the step goes on.
// One thread, the step's, hands jobs over and waits for them; a job is `parts` independent
// parts and a finish (or none), run once after the last part on the thread that ended it.
// Threads are made once, not per block: between jobs they sleep on a condition variable.
//
// The thread that waits takes parts too, until none is left, so no core idles while a job is
// in hand; with no team members (THREADS=1, or no thread to be had) the whole job runs in
// wait(). The next job waits only for the members still taking parts, not for those that have
// yet to wake up for the last one: those take parts of whatever job is in hand when they do.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zol {

class WriterTeam {
public:
    // Starts up to `members` threads; fewer when the system has no more to give.
    explicit WriterTeam(int members);
    WriterTeam(const WriterTeam&) = delete;
    WriterTeam& operator=(const WriterTeam&) = delete;
    ~WriterTeam();  // waits for the job in hand, then ends the threads

    // Hands a job over: part(i) for every i in [0, parts), then finish() unless it is empty.
    // The job before must have been waited for.
    void start(size_t parts, std::function<void(size_t)> part, std::function<void()> finish);
    // Takes parts of the job in hand until none is left, then waits for its finish. Returns at
    // once when there is no job in hand.
    void wait();

    // Whether the job handed over last has ended (or none was).
    bool idle();

    int members() const { return static_cast<int>(threads_.size()); }

private:
    void member();
    void take_parts();

    std::mutex mutex_;
    std::condition_variable wake_;      // members: a job, or the end
    std::condition_variable finished_;  // the step's thread: the job's finish, or every member out of it
    uint64_t job_ = 0;                  // number of the job in hand, counted from 1
    bool done_ = true;                  // its finish has returned
    bool ending_ = false;
    int inside_ = 0;                    // members taking parts of the job in hand (or the one before)
    size_t parts_ = 0;
    std::atomic<size_t> next_{0};       // next part to take
    std::atomic<size_t> ended_{0};      // parts that have ended
    std::function<void(size_t)> part_;
    std::function<void()> finish_;
    std::vector<std::jthread> threads_;
};

}  // namespace zol
