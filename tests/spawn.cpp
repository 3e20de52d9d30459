/*
 * Starts a program with fork and execve and gathers its output, its errors and the way it ended.
 * The descriptor that becomes standard output is prepared before the fork according to
 * `options.output`. The child then puts it in place, applies the limits and executes the program,
 * while the parent drains the pipes, reads the exec report and reaps the child, in that order.
 * Output to a regular file is read back only after the child has been reaped, through a second
 * descriptor that the parent kept.
 */
#include "spawn.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace spawn {
namespace {

// The pointers borrow from `strings`, which must outlive the result and stay unmodified. The null
// pointer at the end is the terminator that execve requires, so an empty list still gives a vector
// of one element.
std::vector<char*> vector_of(const std::vector<std::string>& strings)
{
    std::vector<char*> vector;
    for (const std::string& s : strings) {
        vector.push_back(const_cast<char*>(s.c_str()));
    }
    vector.push_back(nullptr);
    return vector;
}

void pause_briefly()
{
    // 200 * 1000 nanoseconds is 0.2 ms.
    const timespec pause{0, 200 * 1000};
    nanosleep(&pause, nullptr);
}

// Opens `path` for writing with the 32-bit system call, as a 32-bit program opens a file when it
// asks for no large-file support: the descriptor lacks O_LARGEFILE. -1 where that call is not
// there (no x86, no 32-bit system calls).
int open_without_large_file_support(const char* path)
{
#if defined(__x86_64__)
    // The 32-bit call takes 32-bit addresses: the path is copied below 4 GiB.
    void* const low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (low == MAP_FAILED) {
        return -1;
    }
    std::snprintf(static_cast<char*>(low), 4096, "%s", path);
    long descriptor = 5;  // open, in the 32-bit table
    asm volatile("int $0x80" : "+a"(descriptor) : "b"(low), "c"(long{O_WRONLY}), "d"(0L) : "memory", "cc", "r8", "r9", "r10", "r11");
    munmap(low, 4096);
    // The raw system call reports failure as a negative error number in the result register and
    // leaves errno alone.
    if (descriptor < 0) {
        return -1;
    }
    // The call above asked for O_WRONLY alone, so close-on-exec is added here.
    fcntl(static_cast<int>(descriptor), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(descriptor);
#else
    (void)path;
    return -1;
#endif
}

}  // namespace

// A failure while preparing the descriptors returns early with `started` false and the reason in
// `err`, before any child exists.
Result run(const std::string& program, const std::vector<std::string>& arguments,
           const std::vector<std::string>& environment, const Options& options)
{
    std::vector<std::string> argv_strings = {program};
    argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = vector_of(argv_strings);
    std::vector<char*> envp = vector_of(environment);

    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int exec_failed[2] = {-1, -1};  // closed on a successful execve; carries errno otherwise
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
        pipe2(exec_failed, O_CLOEXEC) != 0) {
        return {"", "pipe failed", false};
    }
    if (options.output == Output::reader_gone) {
        // The read end goes before the program starts; fork gives the child no copy of it.
        fcntl(out[0], F_SETFD, FD_CLOEXEC);
    }
    const int full = options.output == Output::full_device ? open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;
    // A regular file: `file` reads it back afterwards, `file_out` is the program's descriptor.
    const bool to_file = options.output == Output::file || options.output == Output::appended_file ||
                         options.output == Output::written_over_file ||
                         options.output == Output::file_without_large_file_support;
    int file = -1;
    int file_out = -1;
    off_t file_start = 0;
    if (to_file) {
        char path[] = "/tmp/envlist-spawn-XXXXXX";
        file = mkostemp(path, O_CLOEXEC);
        if (file < 0) {
            return {"", "mkstemp failed", false};
        }
        const int flags = O_WRONLY | O_CLOEXEC | (options.output == Output::appended_file ? O_APPEND : 0);
        const bool small_file = options.output == Output::file_without_large_file_support;
        // This second open gives the program a file offset of its own: the prefill below goes
        // through `file` and leaves this one at 0. It needs the path, so the unlink has to come
        // after it; the file then lives on through its two descriptors.
        file_out = small_file ? open_without_large_file_support(path) : open(path, flags);
        unlink(path);
        if (file_out < 0) {
            return {"", "no descriptor for the file", false};
        }
        const std::string& before = options.file_before;
        if (write(file, before.data(), before.size()) != static_cast<ssize_t>(before.size())) {
            return {"", "prefill failed", false};
        }
        // Where `out` begins in the file. With 10 bytes held before and 5 appended, the end is 15
        // and `out` is the 5 bytes from 10 on.
        file_start = options.output == Output::appended_file ? static_cast<off_t>(before.size()) : 0;
        // Set only after the file has been opened, unlinked and filled, since an append-only file
        // can't be unlinked or newly opened for writing without O_APPEND.
        if (options.append_only) {
            int attributes = 0;
            if (ioctl(file, FS_IOC_GETFLAGS, &attributes) != 0 ||
                (attributes |= FS_APPEND_FL, ioctl(file, FS_IOC_SETFLAGS, &attributes) != 0)) {
                return {"", append_only_refused, false};
            }
        }
        if ((options.output == Output::file || small_file) && options.file_offset > 0) {
            if (lseek(file_out, options.file_offset, SEEK_SET) < 0) {
                return {"", "lseek failed", false};
            }
            file_start = options.file_offset;
        }
    }

