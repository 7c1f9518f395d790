// Blocks of observations scored on several threads: a step without output data sets reads its
// observations ahead in blocks, scores each block on THREADS threads and counts them in their
// order. The listing and the log must be the same, byte for byte, whatever the number of
// threads, and the same as those of the observation-by-observation pass that a step with
// OUT= and OUTCROSS= runs.
//
// The data: BY groups of 180000 and 9001 observations (with three variables a pass reads blocks
// of 87381 in turn into three: the first group takes three blocks, so that a block is read
// while the one before the block being scored still waits to be finished; blocks end inside
// and at the end of a group, and never cross one), three classes, FREQ, observations with a
// missing value (in the first group in its second and its third block, which are read while
// the one before is scored and close up their values), in the second group a variable that is
// the sum of two others, so that every held-out pooled inverse of that group is refactored
// (left to the pass in its turn), and a third group of four observations with one pooled
// degree of freedom, whose held-out observations of class a are not scored (note 920 with
// their numbers, also left to the pass).
#include <algorithm>
#include <sstream>

#include "program_fixture.h"

namespace classify_program {
namespace {

constexpr int kFirstGroup = 180000;  // observations of the first group
// Observations of the first group, counted from 0, with a missing value: in its second and its
// third block of 87381.
constexpr int kMissingInFirst[] = {87481, 174769};

class ParallelScores : public ProgramFixture {
protected:
    ParallelScores() {
        write_data("par", groups(kFirstGroup) + "3,a,1,1,2,3\n3,a,1,2,1,5\n3,b,1,7,3,1\n3,c,1,4,8,2\n");
        write_data("parw", groups(40000));  // POOL=NO refuses classes of two
    }

    // The first two groups as CSV text, the first of n1 observations.
    static std::string groups(int n1) {
        std::ostringstream csv;
        csv.precision(17);
        csv << "grp,c,f,x1,x2,x3\n";
        Uniform uniform{12345u};
        const char* classes[] = {"a", "b", "c"};
        for (int g = 1; g <= 2; ++g) {
            const int n = g == 1 ? n1 : 9001;
            for (int i = 0; i < n; ++i) {
                const int k = i % 3;
                const double x1 = k + 2 * uniform(), x2 = 0.5 * k - uniform() + uniform();
                const double x3 = g == 1 ? uniform() * (1 + k) : x1 + x2;
                csv << g << "," << classes[k] << "," << 1 + i % 4 << "," << x1 << "," << x2 << ",";
                const bool missing = g == 2 ? i == 17 : std::ranges::count(kMissingInFirst, i) > 0;
                if (!missing) csv << x3;
                csv << "\n";
            }
        }
        return csv.str();
    }

    struct Run {
        std::vector<std::string> listing;
        std::string notes;  // the log's notes 920, in order
    };

