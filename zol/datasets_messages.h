// Numbers of the data set layer's host messages (catalogue kDataCatalogue, texts in
// messages/), and the record a failing routine of the layer hands back to be issued. Each
// entry names its inserts in order; positions are 1-based.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zol {

inline constexpr int kDataCatalogue = 600;

enum DataMessage : int {
    kMsgNoLibrary = 1,             // library
    kMsgInvalidName = 2,           // name
    kMsgNoFile = 3,                // data set, path
    kMsgReadFailed = 4,            // path, reason
    kMsgCsvEmpty = 5,              // path
    kMsgCsvUnterminated = 6,       // path, line, column
    kMsgCsvStrayQuote = 7,         // path, line, column
    kMsgCsvAfterQuote = 8,         // path, line, column
    kMsgCsvFieldCount = 9,         // path, line, column, values in the row, values in the header
    kMsgCsvHeaderName = 10,        // path, line, column, name, name
    kMsgCsvDuplicateName = 11,     // path, line, column, name
    kMsgSidecarSyntax = 12,        // path, reason (with the byte of a syntax error)
    kMsgSidecarStructure = 13,     // path, what is wrong
    kMsgSidecarColumnCount = 14,   // sidecar path, its columns, CSV path, header columns
    kMsgSidecarColumnName = 15,    // sidecar path, column, sidecar name, header name
    kMsgSidecarColumnValue = 16,   // sidecar path, column, name, what is wrong
    kMsgCsvNotNumeric = 17,        // path, line, column, value, variable
    kMsgCsvTooLong = 18,           // path, line, column, characters, length, variable
    kMsgByNotSorted = 19,          // data set, observation
    kMsgVarNotFound = 20,          // variable, data set
    kMsgVarNumber = 21,            // number, data set, variables in it
    kMsgDuplicateVar = 22,         // variable, output data set
    kMsgOutputVarInvalid = 23,     // variable, output data set, what is wrong
    kMsgBindRejected = 24,         // variable, data set, what is wrong
    kMsgWriteFailed = 25,          // output data set, reason
    kMsgReplaceFailed = 26,        // output data set, reason
    kMsgNotReplaced = 27,          // output data set (an earlier file of it exists)
    kMsgStatus = 28,               // status in hexadecimal, data set
    kMsgNoObservation = 29,        // data set
    kMsgCopyTwoInputs = 30,        // output data set, first input, second input
    kMsgNotOutput = 31,            // data set
    kMsgNotInput = 32,             // data set
    kMsgDefinedTwice = 33,         // output data set
    kMsgBadAttribute = 34,         // code, data set
    kMsgBadPosition = 35,          // letter, data set
    kMsgNotANumber = 36,           // variable, data set, value, line, path
    kMsgOutputTwice = 37,          // output data set, its other name in the step
    kMsgCopiesGiveWay = 38,        // output data set, variables, input data set
    kMsgCsvLongestValue = 39,      // path, line, column, characters, longest allowed
    kMsgNotCreated = 40,           // output data set
    kMsgChangedWhileRead = 41,     // path
    kMsgGroupsPlaced = 42,         // output data set, groups placed, groups left out (counted)
    kMsgNoGroupCompleted = 56,     // output data set (no earlier file of it)
    kMsgGroupsWithoutRows = 57,    // output data set, groups
    kMsgNoMemory = 43,             // path, bytes its records need, bytes the limit allows, the limit (bound_text)
    kMsgNoSystemMemory = 58,       // path, bytes its records need (within the limit)
    kMsgRecordUnfinished = 44,     // data set, record file, library directory, reason
    kMsgCsvNulByte = 45,           // path, line, column
    kMsgPlaced = 46,               // output data set, observations, variables (counted)
    kMsgPlacedReplacing = 47,      // output data set, observations, variables (counted)
    kMsgLibraryPathTooLong = 48,   // library, characters of its path
    kMsgNoWorkDirectory = 50,      // directory of WORK
    kMsgCsvNoName = 51,            // path, line, column
    kMsgCsvSeparator = 60,         // path, the separator found, what writes files so
    kMsgCsvCaseDuplicate = 61,     // path, line, column, the earlier spelling, this one
    kMsgNoLibraryDirectory = 62,   // library, its directory
    kMsgPlacedReplacingInput = 63, // output data set, observations, variables (counted)
    kMsgIsDirectory = 66,          // path
    kMsgNotRegularFile = 67,       // path, what it is
};

// An insert marked "(counted)" is a number with its noun, singular or plural as it requires.
inline std::string counted(uint64_t n, std::string_view noun) {
    return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

// A message of the layer with its inserts, as found by a routine that cannot issue it itself.
struct Message {
    int number = 0;                    // DataMessage; 0 = no message
    std::vector<std::string> inserts;  // texts, in the order listed above
};

}  // namespace zol
