// The runner's signal dispositions and the handler that ends a run; see zol/termination.h.
#include "zol/termination.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "zol/temp_registry.h"

namespace zol {

namespace {

constexpr size_t kLineRoom = 1024;

struct EndingLine {
    char text[kLineRoom];  // the log line with its newline
    size_t length = 0;
};

EndingLine ending_lines[std::size(kEndingSignals)];
std::atomic<int> log_descriptor{-1};
std::atomic<bool> ending{false};  // a handler has begun to end the run

size_t signal_index(int signal) {
    return static_cast<size_t>(std::find(std::begin(kEndingSignals), std::end(kEndingSignals), signal) -
                               std::begin(kEndingSignals));
}

void write_all(int fd, const char* text, size_t length) {
    while (fd >= 0 && length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void end_run(int signal) {
    // A second signal on another thread waits for the first to end the process.
    if (ending.exchange(true)) {
        while (true) ::pause();
    }
    remove_registered_files();
    const EndingLine& line = ending_lines[signal_index(signal)];
    write_all(log_descriptor.load(), line.text, line.length);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t raised;
    sigemptyset(&raised);
    sigaddset(&raised, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &raised, nullptr);
    ::raise(signal);
}

}  // namespace

void ignore_write_signals() {
    for (const int signal : {SIGPIPE, SIGXFSZ}) std::signal(signal, SIG_IGN);
}

const char* ending_signal_name(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

void set_ending_line(int signal, std::string_view line) {
    EndingLine& ending_line = ending_lines[signal_index(signal)];
    ending_line.length = std::min(line.size(), kLineRoom - 1);
    std::memcpy(ending_line.text, line.data(), ending_line.length);
    ending_line.text[ending_line.length++] = '\n';
}

void set_ending_log(int fd) { log_descriptor.store(fd); }

void end_on_signals() {
    struct sigaction action {};
    action.sa_handler = &end_run;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);  // neither signal interrupts the handler of the other
    for (const int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
    for (const int signal : kEndingSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace zol
