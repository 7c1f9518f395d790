// RFC 4180 reader, the quote-aware split into pieces and the writer's quoting; see zol/csv.h.
#include "zol/csv.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zol::csv {

struct Reader::Sink {
    std::vector<Field>& fields;
    std::deque<std::string>& storage;
    size_t used = 0;

    void field(std::string_view text, size_t offset) { fields.push_back({text, offset}); }
    std::string& unescaped() {
        if (used == storage.size()) storage.emplace_back();
        return storage[used++];
    }
};

Reader::Result Reader::next(std::vector<Field>& fields) {
    fields.clear();
    Sink sink{fields, unescaped_};
    const size_t start = pos_;
    const Result r = read_record(input_, pos_, sink, failure_);
    if (r != Result::End) record_offset_ = start;
    return r;
}

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// One stretch of the opening scan. Parities are those of the quotes counted from the
// stretch's start: the stretch's true parity at its start is only known once the stretches
// before it are counted, so both cases are kept.
struct Stretch {
    size_t begin = 0, end = 0;
    bool odd_quotes = false;
    size_t first_lf[2] = {kNone, kNone};  // the first line feed at each parity
    size_t ends[2] = {0, 0};              // record ends (LF, CRLF, lone CR) at each parity
    size_t ends_to_first[2] = {0, 0};     // of them, at or before first_lf
    size_t lfs = 0;                       // line feeds (quoted or not)
    size_t lfs_to_first[2] = {0, 0};      // of them, at or before first_lf
};

void scan_stretch(std::string_view input, Stretch& s) {
    const char* data = input.data();
    int parity = 0;
    auto look_at = [&](size_t i) {
        const char c = data[i];
        if (c == '"') {
            parity ^= 1;
        } else if (c == '\n') {
            ++s.ends[parity];
            ++s.lfs;
            if (s.first_lf[parity] == kNone) {
                s.first_lf[parity] = i;
                s.ends_to_first[parity] = s.ends[parity];
                s.lfs_to_first[parity] = s.lfs;
            }
        } else if (c == '\r' && (i + 1 == input.size() || data[i + 1] != '\n')) {
            ++s.ends[parity];
        }
    };
    size_t i = s.begin;
#if defined(__SSE2__)
    // Sixteen bytes at a time: most hold no quote and no line end.
    const __m128i quote = _mm_set1_epi8('"'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    for (; i + 16 <= s.end; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, cr))));
        for (; mask != 0; mask &= mask - 1) look_at(i + static_cast<size_t>(__builtin_ctz(mask)));
    }
#endif
    for (; i < s.end; ++i) look_at(i);
    s.odd_quotes = parity != 0;
    for (int p = 0; p < 2; ++p) {
        if (s.first_lf[p] == kNone) s.ends_to_first[p] = s.ends[p];
    }
}

}  // namespace

std::vector<Piece> split_records(std::string_view input, size_t begin, int pieces, int threads) {
    const size_t bytes = input.size() - begin;
    const size_t n = static_cast<size_t>(std::max(pieces, 1));
    std::vector<Stretch> stretches(n);
    for (size_t k = 0; k < n; ++k) {
        stretches[k].begin = begin + bytes * k / n;
        stretches[k].end = begin + bytes * (k + 1) / n;
    }
#pragma omp parallel for num_threads(std::max(threads, 1)) schedule(static, 1)
    for (size_t k = 0; k < n; ++k) scan_stretch(input, stretches[k]);

    const std::string_view head = input.substr(0, begin);
    std::vector<Piece> out;
    out.push_back({begin, input.size(), stretches[0].ends[0], 1 + std::count(head.begin(), head.end(), '\n')});
    int64_t lines = out.back().first_line + static_cast<int64_t>(stretches[0].lfs);
    int parity = stretches[0].odd_quotes ? 1 : 0;
    for (size_t k = 1; k < n; ++k) {
        const Stretch& s = stretches[k];
        // Quotes before the stretch leave `parity`; a line feed outside quotes has the same
        // parity counted from the stretch's start.
        if (s.first_lf[parity] == kNone) {
            out.back().records += s.ends[parity];
        } else {
            out.back().records += s.ends_to_first[parity];
            out.back().end = s.first_lf[parity] + 1;
            out.push_back({s.first_lf[parity] + 1, input.size(), s.ends[parity] - s.ends_to_first[parity],
                           lines + static_cast<int64_t>(s.lfs_to_first[parity])});
        }
        lines += static_cast<int64_t>(s.lfs);
        parity ^= s.odd_quotes ? 1 : 0;
    }
    ++out.back().records;  // the last record needs no line end
    return out;
}

Position position_of(std::string_view input, size_t offset, size_t from, int64_t from_line) {
    offset = std::min(offset, input.size());
    const std::string_view before = input.substr(0, offset);
    const int64_t line = from_line + std::count(before.begin() + static_cast<ptrdiff_t>(std::min(from, offset)),
                                                before.end(), '\n');
    const size_t line_start = before.rfind('\n');
    const int64_t column =
        static_cast<int64_t>(offset - (line_start == std::string_view::npos ? 0 : line_start + 1)) + 1;
    return {line, column};
}

Position position_of(std::string_view input, size_t offset) { return position_of(input, offset, 0, 1); }

char* put_field(char* out, std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::copy(value.begin(), value.end(), out);
    }
    *out++ = '"';
    for (const char c : value) {
        if (c == '"') *out++ = '"';
        *out++ = c;
    }
    *out++ = '"';
    return out;
}

void append_field(std::string& line, std::string_view value) {
    const size_t at = line.size();
    line.resize(at + 2 * value.size() + 2);
    line.resize(static_cast<size_t>(put_field(line.data() + at, value) - line.data()));
}

}  // namespace zol::csv
