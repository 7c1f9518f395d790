// How the runner meets the signals that would otherwise end it without a word.
//
// SIGPIPE and SIGXFSZ are ignored (ignore_write_signals): a write to a pipe whose reader has
// gone then fails with EPIPE, and one past the file-size limit (ulimit -f) with EFBIG, each a
// write error of its listing, log or data set; the steps go on, and every data set that can
// be written is placed.
//
// SIGINT and SIGTERM end the run (end_on_signals): the handler removes the run's temporary
// files (zol/temp_registry.h), writes the log line prepared for the signal, and ends the
// process by the same signal, its default action restored and the signal raised again, so that
// the shell sees 128 + N and a loop of the shell that runs zol stops too. Data sets placed
// before stay as they are; one caught between the renames of its placement is completed by the
// next run from its record (zol/placement.h). The handler makes only calls that a handler may
// make: its lines are prepared beforehand (set_ending_line) and the log's descriptor is kept
// current (set_ending_log) by the runner.
#pragma once

#include <csignal>
#include <string_view>

namespace zol {

inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM};

void ignore_write_signals();

// The name of an ending signal ("SIGINT", "SIGTERM").
const char* ending_signal_name(int signal);

// The log line written when `signal` (one of kEndingSignals) ends the run; set before
// end_on_signals. A line longer than the room kept for it is cut.
void set_ending_line(int signal, std::string_view line);
// The descriptor the log is written to; -1 when there is none.
void set_ending_log(int fd);

// Installs the handler of SIGINT and SIGTERM.
void end_on_signals();

}  // namespace zol
