// Messages and the log: the catalogues, host_msg_issue 30/70, host_status_msg 30/130,
// host_xkread 0/95, host_log_printf 30/89 and host_internal_error 197/6.
//
// A catalogue is the file <messages_dir>/<catalogue>.txt (catalogue 0 is the procedure's own,
// 190). The runner reads them all before the first step (read_catalogues), so that a step
// short of file descriptors still has its messages' texts; any other catalogue is read on
// first use, and one that could not be read is tried again when it is next needed. Each entry is one line:
//     NUMBER SEVERITY TEXT
// SEVERITY is ERROR, WARNING, NOTE, or TEXT for texts that are not issued as messages (labels,
// headings). TEXT states its inserts with the directives below, in the order the caller passes
// them; a line that starts with a blank continues the entry before it; '#' starts a comment line.
// An issued message is one log line: "ERROR 190-143: The BY groups of ... do not match ...";
// inside a BY group, a line under the text names the group ("BY group: Site=North").
// Every log line that starts with the word WARNING (an issued warning, a host line of that
// severity, a trace line that begins with %2z) counts as a warning of the step it falls in:
// the runner raises the exit status for them even where the step's return code stays 0.
//
// Directives of message texts and of host_log_printf formats (format_host_text):
//   %s a NUL-terminated text        %*s or %.*s a counted text: (int length, const char* text)
//   %d %i %u %x %c %ld %lld %zu %p %f %g %e, with flags, width and precision as usual
//   %1z, %2z, %3z: "ERROR: ", "WARNING: ", "NOTE: "   %n: a new line
//   %m: a continued text (nothing)   %a, %w.da: alignment of the listing (nothing in the log)
//   %%: a percent sign. Anything else is copied as it stands; there is no %n of C's printf.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zol/datasets_messages.h"
#include "zol/host.h"
#include "zol/host_messages.h"

namespace zol {

// The catalogues the host and the module issue messages from.
inline constexpr int32_t kCatalogues[] = {kParserCatalogue, kTxmCatalogue,       kMultivariateCatalogue,
                                          kMatrixCatalogue, kEigCatalogue,       kCanonicalCatalogue,
                                          kSelfTestCatalogue, kDataCatalogue,    kHostCatalogue};

struct MessageEntry {
    int32_t catalogue;
    int32_t number;
    std::string severity;  // ERROR, WARNING, NOTE or TEXT
    std::string text;      // with its insert directives
};

// Formats a text with the directives above, taking the inserts from `args`.
std::string format_host_text(const char* format, va_list* args);

class Messages : public Component {
public:
    explicit Messages(Host& host, std::string directory);
    const char* name() const override { return "messages"; }
    void install(ServiceTables& tables) override;
    void begin_step(const StepBegin&) override { warnings_ = 0; }

    const std::string& directory() const { return directory_; }
    // The entry of a message or text, or null. Catalogue 0 means 190.
    const MessageEntry* find(int32_t catalogue, int32_t number);
    // Reads a catalogue from a text (for tests); replaces what was loaded.
    void load_catalogue(int32_t catalogue, std::string_view text, const std::string& origin);
    // Reads each of kCatalogues not read yet; a WARNING for the directory or each catalogue
    // that cannot be read (its messages are then written with their numbers only). False
    // when one could not be read.
    bool read_catalogues();

    // The message for the status that a host service returned, for host_status_msg.
    void define_status(int32_t status, HostError message);

    // Log writers.
    void issue(int32_t catalogue, int32_t number, va_list* inserts);
    void issue(int32_t catalogue, int32_t number, const std::vector<std::string>& inserts);  // texts only
    void issue(const HostError& error) { issue(kHostCatalogue, error.number, error.inserts); }
    std::string text(const HostError& error);  // the text of a host error, without its severity
    std::string line(const HostError& error);  // the log line of a host error, as issue writes it
    void log_host_line(std::string_view severity, std::string_view text);  // "NOTE: text"
    void log_text(std::string_view text);  // one or more lines (split at '\n')
    void status_message(int32_t status);

    // The BY line of the group being read ("" outside the groups); each message issued
    // meanwhile is followed by it, so that the log says which group a message is about.
    void set_group(std::string by_line) { group_ = std::move(by_line); }

    // The WARNING lines written since the current or last step began.
    int warnings() const { return warnings_; }
    // The ERROR lines written so far in the run.
    uint64_t errors() const { return errors_; }

private:
    struct Catalogue {
        bool loaded = false;
        std::map<int32_t, MessageEntry> entries;
    };
    Catalogue& catalogue(int32_t number);
    int read_catalogue(int32_t number);  // 0, or the errno of the read that failed
    std::string catalogue_path(int32_t number) const;
    std::string line(int32_t catalogue, int32_t number, va_list* inserts);
    std::string group_line(size_t indent) const;

    Host& host_;
    std::string directory_;
    std::map<int32_t, Catalogue> catalogues_;
    std::map<int32_t, HostError> statuses_;  // status -> its message
    std::string group_;  // BY line of the current group
    int warnings_ = 0;   // WARNING lines of the step
    uint64_t errors_ = 0;  // ERROR lines of the run
};

}  // namespace zol
