// RFC 4180 reader, the quote-aware split into pieces and the writer's quoting; see zol/csv.h.
#include "zol/csv.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zol::csv {

// Fields go straight into the caller's vector. unescaped() hands out the deque's strings in order,
// reusing them from the start of each record, so one record's unescaped texts never share storage.
// A deque keeps its elements in place as it grows, which the string_views in the fields rely on.
struct Reader::Sink {
    std::vector<Field>& fields;
    std::deque<std::string>& storage;
    size_t used = 0;

    void field(std::string_view text, size_t offset, bool quoted) { fields.push_back({text, offset, quoted}); }
    std::string& unescaped() {
        if (used == storage.size()) storage.emplace_back();
        return storage[used++];
    }
};

// record_offset_ moves only when a record was read or failed, so after End it still names the last
// record's start.
Reader::Result Reader::next(std::vector<Field>& fields) {
    fields.clear();
    Sink sink{fields, unescaped_};
    const size_t start = pos_;
    const Result r = read_record(input_, pos_, sink, failure_);
    if (r != Result::End) record_offset_ = start;
    return r;
}

// Takes each measured column's maximum over the stretches, so {3,7} and {5,2} give {5,7}. One
// stretch with an empty longest empties the answer.
void longest_values(const std::vector<Stretch>& stretches, std::vector<size_t>& longest) {
    longest.clear();
    for (const Stretch& s : stretches) {
        if (s.longest.empty()) {
            longest.clear();
            return;
        }
        longest.resize(s.longest.size(), 0);
        for (size_t j = 0; j < longest.size(); ++j) longest[j] = std::max(longest[j], s.longest[j]);
    }
}

// Looks only at quotes, LFs and CRs. It counts record ends under both guesses of the quote parity
// at the stretch's start: a quote flips the local parity, and each end is counted at the parity in
// force.
void scan_stretch(std::string_view window, Stretch& s) {
    const char* data = window.data();
    const size_t n = s.end - s.begin;
    int parity = 0;
    // The values measured: the fields of a record from `start` up to the last column asked
    // for. A quote anywhere, or a record cut off by the window, leaves them unknown.
    const std::vector<size_t> none;
    const std::vector<size_t>& measure = s.measure != nullptr ? *s.measure : none;
    std::vector<size_t> longest(measure.size(), 0);
    bool measuring = !measure.empty();
    // Walks fields by kSpecial bytes and records the width of each column asked for, so measure
    // {0,2} on "ab,c,def\n" gives 2 and 3. A quote, or the window's end when the window does not
    // run to the input's end, stops measuring.
    auto measure_record = [&](size_t start) {
        size_t k = start;
        for (size_t column = 0, next = 0;; ++column, ++k) {
            const size_t field = k;
            while (k < window.size() && !detail::kSpecial[static_cast<unsigned char>(data[k])]) ++k;
            if (k == window.size() ? !s.window_to_end : data[k] == '"') {
                measuring = false;
                return;
            }
            if (column == measure[next]) {
                longest[next] = std::max(longest[next], k - field);
                if (++next == measure.size()) return;
            }
            if (k == window.size() || data[k] != ',') return;  // a record short of the columns: the fill tells
        }
    };
    // Only a stretch that starts at a record measures its first bytes; otherwise they belong to a
    // record begun in the stretch before.
    if (measuring && s.starts_record) measure_record(0);
    // A lone CR ends a record but is not counted as a line feed, and never becomes first_lf; in a
    // CRLF only the LF counts. The peek at i + 1 may read past s.end, within the window.
    auto look_at = [&](size_t i) {
        const char c = data[i];
        const size_t at = s.begin + i;
        if (c == '"') {
            parity ^= 1;
            measuring = false;
        } else if (c == '\n') {
            ++s.ends[parity];
            ++s.lfs;
            if (s.first_lf[parity] == kNoLineFeed) {
                s.first_lf[parity] = at;
                s.ends_to_first[parity] = s.ends[parity];
                s.lfs_to_first[parity] = s.lfs;
            }
            if (measuring) measure_record(i + 1);
        } else if (c == '\r' && (i + 1 == window.size() || data[i + 1] != '\n')) {
            ++s.ends[parity];
            if (measuring) measure_record(i + 1);
        }
    };
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: most hold no quote and no line end.
    const __m128i quote = _mm_set1_epi8('"'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    // One mask bit per byte that is a quote, LF or CR. The bits are visited lowest first, clearing
    // each with mask & (mask - 1), so look_at sees the bytes in the same order as the byte loop.
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, cr))));
        for (; mask != 0; mask &= mask - 1) look_at(i + static_cast<size_t>(__builtin_ctz(mask)));
    }
