// Numbers of the host layer's own messages (catalogue kHostCatalogue, texts in
// messages/601.txt), and the record of a host error found by a part that does not issue it
// itself (a setting, a statement of the program file). Each entry names its inserts in order.
// The messages of a setting or of the program file begin with where it was given: "--set
// THREADS" or "Line 3".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zol {

inline constexpr int32_t kHostCatalogue = 601;

enum HostMessage : int32_t {
    kHostNoSetting = 1,          // where, name
    kHostValidVarName = 2,       // where, value
    kHostLineSize = 3,           // where, value
    kHostPageSize = 4,           // where, value
    kHostMemSize = 5,            // where, value
    kHostThreads = 6,            // where, value
    kHostFormChar = 7,           // where, value
    kHostStatementEnd = 10,      // where, first word of the statement
    kHostCommentEnd = 11,        // where, line the comment starts on
    kHostQuoteEnd = 12,          // where, line the text starts on, the quote
    kHostLastRunEnd = 80,        // where, RUN or QUIT as written
    kHostOutsideStep = 13,       // where, statement keyword
    kHostProcName = 14,          // where
    kHostLibnameForm = 15,       // where
    kHostLibraryName = 16,       // where, library name
    kHostOptionsForm = 17,       // where
    kHostNoProcedure = 18,       // where, procedure
    kHostNoDataStep = 70,        // where, statement keyword (DATA or SET)
    kHostNoTitle = 71,           // where
    kHostNoLibraryDirectory = 86,  // where, library, directory
    kHostWindowsPath = 87,       // where, library, directory
    kHostLibOption = 20,         // library name of --lib
    kHostProgramUnread = 21,     // file, reason
    kHostModuleFailed = 22,      // what is wrong with the module
    kHostLibOptionChars = 23,    // library name of --lib
    kHostUnknownOption = 24,     // the option
    kHostOptionValue = 25,       // the option, what must follow it
    kHostTwoPrograms = 26,       // first PROGRAM, second PROGRAM
    kHostNoProgram = 27,         // (none)
    kHostCannotOpen = 28,        // listing or log, file, reason
    kHostOutputLost = 29,        // listing or log, file or stream, reason
    kHostNoService = 30,         // service table, slot
    kHostOutOfMemory = 31,       // (none)
    kHostStepFailed = 32,        // (none)
    kHostProducedNothing = 33,   // (none)
    kHostRequestOverLimit = 40,  // bytes asked for, the limit that binds (bound_text), its bytes
    kHostShortage = 41,          // what was asked for, the limit that binds (bound_text), its bytes
    kHostSystemRefused = 81,     // what was asked for
    kHostNoSuchPool = 42,        // (none)
    kHostBlockNotInPool = 43,    // pool name
    kHostStatus = 50,            // status in hexadecimal
    kHostInternal = 51,          // what went wrong
    kHostUfileIo = 60,           // (none)
    kHostUfileSeek = 61,         // (none)
    kHostUfileHandle = 62,       // (none)
    kHostUfileCreate = 63,       // directory, reason
    kHostNoCatalogues = 72,      // directory, reason
    kHostCatalogueUnread = 73,   // catalogue file, reason
    kHostEndedBySignal = 74,     // signal name, its number
};

// A host error with its inserts; number 0 is no error.
struct HostError {
    int32_t number = 0;                // HostMessage
    std::vector<std::string> inserts;  // texts, in the order listed above

    bool empty() const { return number == 0; }
    // The error given at `where`: `where` becomes the first insert.
    HostError at(std::string where) const {
        HostError e = *this;
        e.inserts.insert(e.inserts.begin(), std::move(where));
        return e;
    }
};

}  // namespace zol
