// The writer team: over many jobs of any number of parts, every part runs once, the finish
// runs once after all of them and before wait() returns, whatever the number of members
// (none: all runs in wait()); a team outlives its jobs without new threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "zol/writer_team.h"

namespace zol {
namespace {

TEST(WriterTeam, EveryPartOnceThenTheFinishOnEveryJob) {
    for (const int members : {0, 1, 3, 7}) {
        WriterTeam team(members);
        EXPECT_EQ(team.members(), members);
        team.wait();  // no job in hand
        for (size_t job = 0; job < 300; ++job) {
            const size_t parts = job % 17;  // 0 to 16 parts
            std::vector<std::atomic<int>> runs(parts);
            std::atomic<int> finishes{0}, parts_seen_by_finish{-1};
            team.start(
                parts, [&](size_t i) { runs[i].fetch_add(1); },
                [&] {
                    int ended = 0;
                    for (const auto& r : runs) ended += r.load();
                    parts_seen_by_finish = ended;
                    finishes.fetch_add(1);
                });
            team.wait();
            ASSERT_EQ(finishes.load(), 1) << members << " members, job " << job;
            ASSERT_EQ(parts_seen_by_finish.load(), static_cast<int>(parts)) << members << " members, job " << job;
            for (size_t i = 0; i < parts; ++i) ASSERT_EQ(runs[i].load(), 1) << "part " << i << " of job " << job;
        }
    }
}

// A job with no finish (a writer's one write) runs its parts once, on a member or in wait().
TEST(WriterTeam, AJobWithoutAFinishRunsEveryPartOnce) {
    for (const int members : {0, 1, 3}) {
        WriterTeam team(members);
        for (size_t job = 0; job < 100; ++job) {
            const size_t parts = job % 5 + 1;
            std::vector<std::atomic<int>> runs(parts);
            team.start(parts, [&](size_t i) { runs[i].fetch_add(1); }, {});
            team.wait();
            for (size_t i = 0; i < parts; ++i) ASSERT_EQ(runs[i].load(), 1) << "part " << i << " of job " << job;
        }
    }
}

// A job left in hand is finished before the team ends.
TEST(WriterTeam, EndingWaitsForTheJobInHand) {
    std::atomic<int> finishes{0};
    {
        WriterTeam team(2);
        team.start(8, [](size_t) {}, [&] { finishes.fetch_add(1); });
    }
    EXPECT_EQ(finishes.load(), 1);
}

// idle() tells, without taking a part, whether the job handed over last has ended: a flusher is
// handed a new flush only when the one before is done.
TEST(WriterTeam, IdleOnlyOnceTheJobHasEnded) {
    WriterTeam team(1);
    ASSERT_EQ(team.members(), 1);
    EXPECT_TRUE(team.idle()) << "no job yet";
    std::atomic<bool> release{false}, running{false};
    team.start(
        1,
        [&](size_t) {
            running = true;
            while (!release) std::this_thread::yield();
        },
        {});
    while (!running) std::this_thread::yield();
    EXPECT_FALSE(team.idle()) << "the part is running on the member";
    release = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!team.idle() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(team.idle()) << "the part has returned";
    team.wait();
}

}  // namespace
}  // namespace zol