#endif
    // The bytes left after the 16-byte blocks, or every byte without SSE2.
    for (; i < n; ++i) look_at(i);
    s.odd_quotes = parity != 0;
    for (int p = 0; p < 2; ++p) {
        // With no LF at a parity, every end at that parity comes before any cut, so join_stretches
        // can add ends_to_first whole.
        if (s.first_lf[p] == kNoLineFeed) s.ends_to_first[p] = s.ends[p];
    }
    // longest is kept only when no quote or cut-off record stopped measuring.
    if (measuring) s.longest = std::move(longest);
}

// Carries the true quote parity from stretch to stretch: a byte lies outside quotes where its
// local parity equals the parity it entered with. Example: a stretch entered at parity 1 starts
// inside a quoted field, and first_lf[1] is its first LF outside quotes. The piece before ends
// right after that LF.
std::vector<Piece> join_stretches(const std::vector<Stretch>& stretches, int64_t first_line, size_t input_size) {
    std::vector<Piece> out;
    out.push_back({stretches[0].begin, input_size, stretches[0].ends[0], first_line});
    // Cut lines count every LF before them, quoted or not, since a quoted line break still starts
    // a new line.
    int64_t lines = first_line + static_cast<int64_t>(stretches[0].lfs);
    int parity = stretches[0].odd_quotes ? 1 : 0;
    for (size_t k = 1; k < stretches.size(); ++k) {
        const Stretch& s = stretches[k];
        // Quotes before the stretch leave `parity`; a line feed outside quotes has the same
        // parity counted from the stretch's start.
        if (s.first_lf[parity] == kNoLineFeed) {
            out.back().records += s.ends[parity];
        } else {
            out.back().records += s.ends_to_first[parity];
            out.back().end = s.first_lf[parity] + 1;
            out.push_back({s.first_lf[parity] + 1, input_size, s.ends[parity] - s.ends_to_first[parity],
                           lines + static_cast<int64_t>(s.lfs_to_first[parity])});
        }
        lines += static_cast<int64_t>(s.lfs);
        parity ^= s.odd_quotes ? 1 : 0;
    }
    ++out.back().records;  // the last record needs no line end
    return out;
}

// Stretches are near-equal byte slices, so 10 bytes in 3 pieces start at begin + 0, 3 and 6. Each
// window runs to the input's end so that measuring can read past a stretch. A pieces value below 1
// gives one piece.
std::vector<Piece> split_records(std::string_view input, size_t begin, int pieces, int threads,
                                 const std::vector<size_t>* measure, std::vector<size_t>* longest) {
    const size_t bytes = input.size() - begin;
    const size_t n = static_cast<size_t>(std::max(pieces, 1));
    std::vector<Stretch> stretches(n);
    for (size_t k = 0; k < n; ++k) {
        Stretch& s = stretches[k];
        s.begin = begin + bytes * k / n;
        s.end = begin + bytes * (k + 1) / n;
        s.measure = measure;
        s.starts_record = k == 0;
        s.window_to_end = true;
    }
#pragma omp parallel for num_threads(std::max(threads, 1)) schedule(static, 1)
    for (size_t k = 0; k < n; ++k) scan_stretch(input.substr(stretches[k].begin), stretches[k]);
    if (measure != nullptr) longest_values(stretches, *longest);

    const std::string_view head = input.substr(0, begin);
    // The first line counts every LF before begin.
    return join_stretches(stretches, 1 + std::count(head.begin(), head.end(), '\n'), input.size());
}

// Lines are counted only from `from` (clamped to offset) and added to from_line. The column counts
// bytes from the last LF before offset, so a line's first byte is column 1. An offset past the
// input is clamped to its end.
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

// Counts bytes outside quotes on the first line only; a line break inside quotes does not end that
// line. Any comma outside quotes means there is no foreign separator.
char foreign_separator(std::string_view input) {
    bool quoted = false;
    std::array<size_t, 256> outside{};  // bytes outside quotes
    for (const char c : input) {
        if (!quoted && (c == '\n' || c == '\r')) break;
        if (c == '"') quoted = !quoted;
        if (!quoted) ++outside[static_cast<unsigned char>(c)];
    }
    if (outside[','] != 0) return 0;
    for (const char c : {';', '\t', ' '})
        if (outside[static_cast<unsigned char>(c)] != 0) return c;
    return 0;
}

// The worst case, every byte a quote, writes 2n + 2 bytes; a"b becomes "a""b".
char* put_quoted_field(char* out, std::string_view value) {
    *out++ = '"';
    for (const char c : value) {
        if (c == '"') *out++ = '"';
        *out++ = c;
    }
    *out++ = '"';
    return out;
}

// Grows the line by the worst case so that put_field writes in place, then shrinks it to the bytes
// written; the line's earlier text stays.
void append_field(std::string& line, std::string_view value) {
    const size_t at = line.size();
    line.resize(at + 2 * value.size() + 2);
    line.resize(static_cast<size_t>(put_field(line.data() + at, value) - line.data()));
}

}  // namespace zol::csv