    const pid_t child = fork();
    if (child == 0) {
        if (options.output == Output::closed) {
            close(STDOUT_FILENO);
        } else {
            // The copy that dup2 makes does not inherit close-on-exec, so it survives execve while
            // the descriptors opened above close by themselves.
            dup2(options.output == Output::full_device ? full : to_file ? file_out : out[1], STDOUT_FILENO);
        }
        dup2(err[1], STDERR_FILENO);
        if (options.output == Output::nonblocking_slow_reader) {
            // The flag belongs to the open file description of the pipe's write end, so the
            // parent's reads still block.
            fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
        }
        if (options.address_space_limit > 0) {
            const rlimit limit{static_cast<rlim_t>(options.address_space_limit),
                               static_cast<rlim_t>(options.address_space_limit)};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.file_size_limit > 0) {
            const auto bytes = static_cast<rlim_t>(options.file_size_limit);
            // With an unlimited hard limit the program may raise its own soft limit again.
            const rlimit limit{bytes, options.soft_limit_only ? RLIM_INFINITY : bytes};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        alarm(options.timeout_seconds);  // kept across execve: a hung program ends
        execve(program.c_str(), argv.data(), envp.data());
        const int error = errno;
        (void)!write(exec_failed[1], &error, sizeof error);
        // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
        // otherwise be flushed twice.
        _exit(127);
    }
    // The parent must give up its write ends: while it held one, the reads below would never see
    // the end of the stream.
    close(out[1]);
    close(err[1]);
    close(exec_failed[1]);
    bool out_open = true;
    if (options.output == Output::reader_gone || to_file) {
        close(out[0]);
        out_open = false;
    }
    if (full >= 0) {
        close(full);
    }

    Result result;
    bool err_open = true;
    const bool slow = options.output == Output::slow_reader || options.output == Output::nonblocking_slow_reader;
    // Both pipes are served together, because a program blocked on a full error pipe would never
    // finish its output. The poll has no timeout of its own; the child's alarm bounds the wait.
    while (out_open || err_open) {
        // poll ignores an entry with a negative descriptor and sets its `revents` to 0.
        pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        char chunk[65536];
        // Any event counts, not just POLLIN: a hang-up without data leads to a read of 0 bytes,
        // which closes this side.
        if (out_open && fds[0].revents != 0) {
            const std::size_t want = slow ? 512 : sizeof chunk;
            const ssize_t got = read(out[0], chunk, want);
            if (got <= 0) {
                out_open = false;
            } else {
                result.out.append(chunk, static_cast<std::size_t>(got));
                if (slow) {
                    pause_briefly();
                }
                // `out` keeps the whole chunk that brought the newline, so it may run past the
                // first line.
                if (options.output == Output::reader_leaves &&
                    result.out.find('\n') != std::string::npos) {
                    out_open = false;
                }
            }
            if (!out_open) {
                close(out[0]);
            }
        }
        if (err_open && fds[1].revents != 0) {
            const ssize_t got = read(err[0], chunk, sizeof chunk);
            if (got <= 0) {
                err_open = false;
                close(err[0]);
            } else {
                result.err.append(chunk, static_cast<std::size_t>(got));
            }
        }
    }
    int error = 0;
    // A successful execve closes the write end, so the read returns 0; a full int means that
    // execve failed.
    result.started = read(exec_failed[0], &error, sizeof error) != sizeof error;
    close(exec_failed[0]);

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (file_out >= 0) {
        // The offset is still the program's after its end, as dup2 and fork share it with this
        // descriptor.
        result.offset = lseek(file_out, 0, SEEK_CUR);  // the open file description is shared
        close(file_out);
    }
    if (to_file) {
        const off_t end = lseek(file, 0, SEEK_END);
        if (end > file_start) {
            result.out.resize(static_cast<std::size_t>(end - file_start));
            if (pread(file, result.out.data(), result.out.size(), file_start) !=
                static_cast<ssize_t>(result.out.size())) {
                result.out.clear();
            }
        }
        close(file);
    }
    return result;
}

}  // namespace spawn
