// Observations read a block at a time (host_bind_fetch_block) by the raw-data passes and the
// classification passes, and their output rows written a block at a time (host_write_rows):
// the listing, the log and the output data sets are the same, byte for byte, as when the host
// offers neither service and every observation is read, fetched and written on its own,
// whatever the number of threads.
//
// The data: BY groups of 4099 (a raw-data block and three more), 4096 (exactly one), 2 and 9
// observations, with FREQ and WEIGHT (and TESTFREQ when the data are read as test data too);
// inside the blocks observations dropped for a missing analysis value, a missing class value,
// a weight of zero and a frequency below one, and a class value met only on a dropped
// observation.
#include <cstdio>
#include <sstream>

#include "program_fixture.h"

namespace classify_program {
namespace {

class BlockReads : public ProgramFixture {
protected:
    BlockReads()
        : blocks_service_(t_->host().tables().get(203, 74)), rows_service_(t_->host().tables().get(203, 75)) {
        write_data("blk", data());
    }

    static std::string data() {
        std::ostringstream csv;
        csv.precision(17);
        csv << "grp,c,f,w,x1,x2\n";
        Uniform uniform{2024u};
        const char* classes[] = {"a", "b", "c"};
        const int sizes[] = {4099, 4096, 2, 9};
        for (int g = 0; g < 4; ++g) {
            for (int i = 0; i < sizes[g]; ++i) {
                const int k = (i * 7 + g) % 3;
                const char* c = classes[k];
                if (i == 4095) c = "z";   // only on a dropped observation (missing x2 below)
                if (i == 300) c = "";      // a missing class value
                const double f = i == 17 ? 0.5 : 1 + i % 3;   // below one: dropped
                const double w = i == 4097 ? 0 : 0.5 + uniform();  // zero: dropped
                csv << g + 1 << "," << c << "," << f << "," << w << "," << k + 2 * uniform() << ",";
                if (i != 4095 && i != 5) csv << 0.5 * k - uniform() + uniform();  // missing values
                csv << "\n";
            }
        }
        return csv.str();
    }

    struct Result {
        std::vector<std::string> listing;
        std::string log;
        std::string outputs;
    };

    Result run_with(int threads, const std::string& options) {
        t_->set("THREADS", std::to_string(threads));
        const size_t first = t_->listing().size();
        const size_t log_start = log().size();
        const bool test = options.find("testdata=") != std::string::npos;
        for (const std::string member : {"o", "x", "t"}) {  // each run writes its outputs anew, and logs them so
            if (options.find("=" + member) == std::string::npos) continue;
            std::remove((dir_ + "/" + member + ".csv").c_str());
            std::remove((dir_ + "/" + member + ".csv-metadata.json").c_str());
        }
        run("proc taxomap data=blk crossvalidate posterr " + options +
            "; by grp; class c; freq f; weight w; var x1 x2; " + (test ? "testfreq f; " : "") + "run;");
        Result r;
        r.listing.assign(t_->listing().begin() + static_cast<std::ptrdiff_t>(first), t_->listing().end());
        if (!r.listing.empty() && r.listing[0].starts_with('\f')) r.listing[0].erase(0, 1);  // a later step's page
        r.log = log().substr(log_start);
        if (options.find("out=") != std::string::npos)
            r.outputs = read_text(dir_ + "/o.csv") + read_text(dir_ + "/x.csv");
        if (test) r.outputs += read_text(dir_ + "/t.csv");
        return r;
    }

    void* blocks_service_;
    void* rows_service_;
};

TEST_F(BlockReads, ResultsAreThoseOfReadingOneObservationAtATime) {
    for (const char* options :
         {"", "out=o outcross=x", "pool=no out=o outcross=x", "canonical out=o outcross=x", "testdata=blk testout=t"}) {
        SCOPED_TRACE(options);
        const Result blocks = run_with(1, options);
        ASSERT_GT(blocks.listing.size(), 20u);
        EXPECT_NE(blocks.log.find("190-331"), std::string::npos) << "the class met only when dropped";
        if (*options != '\0') {
            EXPECT_GT(blocks.outputs.size(), 8000u * 20);
        }
        for (int threads : {3, 8}) {
            SCOPED_TRACE(threads);
            const Result many = run_with(threads, options);
            EXPECT_EQ(many.listing, blocks.listing);
            EXPECT_EQ(many.log, blocks.log);
            EXPECT_TRUE(many.outputs == blocks.outputs);
        }
        t_->replace_slot(203, 75, nullptr);  // a host that takes output rows one at a time
        const Result rows = run_with(3, options);
        EXPECT_EQ(rows.listing, blocks.listing);
        EXPECT_TRUE(rows.outputs == blocks.outputs);
        t_->replace_slot(203, 74, nullptr);  // and without the block service
        const Result single = run_with(3, options);
        EXPECT_EQ(single.listing, blocks.listing);
        EXPECT_EQ(single.log, blocks.log);
        EXPECT_TRUE(single.outputs == blocks.outputs);
        t_->host().tables().set(203, 74, blocks_service_);
        t_->host().tables().set(203, 75, rows_service_);
    }
}

}  // namespace
}  // namespace classify_program