    Run run_with(int threads, const std::string& options, const std::string& data = "par") {
        t_->set("THREADS", std::to_string(threads));
        const size_t first = t_->listing().size();
        const size_t log_start = log().size();
        run("proc taxomap data=" + data + " crossvalidate posterr " + options +
            "; by grp; class c; freq f; var x1-x3; run;");
        Run r;
        r.listing.assign(t_->listing().begin() + static_cast<std::ptrdiff_t>(first), t_->listing().end());
        if (!r.listing.empty() && r.listing[0].starts_with('\f')) r.listing[0].erase(0, 1);  // a later step's page
        std::istringstream lines(log().substr(log_start));
        for (std::string line; std::getline(lines, line);) {
            if (line.find("190-920") != std::string::npos) r.notes += line + "\n";
        }
        return r;
    }
};

TEST_F(ParallelScores, ListingAndNotesDoNotDependOnTheThreadsOrTheBlocks) {
    const Run one = run_with(1, "");
    ASSERT_GT(one.listing.size(), 20u);
    EXPECT_NE(std::find(one.listing.begin(), one.listing.end(), std::string(62, '-') + " grp=1 " + std::string(63, '-')),
              one.listing.end());
    // The two observations of class a in the third group, in the cross-validation pass only.
    EXPECT_EQ(one.notes.find("resubstitution"), std::string::npos) << one.notes;
    EXPECT_NE(one.notes.find("Observation 1 of the cross-validation pass"), std::string::npos) << one.notes;
    EXPECT_NE(one.notes.find("Observation 2 of the cross-validation pass"), std::string::npos) << one.notes;
    for (int threads : {3, 8}) {
        SCOPED_TRACE(threads);
        const Run many = run_with(threads, "");
        EXPECT_EQ(many.listing, one.listing);
        EXPECT_EQ(many.notes, one.notes);
    }
    // A step with output rows scores blocks too; one with OUTD= (densities) scores its
    // resubstitution pass one observation at a time.
    for (const char* outputs : {"out=o outcross=x", "outd=d"}) {
        SCOPED_TRACE(outputs);
        const Run with_outputs = run_with(8, outputs);
        EXPECT_EQ(with_outputs.listing, one.listing);
        EXPECT_EQ(with_outputs.notes, one.notes);
    }
}

TEST_F(ParallelScores, OutputRowsDoNotDependOnTheThreadsOrTheBlocks) {
    // OUT= and OUTCROSS= rows laid out as their block is scored and handed to the host a block
    // at a time (while the next block is scored), each copying its own input observation: the
    // same bytes whatever the number of threads, on a host that takes the rows one at a time,
    // and the same as the rows of the observation-by-observation passes (OUTD= keeps the
    // resubstitution pass to one observation at a time, CROSSLISTERR the cross-validation
    // pass). The missing value, the refactored held-out inverses and the observations not
    // scored are laid out in their turn; CANONICAL adds scores computed from each row's values.
    const auto outputs = [&] { return read_text(dir_ + "/o.csv") + read_text(dir_ + "/x.csv"); };
    run_with(1, "canonical out=o outcross=x");
    const std::string one = outputs();
    ASSERT_GT(one.size(), (kFirstGroup + 9000u) * 40);
    for (int threads : {3, 8}) {
        SCOPED_TRACE(threads);
        run_with(threads, "canonical out=o outcross=x");
        EXPECT_TRUE(outputs() == one);
    }
    run_with(8, "canonical out=o outcross=x outd=d crosslisterr");
    EXPECT_TRUE(outputs() == one);
    t_->replace_slot(203, 75, nullptr);  // a host without the row service
    run_with(3, "canonical out=o outcross=x");
    EXPECT_TRUE(outputs() == one);
    // Rows in the input's order: those with a missing value have no _INTO_, the 18th of the
    // second group among them.
    const Csv out(read_text(dir_ + "/o.csv"));
    ASSERT_EQ(out.rows.size(), kFirstGroup + 9005u);
    for (const int i : kMissingInFirst) {
        EXPECT_EQ(out.cell(i, "_INTO_"), "");
        EXPECT_NE(out.cell(i + 1, "_INTO_"), "");
    }
    EXPECT_EQ(out.cell(kFirstGroup + 17, "_INTO_"), "");
    EXPECT_NE(out.cell(kFirstGroup + 16, "_INTO_"), "");
    EXPECT_EQ(out.cell(kFirstGroup + 17, "grp"), "2");
    EXPECT_EQ(out.cell(kFirstGroup + 17, "f"), "2");
}

TEST_F(ParallelScores, WithinClassListingDoesNotDependOnTheThreadsOrTheBlocks) {
    const Run one = run_with(1, "pool=no", "parw");
    ASSERT_GT(one.listing.size(), 20u);
    EXPECT_EQ(run_with(8, "pool=no", "parw").listing, one.listing);
    EXPECT_EQ(run_with(8, "pool=no out=o outcross=x", "parw").listing, one.listing);
    // Its output rows: the same bytes with one thread, and one observation at a time.
    const auto outputs = [&] { return read_text(dir_ + "/o.csv") + read_text(dir_ + "/x.csv"); };
    const std::string eight = outputs();
    ASSERT_GT(eight.size(), 80000u * 40);
    run_with(1, "pool=no out=o outcross=x", "parw");
    EXPECT_TRUE(outputs() == eight);
    run_with(8, "pool=no out=o outcross=x outd=d crosslisterr", "parw");
    EXPECT_TRUE(outputs() == eight);
}

}  // namespace
}  // namespace classify_program
