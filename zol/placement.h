// Crash-safe placement of output data sets in a library directory. An output data set is two
// files, member.csv and its sidecar member.csv-metadata.json, written under temporary names
// and renamed over the old ones when the step ends. No order of two renames keeps a data set
// whole through a kill between them, so placement goes through a roll-forward record:
//
//   1. Both temporary files are complete and flushed to disk (fsync).
//   2. A record naming the renames "temporary -> final" is written under a temporary name,
//      flushed, and renamed to its record name (".zol-....roll"): from this instant the new
//      data set is decided.
//   3. The renames are made, then the record is removed.
//
// Every run that opens a library (complete_records, called before any file of it is read or
// written) first completes the records it finds: it renames each temporary file that still
// exists and removes the record. Why a data set then always opens as the old or the new one:
// - before a record exists, no file of the old data set has been touched (only temporary
//   files were written), so it opens as the old one;
// - once a record exists, both new files exist in full under their temporary names or,
//   renamed, under their final ones, and the opener finishes the renames before it reads,
//   so it opens as the new one. A rename is atomic, and one whose temporary file is gone was
//   already made, so completing a record is idempotent and a kill while completing it is
//   completed by the next run in turn.
//
// Locks. A writer holds an advisory lock (flock) on every temporary file and on its record
// while it lives, from the moment each is created until it is renamed or removed. An opener
// waits for the lock of a record before completing it (a live writer holds it only for its
// renames), and a run that writes to the library removes the temporary files that a killed
// run left, only those it can lock. The lock goes with the process, so a killed writer
// leaves nothing locked.
//
// Two writers of one member. A placement holds the member's lock (MemberLock, exclusive) from
// before its record is written until the record is removed, so placements of one member, in
// any process, follow one another whole: the last one wins. It first completes any record of
// the member that a killed writer left. A reader of a member holds the lock shared while it
// opens the CSV file and the sidecar, so it never pairs files of two placements. The last
// holder of a lock removes its file. A step that
// places several members takes one lock at a time, so no two runs can wait on each other.
// Completing a record takes its member's lock before the record's own, in the order writers
// take them.
//
// Names: temporary files are ".zol-<final file name>.XXXXXX" in the library; a record adds
// ".roll" to its temporary name; a member's lock is ".zol-<member key>.lock", where the key is
// the CSV file name in lower case (member names are compared case aside). The library's
// member files never start with '.'.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "zol/temp_registry.h"

namespace zol {

// A temporary file of a library, locked by this run while it exists, and named in the run's
// registry (zol/temp_registry.h), so that a run ended by a signal removes it.
struct TempFile {
    std::string path;
    int lock = -1;               // the descriptor that holds the lock
    std::FILE* file = nullptr;   // for writing; closing it keeps the lock
    int slot = kUnregistered;    // its name's slot in the registry
};

// Creates and locks a temporary file for `final_name` in `directory`; false with errno set.
bool create_temp_file(const std::string& directory, const std::string& final_name, TempFile& temp);
// Closes the file for writing (flushing it to disk); false with errno set when it failed.
bool finish_temp_file(TempFile& temp);
// Removes the file (when it is still there) and drops the lock.
void remove_temp_file(TempFile& temp);

// The old files a placement replaced. A rename over the last name of a large file frees its
// blocks before it returns; so a placement opens each old file before its rename, which then
// only takes the name away, and hands the descriptors over here once all is in place. They
// are closed, which frees the blocks, by close_kept in a closer process where nobody waits
// (the program zol-closer beside the executable, started without copying this process):
// after the step's placements, whose own metadata writes would otherwise queue behind the
// freeing, and outliving the run when it ends, since the end of a process waits for the
// closing of its files (a file system that discards freed blocks takes a good part of a
// second for a large file). The closer holds no other descriptor of the run: no lock, no
// standard stream, no other file. When no closer can be started, the files are closed on a
// thread of their own. The destructor closes what is left. No name is left, and a killed
// run's descriptors are closed with it.
class ReplacedFiles {
public:
    ReplacedFiles() = default;
    ReplacedFiles(const ReplacedFiles&) = delete;
    ReplacedFiles& operator=(const ReplacedFiles&) = delete;
    ~ReplacedFiles();

    void keep(std::vector<int> descriptors);
    // Closes the files kept so far in a child process (on a thread, or here, when none can be
    // had), after collecting the closers of the steps before, so that a long run holds no
    // more than a step's closers.
    void close_kept();

    // For tests: called with the closer's process id once it holds the old files, before this
    // process closes its own copies. Null otherwise.
    static void (*closer_hook)(int pid);

private:
    void collect_children(int options);  // waitpid options: 0 waits for each

    std::vector<std::vector<int>> kept_;
    std::vector<int> children_;  // process ids of the closers not yet collected
    std::vector<std::jthread> closers_;
};

// Why the file at `final_path` may not be replaced, or "" when it may (or does not exist): its
// owner has no write permission, which is decided from the mode bits, so that the refusal
// holds for the superuser too.
std::string read_only_refusal(const std::string& final_path);

// Renames each temporary file over its final path, through a roll-forward record; the
// temporary files must be finished. Each one that replaces a file takes that file's
// permission bits, and its owner and group where this process may set them (the superuser
// replacing another user's data set leaves it that user's), before the record is written; a file that may
// not be replaced (read_only_refusal) leaves everything as it was. "" when all is in place; otherwise what failed, and
// nothing was placed unless the failure came after the first rename (the record then stays,
// and the next run that opens the library completes it). The old files go to `replaced`
// (see above).
std::string place_files(const std::string& directory, std::vector<std::pair<TempFile*, std::string>> renames,
                        ReplacedFiles& replaced);

// A record that could not be completed (the library cannot be written, say): it stays.
struct UnfinishedRecord {
    std::string record;  // its file name in the library
    std::string member;  // the member it places (member_key)
    std::string reason;  // why a rename failed
};

// Completes the roll-forward records of a library (see above); with remove_stale, also
// removes the temporary files and member locks that no live run holds. Returns the records
// it could not complete.
std::vector<UnfinishedRecord> complete_records(const std::string& directory, bool remove_stale);

// The key of the member whose CSV file or sidecar is `file_name`: the CSV file name in lower case.
std::string member_key(std::string_view file_name);

// The lock of one member of a library (see above); dropped by release or the destructor.
class MemberLock {
public:
    MemberLock() = default;
    MemberLock(const MemberLock&) = delete;
    MemberLock& operator=(const MemberLock&) = delete;
    ~MemberLock() { release(); }

    // Waits for the lock of `member` (a member_key); false with errno set when its file cannot
    // be made. A shared lock in a library this run cannot write is not needed (no writer of
    // this user can be there) and is taken as held.
    bool take(const std::string& directory, const std::string& member, bool exclusive);
    // The shared lock of a reader, after completing any record of the member left by a killed
    // writer. False with errno set when the lock cannot be had, or, with `unfinished` filled,
    // when such a record cannot be completed.
    bool take_for_reading(const std::string& directory, const std::string& member, UnfinishedRecord* unfinished);
    void release();

    // For tests of two runs: called just before each wait for a lock. Null otherwise.
    static void (*lock_hook)();

private:
    int fd_ = -1;
    std::string path_;
    bool exclusive_ = false;
};

// For kill tests: when set, place_files calls it with 1, 2, ... before each of its steps that
// changes the library (writing the record, naming it, each rename, removing the record) and
// with the last number once all is in place. Null otherwise.
extern void (*placement_step_hook)(int step);

}  // namespace zol
