// The kd-tree against scipy's cKDTree (tests/reference/kdtree_reference.py): the K smallest
// distances of every query for K up to 20, and the tie-inclusive neighbour sets at the K-th
// distance for K = 1, 5 and 20, from trees built in memory (bucket 1 and the default) and out
// of core.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/classify/kdtree_fixture.h"

namespace {

using namespace kdtest;

// The source directory macro is pasted as a string literal, so each reference file is this
// directory, the case name and a suffix such as "_points.csv".
const std::string kReference = ZOL_SOURCE_DIR "/tests/reference/kdtree/";

// The first line is always consumed as a header; with header_scale set, the number after its first
// comma becomes *scale (a header "x,1000" gives 1000). Every later line becomes one row of doubles
// split at commas.
std::vector<std::vector<double>> read_rows(const std::string& file, bool header_scale, double* scale) {
    std::ifstream in(file);
    EXPECT_TRUE(in.good()) << file;
    std::vector<std::vector<double>> rows;
    std::string line;
    std::getline(in, line);
    if (header_scale) *scale = std::stod(line.substr(line.find(',') + 1));
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::stringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) row.push_back(std::stod(cell));
        rows.push_back(row);
    }
    return rows;
}

struct Case {
    Records records;
    std::vector<std::vector<double>> queries;
    std::vector<std::vector<double>> knn;   // query, then the 20 smallest distances
    std::vector<std::vector<double>> ball;  // query, K, radius, count, indices...
};

// Points and queries are each divided by the scale in their own file's header, so the same
// variable is read twice; the knn and ball files are taken unscaled.
Case load(const std::string& name) {
    Case c;
    double scale = 1;
    auto points = read_rows(kReference + name + "_points.csv", true, &scale);
    // random_records only lays out n records of d + 2 doubles, with weight 1 and the index as
    // payload; its random coordinates are overwritten just below.
    c.records = random_records(static_cast<int32_t>(points.size()), static_cast<int32_t>(points.at(0).size()), 1);
    for (int32_t i = 0; i < c.records.n; ++i)
        for (int32_t j = 0; j < c.records.d; ++j) c.records.record(i)[j] = points[i][j] / scale;
    for (auto& q : read_rows(kReference + name + "_queries.csv", true, &scale)) {
        for (double& x : q) x /= scale;
        c.queries.push_back(q);
    }
    c.knn = read_rows(kReference + name + "_knn.csv", false, nullptr);
    c.ball = read_rows(kReference + name + "_ball.csv", false, nullptr);
    return c;
}

// A K search may return more than K neighbours when records tie at the K-th distance, so only the
// K smallest distances are compared with the reference row.
void compare(KdTree* tree, double** pointers, Case& c, HostPool* pool, const std::string& what) {
    zol::test::FirstFailures failures(what);
    const Records& r = c.records;
    for (const auto& row : c.knn) {
        const auto qi = static_cast<size_t>(row[0]);
        for (int K = 1; K <= 20; ++K) {
            Found f = search(tree, pointers, r, c.queries[qi], K, 0, pool);
            std::vector<double> distances;
            for (const Neighbour& n : f.neighbours) distances.push_back(std::sqrt(n.key));
            std::sort(distances.begin(), distances.end());
            EXPECT_GE(distances.size(), static_cast<size_t>(K)) << what << " query " << qi << " K " << K;
            // The 1e-300 floor keeps the tolerance above zero when the reference distance is 0, as
            // for a query that is itself a record.
            for (size_t k = 0; k < distances.size() && k < static_cast<size_t>(K); ++k)
                EXPECT_NEAR(distances[k], row[1 + k], 1e-12 * std::max(row[1 + k], 1e-300))
                    << what << " query " << qi << " K " << K << " rank " << k + 1;
        }
    }
    for (const auto& row : c.ball) {
        const auto qi = static_cast<size_t>(row[0]);
        const double K = row[1];
        const double radius = row[2];
        // Column 3 holds the count and the indices start at column 4; indices() comes back
        // ascending, so the file's list must be ascending to compare equal.
        std::vector<int32_t> inside(row.begin() + 4, row.end());
        ASSERT_EQ(inside.size(), static_cast<size_t>(row[3]));
        const std::string at = what + " query " + std::to_string(qi) + " K " + std::to_string(static_cast<int>(K));
        EXPECT_EQ(search(tree, pointers, r, c.queries[qi], K, 0, pool).indices(), inside) << at << ": nearest";
        // The same set must come from the K search with no radius and from the radius search with
        // K 0.
        EXPECT_EQ(search(tree, pointers, r, c.queries[qi], 0, radius, pool).indices(), inside) << at << ": radius";
    }
}

class KdTreeReference : public ::testing::TestWithParam<const char*> {};

TEST_P(KdTreeReference, MatchesTheReferenceNeighbours) {
    Case c = load(GetParam());
    ASSERT_FALSE(c.knn.empty());
    ASSERT_EQ(c.knn.size(), c.queries.size());
    zol::test::TestHost t;
    t.load_module();
    const zol::StepResult result = t.run([&] {
        HostPool* pool = host_pool_create(0, 1024, 0);
        // Bucket 1 gives one record per leaf; bucket 0 leaves the bucket to kdtree_create.
        for (int32_t bucket : {1, 0}) {
            MemoryTree m(c.records, bucket);
            ASSERT_EQ(m.built, 1);
            compare(m.tree, m.pointers.data(), c, pool, std::string(GetParam()) + " bucket " + std::to_string(bucket));
        }
        // Out of core: the store's records in a utility file, a buffer of a seventh of them.
        KdStream stream{};
        unsigned char parameters[196] = {};
        ASSERT_EQ(host_ufile_open(&stream.file, parameters), 0);
        ASSERT_EQ(host_ufile_write(stream.file, c.records.values.data(), c.records.n * c.records.length()), 0);
        stream.record_length = c.records.length();
        stream.count = c.records.n;
        // The pointer array holds only capacity entries, not n + 1 as in MemoryTree; for 1000
        // records that is 142.
        stream.capacity = c.records.n / 7;
        KdTree* tree = kdtree_create(&stream, c.records.d, 0);
        ASSERT_NE(tree, nullptr);
        std::vector<double*> pointers(stream.capacity);
        ASSERT_EQ(kdtree_build(tree, pointers.data()), 1);
        compare(tree, pointers.data(), c, pool, std::string(GetParam()) + " out of core");
    });
    // A step stopped by the host fails the test and prints its log.
    EXPECT_FALSE(result.stopped) << t.log_text();
}

// Each name is the prefix of the four CSV files that load reads.
INSTANTIATE_TEST_SUITE_P(Cases, KdTreeReference,
                         ::testing::Values("random_n1000_d3", "random_n5000_d5", "random_n300_d10", "lattice_n2000_d2"));

}  // namespace
