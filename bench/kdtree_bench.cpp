// The kd-tree against two peers on the same points in one run: create + build + a K = 5 search
// of every record, n = 100,000 points in 5 dimensions and n = 1,000,000 in 3, uniform on the
// unit cube. Peers: nanoflann (leaf size 10, dimension at run time) and scipy's cKDTree (its
// own script, bench/kdtree_bench_scipy.py, timed by the interpreter on the same points).
// Ours runs with its default bucket (10 d) and with bucket 10, its neighbour nodes from a host
// pool (what a caller gets without reusing nodes) and given back to the request's spare nodes
// for reuse (what the procedure does), over a copy of the points that is put in tree order after
// the build (the procedure's store). The out-of-core build (buffer of an eighth of the records, two spill files) is timed
// against the in-memory build of the same records. The contenders run in turn, round after
// round, and each keeps its best of five rounds, in CPU seconds of the thread (steadier than
// the wall clock on a shared machine; the out-of-core build's include its system calls, not
// its waits). Every search result is checked against nanoflann's five distances.
//
// Run through bench/kdtree_bench.sh, which installs the peers and builds this program:
//     build-bench/bench_kdtree_bench SOURCE_DIR [N D]     (N D: that size only)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <nanoflann.hpp>

#include "classify/kd_search.h"
#include "classify/kdtree.h"
#include "host/bridges.h"
#include "zol/host.h"
#include "zol/ufiles.h"

extern "C" const ImageInformation* vov_main(HostContext* context, uint32_t module_handle);

