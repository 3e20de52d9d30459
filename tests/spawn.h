// Runs a program with an exact argument and environment vector (execve, no shell in between)
// and collects what it writes and how it ends.
#ifndef ENVLIST_TESTS_SPAWN_H
#define ENVLIST_TESTS_SPAWN_H

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace spawn {

enum class Output {
    pipe,            // read to the end
    closed,          // descriptor 1 closed before the program starts
    full_device,     // /dev/full: every write fails with ENOSPC
    reader_leaves,   // a pipe whose reader reads the first line, then closes its end
    slow_reader,     // a pipe read 512 bytes at a time with pauses between
    reader_gone,     // a pipe whose reader closed its end before the program started
    nonblocking_slow_reader,  // the slow reader's pipe, non-blocking on the program's side
    file,            // a new regular file, read once the program has ended
    appended_file,   // a regular file already holding `file_before`, opened for appending; `out`
                     // is what the program added to it
    written_over_file,  // a regular file already holding `file_before`, opened for writing at its
                        // start without truncating it; `out` is the whole file afterwards
    file_without_large_file_support,  // as `file`, but opened as a 32-bit program opens it when it
                                      // asks for no large-file support (x86 only): the kernel takes
                                      // no byte past 2^31 - 1 through that descriptor
};

struct Options {
    Output output = Output::pipe;
    long address_space_limit = 0;  // bytes of RLIMIT_AS for the program; 0 leaves it as it is
    long file_size_limit = 0;      // bytes of RLIMIT_FSIZE for the program; 0 leaves it as it is
    bool soft_limit_only = false;  // the file-size limit is only the soft one: the hard one stays
                                   // unlimited
    bool append_only = false;      // for `appended_file`: the file is append-only (chattr +a), so
                                   // nothing can shorten it; where the file system or the user's
                                   // rights refuse that, the run does not start (`err` says so)
    unsigned timeout_seconds = 300;  // the program is ended by SIGALRM when it runs longer
    std::string file_before = {};    // what the file holds before the program starts
    off_t file_offset = 0;  // for `file`: where the program's descriptor stands as it starts;
                            // `out` is what the file holds from there on
};

struct Result {
    std::string out;      // standard output as read (up to the reader leaving, if it does)
    std::string err;      // standard error, always read to the end
    bool started = true;  // false when execve itself failed
    bool exited = false;
    int status = -1;      // the exit status, when exited
    int signal = 0;       // the signal that ended it, when it did not exit
    off_t offset = -1;    // for a file: where the program's descriptor stood when it ended
};

// What `run` says in `err`, with `started` false, where the file could not be made append-only.
inline constexpr const char* append_only_refused = "the file system refused the append-only attribute";

Result run(const std::string& program, const std::vector<std::string>& arguments,
           const std::vector<std::string>& environment, const Options& options = {});

}  // namespace spawn

#endif
