// Message catalogues, the log formatter and the message and log services.
#include "zol/messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "zol/escape.h"

namespace zol {

namespace {

// The services below are plain functions with no object of their own, so they reach the message
// catalogues through the host that is active when they are called.
Messages& messages() { return Host::active().messages(); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One conversion of C's printf with its flags, width, precision and length, applied to the
// next argument. The directive holds no '*' (they were taken from the arguments already).
void append_conversion(std::string& out, const std::string& directive, const std::string& length, char conversion,
                       va_list* args) {
    // Output longer than the buffer is cut: snprintf returns the length it would have written (600
    // for a width of 600), and the append below takes at most 511 bytes.
    char buffer[512];
    // The length modifier stays in the format for the integer and long-double cases; for c, p and
    // s it is dropped, so "%lc" and "%ls" are formatted as "%c" and "%s".
    std::string format = directive + length + conversion;
    int n = 0;
    switch (conversion) {
    // The argument type follows the length: l reads long, ll or j long long, z or t ptrdiff_t, and
    // anything else, h and hh included, reads the promoted int, which snprintf then narrows by the
    // h left in the format.
    case 'd': case 'i':
        if (length == "l") n = std::snprintf(buffer, sizeof buffer, format.c_str(), va_arg(*args, long));
        else if (length == "ll" || length == "j") n = std::snprintf(buffer, sizeof buffer, format.c_str(), va_arg(*args, long long));
        else if (length == "z" || length == "t") n = std::snprintf(buffer, sizeof buffer, format.c_str(), va_arg(*args, ptrdiff_t));
        else n = std::snprintf(buffer, sizeof buffer, format.c_str(), va_arg(*args, int));
        break;
    // The unsigned counterparts of the signed case, with z and t read as size_t.
    case 'u': case 'x': case 'X': case 'o':
        if (length == "l") n = std::snprintf(buffer, sizeof buffer, format.c_str(), va_arg(*args, unsigned long));
        else if (length == "ll" || length == "j") n = std::snprintf(buffer, sizeof buffer, format.c_str(), va_arg(*args, unsigned long long));
        else if (length == "z" || length == "t") n = std::snprintf(buffer, sizeof buffer, format.c_str(), va_arg(*args, size_t));
        else n = std::snprintf(buffer, sizeof buffer, format.c_str(), va_arg(*args, unsigned));
        break;
    case 'c':
        n = std::snprintf(buffer, sizeof buffer, (directive + 'c').c_str(), va_arg(*args, int));
        break;
    case 'p':
        n = std::snprintf(buffer, sizeof buffer, (directive + 'p').c_str(), va_arg(*args, void*));
        break;
    // A null text is printed as "(null)" and never handed to snprintf.
    case 's': {
        const char* text = va_arg(*args, const char*);
        n = std::snprintf(buffer, sizeof buffer, (directive + 's').c_str(), text ? text : "(null)");
        break;
    }
    // Only e E f F g G reach here from format_host_text. L reads long double; any other length is
    // dropped, so "%lf" is formatted as "%f", and a float argument has already been promoted to
    // double.
    default:  // e E f F g G
        if (length == "L") n = std::snprintf(buffer, sizeof buffer, format.c_str(), va_arg(*args, long double));
        else n = std::snprintf(buffer, sizeof buffer, (directive + conversion).c_str(), va_arg(*args, double));
        break;
    }
    // A negative result (a format error) or empty output appends nothing.
    if (n > 0) out.append(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

// A log line of that severity: "WARNING: ..." or "WARNING 190-152: ...".
bool is_severity_line(std::string_view line, std::string_view word) {
    // The word must be followed by ':' or ' ': "WARNING: x" and "WARNING 190-152: x" match;
    // "WARNINGS" and a bare "WARNING" do not.
    return line.starts_with(word) && line.size() > word.size() && (line[word.size()] == ':' || line[word.size()] == ' ');
}

// format_host_text calls this only with '1', '2' or '3', so NOTE stands for '3'.
const char* severity_prefix(char level) {
    switch (level) {
    case '1': return "ERROR: ";
    case '2': return "WARNING: ";
    default: return "NOTE: ";
    }
}

}  // namespace

// Expands C printf directives plus the host's own: %1z, %2z and %3z give the ERROR, WARNING and
// NOTE prefixes, %n a newline, %m and %a nothing, and a counted %s takes a length and a text.
// Plain %s texts are escaped; a null format gives "".
std::string format_host_text(const char* format, va_list* args) {
    std::string out;
    if (format == nullptr) return out;
    for (const char* p = format; *p != '\0';) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        // The start is kept so that an unknown or unfinished directive can be copied out
        // unchanged.
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        std::string flags;
        while (*p != '\0' && std::strchr("-+ #0", *p)) flags += *p++;
        // A '*' takes its value from the arguments; with %s it makes a counted text.
        bool counted = false;
        int counted_length = 0;
        std::string width;
        // The int is taken from the arguments before the value itself, and its digits go into the
        // width, so append_conversion never sees a '*'.
        if (*p == '*') {
            counted = true;
            counted_length = va_arg(*args, int);
            width = std::to_string(counted_length);
            ++p;
        } else {
            while (is_digit(*p)) width += *p++;
        }
        // "%2z" becomes "WARNING: ". Flags, a width other than 1 to 3, or a precision keep the 'z'
        // as a length modifier instead.
        if (*p == 'z' && flags.empty() && (width == "1" || width == "2" || width == "3")) {
            out += severity_prefix(width[0]);
            ++p;
            continue;
        }
        std::string precision;
        // A '.*' also marks the text as counted; when both width and precision are '*', the
        // precision's value is the one used as the length.
        if (*p == '.') {
            precision = ".";
            ++p;
            if (*p == '*') {
                counted = true;
                counted_length = va_arg(*args, int);
                precision += std::to_string(counted_length);
                ++p;
            } else {
                while (is_digit(*p)) precision += *p++;
            }
        }
        std::string length;
        while (*p != '\0' && std::strchr("hlLqjzt", *p)) length += *p++;
        // A directive cut off by the end of the format is copied as it stands, and the loop ends.
        char conversion = *p;
        if (conversion == '\0') {
            out.append(start);
            break;
        }
        ++p;
        switch (conversion) {
        case 'n': out += '\n'; break;
        case 'm': case 'a': break;  // continuation and listing alignment: nothing in the log
        case 's':
            // ("%.*s", 3, "abcdef") writes the escaped "abc"; a negative length reads up to the
            // NUL; a null text writes nothing.
            if (counted) {  // (length, text): that many bytes, no NUL needed; -1: up to the NUL
                const char* text = va_arg(*args, const char*);
                if (text != nullptr && counted_length >= 0)
                    append_escaped(out, std::string_view(text, static_cast<size_t>(counted_length)));
                else if (text != nullptr) append_escaped(out, text);
            } else if (flags.empty() && width.empty() && precision.empty()) {
                const char* text = va_arg(*args, const char*);
                append_escaped(out, text ? text : "(null)");
            } else {
                append_conversion(out, "%" + flags + width + precision, length, conversion, args);
            }
            break;
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c': case 'p':
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
            append_conversion(out, "%" + flags + width + precision, length, conversion, args);
            break;
        // An unknown conversion such as "%y" is copied from the '%' through its letter and
        // consumes no argument.
        default:  // not a directive: copy it as it stands
            out.append(start, p);
            break;
        }
    }
    return out;
}

// ---- catalogues -----------------------------------------------------------------------------

Messages::Messages(Host& host, std::string directory) : host_(host), directory_(std::move(directory)) {}

namespace {

// The bytes of the file at `path`; 0, or the errno of the open or read that failed.
int read_file(const std::string& path, std::string* text) {
    // The read loop retries after EINTR and stops at end of file or at any other error.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buffer[1 << 14];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text->append(buffer, static_cast<size_t>(n));
    // A failed read may leave part of the file in the text; read_catalogue then returns before
    // loading it.
    const int failure = n < 0 ? errno : 0;
    ::close(fd);
    return failure;
}

// The host's texts for a catalogue that cannot be read, for when catalogue 601 is the one
// missing: the same as messages/601.txt has them (a test compares the two).
const MessageEntry kUnreadCatalogueEntries[] = {
    {kHostCatalogue, kHostNoCatalogues, "WARNING",
     "The message catalogues are not in %s (%s), so messages are written with their numbers only; set "
     "ZOL_MESSAGES_PATH to the directory that holds them."},
    {kHostCatalogue, kHostCatalogueUnread, "WARNING",
     "The message catalogue %s cannot be read (%s), so its messages are written with their numbers only; set "
     "ZOL_MESSAGES_PATH to the directory that holds the catalogues."},
};

}  // namespace

// operator[] creates an empty, unloaded entry for a new number; when the read fails it stays
// unloaded, so this lookup finds no entries and the next call tries the file again.
Messages::Catalogue& Messages::catalogue(int32_t number) {
    Catalogue& c = catalogues_[number];
    if (!c.loaded) read_catalogue(number);
    return c;
}

// A catalogue that cannot be read now (no descriptor is free, say) is tried again when it is
// next asked for: it is never taken for one without entries.
int Messages::read_catalogue(int32_t number) {
    const std::string path = catalogue_path(number);
    std::string text;
    if (const int failure = read_file(path, &text); failure != 0) return failure;
    load_catalogue(number, text, path);
    return 0;
}

// Catalogue 601 is read from the directory's "601.txt".
std::string Messages::catalogue_path(int32_t number) const {
    return directory_ + "/" + std::to_string(number) + ".txt";
}

// A missing directory, or a path that is not a directory (ENOTDIR), is reported once and no
// catalogue is tried; otherwise each unread catalogue is read, each failure is reported, and the
// result is whether all of them loaded.
bool Messages::read_catalogues() {
    struct stat st;
    const int missing = ::stat(directory_.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (missing != 0) {
        issue(HostError{kHostNoCatalogues, {directory_, std::strerror(missing)}});
        return false;
    }
    bool all = true;
    for (const int32_t number : kCatalogues) {
        if (catalogues_[number].loaded) continue;
        if (const int failure = read_catalogue(number); failure != 0) {
            issue(HostError{kHostCatalogueUnread, {catalogue_path(number), std::strerror(failure)}});
            all = false;
        }
    }
    return all;
}

// Each entry line is "NUMBER SEVERITY TEXT". Blank lines and lines starting with '#' are skipped,
// a trailing CR is removed, and a line starting with a blank continues the previous entry.
void Messages::load_catalogue(int32_t number, std::string_view text, const std::string& origin) {
    Catalogue& c = catalogues_[number];
    c.loaded = true;
    c.entries.clear();
    MessageEntry* last = nullptr;
    int line_number = 0;
    size_t pos = 0;
    // With <=, a last line without a newline is still read; a text ending in '\n' yields one more,
    // empty, line that is skipped.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(pos, end - pos));
        pos = end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
        if (line[0] == ' ' || line[0] == '\t') {
            // "   more words" is added to the previous text as " more words".
            if (last) last->text += " " + line.substr(line.find_first_not_of(" \t"));
            continue;
        }
        std::istringstream fields(line);
        int32_t entry_number = 0;
        std::string severity;
        fields >> entry_number >> severity;
        std::string rest;
        std::getline(fields, rest);
        size_t first = rest.find_first_not_of(" \t");
        // A line with nothing after its severity fails here, through getline's failbit or the
        // empty rest.
        bool good = !fields.fail() && (severity == "ERROR" || severity == "WARNING" || severity == "NOTE" ||
                                       severity == "TEXT");
        if (!good || first == std::string::npos) {
            log_host_line("WARNING", origin + " line " + std::to_string(line_number) +
                                         ": an entry is NUMBER SEVERITY TEXT, with SEVERITY ERROR, WARNING, "
                                         "NOTE or TEXT; the line is ignored.");
            // After a bad line, its continuation lines are dropped rather than joined to an
            // earlier entry.
            last = nullptr;
            continue;
        }
        // A repeated number replaces the earlier entry with the same number.
        last = &(c.entries[entry_number] = MessageEntry{number, entry_number, severity, rest.substr(first)});
    }
}

// Catalogue 0 means kTxmCatalogue. The built-in entries answer the two warnings about unreadable
// catalogues only when the catalogue holds no entry of that number.
const MessageEntry* Messages::find(int32_t catalogue_number, int32_t number) {
    if (catalogue_number == 0) catalogue_number = kTxmCatalogue;
    Catalogue& c = catalogue(catalogue_number);
    if (auto found = c.entries.find(number); found != c.entries.end()) return &found->second;
    for (const MessageEntry& entry : kUnreadCatalogueEntries)
        if (entry.catalogue == catalogue_number && entry.number == number) return &entry;
    return nullptr;
}

// A status defined again replaces its earlier message.
void Messages::define_status(int32_t status, HostError message) { statuses_[status] = std::move(message); }

// ---- log writers ----------------------------------------------------------------------------

void Messages::log_text(std::string_view text) {
    // Each line of the text is written separately and counted when it starts with WARNING or
    // ERROR; "a\nb" makes two writes, and a trailing newline writes a final empty line.
    size_t pos = 0;
    while (true) {
        const size_t end = text.find('\n', pos);
        const std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
        if (is_severity_line(line, "WARNING")) ++warnings_;
        if (is_severity_line(line, "ERROR")) ++errors_;
        host_.log().write(line);
        if (end == std::string_view::npos) return;
        pos = end + 1;
    }
}

// With "WARNING", the BY group line is indented by the nine characters of "WARNING: ".
void Messages::log_host_line(std::string_view severity, std::string_view text) {
    const std::string prefix = std::string(severity) + ": ";
    log_text(prefix + std::string(text) + group_line(prefix.size()));
}

// The line that names the current BY group under a message whose text starts `indent`
// characters in; "" outside the groups.
std::string Messages::group_line(size_t indent) const {
    return group_.empty() ? std::string() : "\n" + std::string(indent, ' ') + "BY group: " + group_;
}

// A message with no text is logged as "MESSAGE 601-12: (catalogue 601 has no text for this
// message)". A TEXT entry is shown as a NOTE.
std::string Messages::line(int32_t catalogue_number, int32_t number, va_list* inserts) {
    if (catalogue_number == 0) catalogue_number = kTxmCatalogue;
    std::string head = std::to_string(catalogue_number) + "-" + std::to_string(number) + ": ";
    const MessageEntry* entry = find(catalogue_number, number);
    if (entry == nullptr)
        return "MESSAGE " + head + "(catalogue " + std::to_string(catalogue_number) + " has no text for this message)";
    std::string severity = entry->severity == "TEXT" ? "NOTE" : entry->severity;
    std::string prefix = severity + " " + head;
    std::string text = format_host_text(entry->text.c_str(), inserts);
    // Continuation lines line up under the text.
    std::string indented;
    // With prefix "ERROR 601-12: ", each line after a newline starts with 14 spaces.
    for (char c : text) {
        indented += c;
        if (c == '\n') indented.append(prefix.size(), ' ');
    }
    return prefix + indented + group_line(prefix.size());
}

void Messages::issue(int32_t catalogue_number, int32_t number, va_list* inserts) {
    log_text(line(catalogue_number, number, inserts));
}

namespace {

// At most six text inserts reach a message; those past the sixth are ignored.
constexpr size_t kMostTextInserts = 6;

// Calls `use` with the texts as C variable arguments (the directives take NUL-terminated texts).
template <class Use>
void with_text_arguments(const std::vector<std::string>& inserts, Use use) {
    // Missing inserts are passed as "", so a message with more %s directives than inserts prints
    // empty texts.
    const char* a[kMostTextInserts];
    for (size_t i = 0; i < kMostTextInserts; ++i) a[i] = i < inserts.size() ? inserts[i].c_str() : "";
    // The unused int gives va_start the named parameter it needs before the "...".
    const auto pass = [&use](int last, ...) {
        va_list args;
        va_start(args, last);
        use(&args);
        va_end(args);
    };
    pass(0, a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // namespace

void Messages::issue(int32_t catalogue_number, int32_t number, const std::vector<std::string>& inserts) {
    with_text_arguments(inserts, [&](va_list* args) { issue(catalogue_number, number, args); });
}

// Like issue, but returns the formatted line instead of logging it.
std::string Messages::line(const HostError& error) {
    std::string text;
    with_text_arguments(error.inserts, [&](va_list* args) { text = line(kHostCatalogue, error.number, args); });
    return text;
}

// The formatted text alone, with no severity prefix or BY group line; an unknown number gives
// "message N-M".
std::string Messages::text(const HostError& error) {
    const MessageEntry* entry = find(kHostCatalogue, error.number);
    if (entry == nullptr) return "message " + std::to_string(kHostCatalogue) + "-" + std::to_string(error.number);
    std::string text;
    with_text_arguments(error.inserts, [&](va_list* args) { text = format_host_text(entry->text.c_str(), args); });
    return text;
}

void Messages::status_message(int32_t status) {
    if (status == 0) return;  // success: nothing to report
    auto found = statuses_.find(status);
    if (found != statuses_.end()) {
        issue(found->second);
        return;
    }
    // A status with no defined message is shown in hex: -1 becomes "0xffffffff", which fits the 16
    // bytes with its NUL.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", static_cast<uint32_t>(status));
    issue(HostError{kHostStatus, {hex}});
}

// ---- services -------------------------------------------------------------------------------

namespace {

// The inserts are the variadic arguments after the message number, formatted through a copy of the
// argument list.
void svc_msg_issue(int32_t catalogue, int32_t number, ...) {
    va_list args;
    va_start(args, number);
    va_list copy;
    va_copy(copy, args);
    messages().issue(catalogue, number, &copy);
    va_end(copy);
    va_end(args);
}

// The first argument is ignored.
void svc_status_msg(int32_t, int32_t status) { messages().status_message(status); }

// The expanded text is logged line by line, so its WARNING and ERROR lines are counted like those
// of any message.
void svc_log_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    messages().log_text(format_host_text(format, &copy));
    va_end(copy);
    va_end(args);
}

// The caller's format is expanded first and then becomes the single insert of the internal-error
// message.
void svc_internal_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    messages().issue(HostError{kHostInternal, {format_host_text(format, &copy)}});
    va_end(copy);
    va_end(args);
}

// Returns 1 when there is no entry and 0 otherwise; the text is the entry's own, with its
// directives unexpanded, and either out pointer may be null.
int32_t svc_xkread(int32_t catalogue, int32_t number, const char** text, int32_t* length) {
    const MessageEntry* entry = messages().find(catalogue, number);
    if (entry == nullptr) return 1;
    if (text) *text = entry->text.c_str();
    if (length) *length = static_cast<int32_t>(entry->text.size());
    return 0;
}

}  // namespace

// Each service is registered at a pair of numbers, as the services of the host's other components
// are.
void Messages::install(ServiceTables& tables) {
    tables.set(30, 70, &svc_msg_issue);
    tables.set(30, 130, &svc_status_msg);
    tables.set(30, 89, &svc_log_printf);
    tables.set(197, 6, &svc_internal_error);
    tables.set(0, 95, &svc_xkread);
}

}  // namespace zol