namespace {

constexpr int kK = 5;
constexpr int kRounds = 5;

struct Points {
    int n, d;
    std::vector<double> x;  // n rows of d
    const double* row(size_t i) const { return x.data() + i * d; }
};

Points uniform_points(int n, int d, uint64_t seed) {
    Points p{n, d, std::vector<double>(static_cast<size_t>(n) * d)};
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (double& v : p.x) v = u(rng);
    return p;
}

// CPU seconds of this thread: on a shared, loaded machine far steadier than the wall clock.
double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Times every contender in turn, round after round, and keeps each one's best: the load of the
// machine then falls on all of them alike.
std::vector<double> interleaved(const std::vector<std::function<double()>>& contenders, int rounds) {
    std::vector<double> best(contenders.size(), 1e300);
    for (int r = 0; r < rounds; ++r)
        for (size_t c = 0; c < contenders.size(); ++c) best[c] = std::min(best[c], contenders[c]());
    return best;
}

// A contender timed here.
std::function<double()> timed(std::function<void()> work) {
    return [work] {
        const double start = thread_seconds();
        work();
        return thread_seconds() - start;
    };
}

// ---- nanoflann ----

struct Adaptor {
    const Points& p;
    size_t kdtree_get_point_count() const { return static_cast<size_t>(p.n); }
    double kdtree_get_pt(size_t i, size_t j) const { return p.row(i)[j]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const {
        return false;
    }
};
using NanoTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Adaptor>, Adaptor, -1, uint32_t>;

// The five squared distances of every record's search, row by row.
std::vector<double> nanoflann_run(const Points& p) {
    Adaptor adaptor{p};
    NanoTree tree(p.d, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    std::vector<double> distances(static_cast<size_t>(p.n) * kK);
    uint32_t index[kK];
    for (int i = 0; i < p.n; ++i) tree.knnSearch(p.row(i), kK, index, &distances[static_cast<size_t>(i) * kK]);
    return distances;
}

// ---- ours ----

struct Ours {
    const Points& p;
    int32_t bucket;
    HostPool* allocator;
    bool spare;                     // popped nodes go back to the request for reuse
    std::vector<double> distances;  // the K-th distance of every record's search
    size_t found = 0;               // neighbours found in all

    // Create, build, search every record; false when something failed. With `store` (the
    // records back to back), the records are put in tree order after the build, as the
    // procedure does with its store.
    bool run(KdStream stream, std::vector<double*> pointers, double* store = nullptr) {
        KdTree* tree = kdtree_create(&stream, p.d, bucket);
        if (tree == nullptr || kdtree_build(tree, pointers.data()) != 1) return false;
        std::vector<double> room(static_cast<size_t>(p.d));
        if (store != nullptr) kdtree_pack_records(tree, pointers.data(), store, room.data());
        distances.assign(static_cast<size_t>(p.n), 0.0);
        found = 0;
        KdSearchRequest request{};
        request.allocator = allocator;
        request.weight_column = -1;
        request.wanted_weight = kK;
        std::vector<double> query(p.d);
        for (int i = 0; i < p.n; ++i) {
            std::memcpy(query.data(), p.row(i), sizeof(double) * p.d);
            request.query = query.data();
            if (kdtree_search(tree, pointers.data(), &request) < 0) return false;
            distances[i] = request.heap->key;
            while (request.heap != nullptr) {
                KdHeapNode* node;
                kdtree_maxheap_pop(&request.heap, &node);
                if (spare) {
                    kdtree_spare_node(&request, node);
                } else {
                    allocator->ops->xfree(allocator, node, static_cast<int32_t>(kd_neighbour_bytes(0)),
                                          static_cast<int32_t>(kXmBlockZeroed));
                }
                ++found;
            }
        }
        kdtree_free(tree, nullptr);
        return true;
    }

    // The procedure's road: its own store of the records, packed in tree order.
    bool in_memory(const Points& points) {
        KdStream stream{};
        stream.record_length = 8 * points.d;
        stream.count = points.n;
        std::vector<double> store(points.x);
        std::vector<double*> pointers(points.n);
        for (int i = 0; i < points.n; ++i) pointers[i] = store.data() + static_cast<size_t>(i) * points.d;
        return run(stream, pointers, store.data());
    }
};

// A file-backed stream over the points with a buffer of `capacity` records.
KdStream file_stream(const Points& p, int32_t capacity) {
    KdStream stream{};
    unsigned char parameters[196] = {};
    if (host_ufile_open(&stream.file, parameters) != 0 ||
        host_ufile_write(stream.file, p.x.data(), static_cast<int32_t>(p.x.size() * sizeof(double))) != 0) {
        std::fprintf(stderr, "cannot write the points to a utility file\n");
        std::exit(1);
    }
    stream.record_length = 8 * p.d;
    stream.count = p.n;
    stream.capacity = capacity;
    return stream;
}

// Create and build only, in memory (capacity 0) or out of core.
void build_only(const Points& p, int32_t capacity) {
    KdStream stream = capacity > 0 ? file_stream(p, capacity) : KdStream{nullptr, 0, 8 * p.d, 0, p.n, 0, nullptr, 0};
    std::vector<double*> pointers(capacity > 0 ? capacity : p.n);
    for (int i = 0; capacity == 0 && i < p.n; ++i) pointers[i] = const_cast<double*>(p.row(i));
    KdTree* tree = kdtree_create(&stream, p.d, 0);
    if (tree == nullptr || kdtree_build(tree, pointers.data()) != 1) {
        std::fprintf(stderr, "the build failed\n");
        std::exit(1);
    }
    kdtree_free(tree, &stream);
    if (stream.file != nullptr) host_ufile_close(stream.file, 0);
}

// scipy's run on the points in `path`: the seconds its script measured, -1 when it did not run.
double scipy_run(const std::string& source_dir, const std::string& path, const Points& p) {
    const std::string command = "/usr/bin/python3 " + source_dir + "/bench/kdtree_bench_scipy.py " + path + " " +
                                std::to_string(p.n) + " " + std::to_string(p.d) + " " + std::to_string(kK);
    std::FILE* out = popen(command.c_str(), "r");
    double t = -1;
    if (out == nullptr || std::fscanf(out, "%lf", &t) != 1) t = -1;
    if (out != nullptr) pclose(out);
    return t;
}

// The points for the scipy script, in a temporary file of this run's own (so that runs at the
// same time do not overwrite each other's points): its path. The caller removes the file.
std::string write_points(const Points& p) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zol-kdtree-bench-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::FILE* f = fdopen(fd, "wb");
    bool written = f != nullptr && std::fwrite(p.x.data(), sizeof(double), p.x.size(), f) == p.x.size();
    if (f != nullptr) {
        written = std::fclose(f) == 0 && written;
    } else {
        close(fd);
    }
    if (!written) {
        std::fprintf(stderr, "cannot write the points to %s\n", path.c_str());
        std::remove(path.c_str());
        std::exit(1);
    }
    return path;
}

void report(const std::string& source_dir, int n, int d) {
    const Points p = uniform_points(n, d, 20240516 + d);
    const std::string path = write_points(p);
    std::vector<double> reference;
    HostPool* pool = host_pool_create(0, 1024, 0);
    struct Variant {
        const char* name;
        Ours ours;
        bool ok = true;
    };
    std::vector<Variant> variants = {{"bucket 10d, spare nodes", {p, 0, pool, true, {}, 0}},
                                     {"bucket 10d, host pool  ", {p, 0, pool, false, {}, 0}},
                                     {"bucket 10,  spare nodes", {p, 10, pool, true, {}, 0}},
                                     {"bucket 10,  host pool  ", {p, 10, pool, false, {}, 0}}};
    std::vector<std::function<double()>> contenders = {timed([&] { reference = nanoflann_run(p); })};
    for (Variant& v : variants) contenders.push_back(timed([&v, &p] { v.ok = v.ours.in_memory(p) && v.ok; }));
    contenders.push_back([&] { return scipy_run(source_dir, path, p); });
    const std::vector<double> t = interleaved(contenders, kRounds);
    std::remove(path.c_str());
    const double nano = t[0];
    const double scipy = t.back();
    std::printf("n = %d, d = %d, K = %d: create + build + search of every record (CPU seconds, best of %d rounds)\n", n, d, kK,
                kRounds);
    std::printf("  nanoflann (leaf 10)              %8.3f s\n", nano);
    if (scipy > 0) std::printf("  scipy cKDTree                    %8.3f s\n", scipy);
    for (size_t i = 0; i < variants.size(); ++i) {
        const Ours& ours = variants[i].ours;
        size_t wrong = 0;
        for (int r = 0; r < n; ++r) {
            const double expect = reference[static_cast<size_t>(r) * kK + kK - 1];
            if (std::fabs(ours.distances[r] - expect) > 1e-12 * expect) ++wrong;
        }
        const bool same = variants[i].ok && wrong == 0 && ours.found == static_cast<size_t>(n) * kK;
        std::printf("  ours (%s)  %8.3f s   ours / nanoflann %5.2f", variants[i].name, t[i + 1], t[i + 1] / nano);
        if (scipy > 0) std::printf("   ours / scipy %5.2f", t[i + 1] / scipy);
        std::printf("%s\n", same ? "" : "   RESULTS DIFFER");
    }
    host_pool_delete(pool);
    const std::vector<double> build =
        interleaved({timed([&] { build_only(p, 0); }), timed([&] { build_only(p, n / 8); })}, kRounds);
    std::printf("  build in memory %.3f s, out of core (buffer n/8) %.3f s: out of core / in memory %.1f\n\n",
                build[0], build[1], build[1] / build[0]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SOURCE_DIR [N D]\n", argv[0]);
        return 2;
    }
    const std::string source_dir = argv[1];
    zol::HostOptions options;
    options.messages_dir = source_dir + "/messages";
    options.listing_file = nullptr;
    zol::Host host(options);
    vov_main(host.context(), 0x7a6f6c01);
    const zol::StepResult r = host.run_in_step(nullptr, [&] {
        if (argc >= 4) {
            report(source_dir, std::atoi(argv[2]), std::atoi(argv[3]));
            return;
        }
        report(source_dir, 100000, 5);
        report(source_dir, 1000000, 3);
    });
    return r.stopped ? 1 : 0;
}
