// envlist against printenv and env, whole process against whole process, on the same machine in
// one run. Every program gets the same exact environment vector (execve, no shell), each round
// in an order of its own so that drift hits all alike; the report gives medians and ratios.
//
//   envlist_compare ENVLIST FLOOR [ROUNDS [CHART [ENVIRONMENT]]]
//
// Figures: wall time from fork to exit (median of ROUNDS rounds, 101 unless given), peak
// resident set and minor page faults (wait4), and instructions in user space of the whole process,
// counted by callgrind (deterministic: one run each, whatever ROUNDS). Last, the instructions
// against the environment's size for each kind of text: a table, and given CHART, an SVG chart
// written there; CHART "-" leaves the scaling out (for quick comparisons of two builds, given as
// ENVLIST and FLOOR). ENVIRONMENT (empty, typical, large, large_non_ascii, large_cjk or
// large_invalid_utf8) measures that one alone, for many rounds of a small one.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Program {
    std::string name;
    std::string path;
};

struct Environment {
    std::string name;
    std::vector<std::string> entries;
    std::size_t bytes = 0;
};

enum class Sink { dev_null, pipe };

std::vector<char*> vector_of(const std::vector<std::string>& strings)
{
    std::vector<char*> v;
    for (const std::string& s : strings) {
        v.push_back(const_cast<char*>(s.c_str()));
    }
    v.push_back(nullptr);
    return v;
}

// Peak RSS needs a small parent: a process's peak counts the memory of the process it was
// exec'd from. So each program is started by a fresh copy of this tool in measuring mode
// (`--measure FD PROGRAM`), which forks it, waits for it and writes its peak and its minor page
// faults to FD.
int measure(int report, char** argv, char** envp)
{
    const pid_t child = fork();
    if (child == 0) {
        execve(argv[0], argv, envp);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const long figures[2] = {usage.ru_maxrss, usage.ru_minflt};
    if (write(report, figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) {
        return 2;
    }
    return 0;
}

std::string self;

// One run: returns wall seconds and fills `peak` with the peak RSS in KiB and the minor page faults.
// With `peak` null the program is started directly and only timed.
double run_once(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                Sink sink, long (*peak)[2], bool quiet = false)
{
    int fds[2] = {-1, -1};
    pid_t reader = -1;
    int out = -1;
    if (sink == Sink::pipe) {
        if (pipe(fds) != 0) {
            std::perror("pipe");
            std::exit(2);
        }
        reader = fork();
        if (reader == 0) {
            close(fds[1]);
            static char chunk[1 << 16];
            while (read(fds[0], chunk, sizeof chunk) > 0) {
            }
            _exit(0);
        }
        close(fds[0]);
        out = fds[1];
        fcntl(out, F_SETFD, FD_CLOEXEC);
    } else {
        out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    int report[2] = {-1, -1};
    if (pipe2(report, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    std::vector<std::string> measured;
    if (peak != nullptr) {
        measured = {self, "--measure", std::to_string(report[1])};
    }
    measured.insert(measured.end(), argv.begin(), argv.end());
    std::vector<char*> args = vector_of(measured);
    std::vector<char*> envp = vector_of(environment);
    // posix_spawn, not fork: a forked copy of this process would count in the child's peak RSS.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report[1], report[1]);  // keeps it open across exec
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    const auto start = std::chrono::steady_clock::now();
    pid_t child = -1;
    if (posix_spawn(&child, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out);
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const auto end = std::chrono::steady_clock::now();
    if (reader > 0) {
        waitpid(reader, nullptr, 0);
    }
    close(report[1]);
    if (peak != nullptr && read(report[0], *peak, sizeof *peak) != static_cast<ssize_t>(sizeof *peak)) {
        (*peak)[0] = (*peak)[1] = -1;
    }
    close(report[0]);
    return std::chrono::duration<double>(end - start).count();
}

// Instructions of one whole run under callgrind, output to /dev/null.
double instructions(const Program& program, const std::vector<std::string>& environment)
{
    const std::string out_file = "/tmp/envlist-compare-callgrind.out";
    std::vector<std::string> argv = {"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file,
                                     program.path};
    // Instructions of the program alone: valgrind runs it directly, not through the measuring copy.
    // valgrind finds its tools through PATH-free absolute paths; it adds nothing the programs print
    // beyond its own preload entry, the same for every program.
    run_once(argv, environment, Sink::dev_null, nullptr, true);
    FILE* f = std::fopen(out_file.c_str(), "r");
    if (f == nullptr) {
        return -1;
    }
    char line[512];
    double total = -1;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, "summary: %lf", &total) == 1 || std::sscanf(line, "totals: %lf", &total) == 1) {
            break;
        }
    }
    std::fclose(f);
    std::remove(out_file.c_str());
    return total;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Environment make(const std::string& name, std::vector<std::string> entries)
{
    Environment e{name, std::move(entries), 0};
    for (const std::string& s : e.entries) {
        e.bytes += s.size() + 1;
    }
    return e;
}

std::string repeat_to(const std::string& piece, std::size_t bytes)
{
    std::string s;
    while (s.size() + piece.size() <= bytes) {
        s += piece;
    }
    return s;
}

// The text of the large environments and of the scaling table: each value is a piece repeated to
// about 1.4 KB; for invalid UTF-8, 40 of its bytes are then replaced by bytes from 0x80 to 0xFF,
// stray continuation bytes and lead bytes without their continuation.
struct Kind {
    std::string environment;  // the name of its large environment
    std::string text;         // as the scaling table and the chart name it
    std::string piece;
    bool invalid = false;
};

const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> all = {
        {"large", "ASCII", "abcdefghij/KLMNOPQRST:0123456789", false},
        {"large_non_ascii", "two- and three-byte mix",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE6\x97\xA5\xE6\x9C\xAC ", false},
        {"large_cjk", "CJK",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE5\xAD\x97\xE5\x88\x97", false},
        {"large_invalid_utf8", "invalid UTF-8", "abcdefghij/KLMNOPQRST:0123456789", true},
    };
    return all;
}

// Entry `index` of an environment of `kind`, VAR_0000= and so on; `random` places the invalid bytes.
std::string entry(const Kind& kind, int index, std::mt19937& random)
{
    std::string value = repeat_to(kind.piece, 1380);
    if (kind.invalid) {
        for (int k = 0; k < 40; ++k) {
            value[random() % value.size()] = static_cast<char>(0x80 + random() % 0x80);
        }
    }
    char name_part[16];
    std::snprintf(name_part, sizeof name_part, "VAR_%04d=", index);
    return name_part + value;
}

// The first `count` entries of an environment of `kind`, the same ones at every count.
std::vector<std::string> entries_of(const Kind& kind, int count)
{
    std::mt19937 random(7);
    std::vector<std::string> entries;
    for (int i = 0; i < count; ++i) {
        entries.push_back(entry(kind, i, random));
    }
    return entries;
}

std::vector<Environment> environments()
{
    std::vector<Environment> all;
    all.push_back(make("empty", {}));

    // A typical login environment: about 40 entries, 3 KiB.
    std::vector<std::string> typical = {
        "HOME=/home/user", "USER=user", "LOGNAME=user", "SHELL=/bin/bash", "LANG=en_US.UTF-8",
        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:/home/user/.local/bin",
        "TERM=xterm-256color", "PWD=/home/user/projects/envlist", "OLDPWD=/home/user", "SHLVL=1",
        "LS_COLORS=rs=0:di=01;34:ln=01;36:mh=00:pi=40;33:so=01;35:do=01;35:bd=40;33;01:cd=40;33;01:"
        "or=40;31;01:mi=00:su=37;41:sg=30;43:ca=30;41:tw=30;42:ow=34;42:st=37;44:ex=01;32:*.tar=01;31:"
        "*.tgz=01;31:*.arc=01;31:*.arj=01;31:*.taz=01;31:*.lha=01;31:*.lz4=01;31:*.lzh=01;31:"
        "*.lzma=01;31:*.tlz=01;31:*.txz=01;31:*.tzo=01;31:*.t7z=01;31:*.zip=01;31:*.z=01;31:"
        "*.dz=01;31:*.gz=01;31:*.lrz=01;31:*.lz=01;31:*.lzo=01;31:*.xz=01;31:*.zst=01;31:"
        "*.tzst=01;31:*.bz2=01;31:*.bz=01;31:*.tbz=01;31:*.tbz2=01;31:*.tz=01;31:*.deb=01;31:"
        "*.rpm=01;31:*.jar=01;31:*.war=01;31:*.ear=01;31:*.sar=01;31:*.rar=01;31:*.alz=01;31:"
        "*.ace=01;31:*.zoo=01;31:*.cpio=01;31:*.7z=01;31:*.rz=01;31:*.cab=01;31:*.wim=01;31:",
        "XDG_RUNTIME_DIR=/run/user/1000", "XDG_SESSION_TYPE=tty", "XDG_SESSION_CLASS=user",
        "XDG_DATA_DIRS=/usr/local/share:/usr/share", "XDG_CONFIG_DIRS=/etc/xdg",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "SSH_CONNECTION=10.0.0.2 52022 10.0.0.1 22",
        "SSH_CLIENT=10.0.0.2 52022 22", "SSH_TTY=/dev/pts/0", "MAIL=/var/mail/user", "EDITOR=vim",
        "PAGER=less", "LESS=-R", "LESSOPEN=| /usr/bin/lesspipe %s", "LESSCLOSE=/usr/bin/lesspipe %s %s",
        "HISTSIZE=10000", "HISTFILESIZE=20000", "HISTCONTROL=ignoreboth", "GOPATH=/home/user/go",
        "CARGO_HOME=/home/user/.cargo", "JAVA_HOME=/usr/lib/jvm/java-17-openjdk-amd64",
        "MANPATH=/usr/local/man:/usr/share/man", "TZ=Europe/Berlin", "LC_ALL=en_US.UTF-8",
        "COLORTERM=truecolor", "DISPLAY=:0", "HOSTNAME=workstation", "_=/usr/bin/envlist",
        "PS1=\\u@\\h:\\w\\$ ", "PROMPT_COMMAND=history -a", "GPG_TTY=/dev/pts/0"};
    typical.resize(40);
    std::size_t bytes = 0;
    for (const std::string& entry : typical) {
        bytes += entry.size() + 1;
    }
    typical[10] += std::string(bytes < 3072 ? 3072 - bytes : 0, 'x');  // LS_COLORS makes up the rest
    all.push_back(make("typical", typical));

    // Large: 1,000 entries of about 1.4 KB, about 1.4 MiB in all, of each kind of text.
    for (const Kind& kind : kinds()) {
        all.push_back(make(kind.environment, entries_of(kind, 1000)));
    }
    return all;
}

// One size of the scaling table: the environment's bytes and each program's instructions.
struct Point {
    std::size_t bytes = 0;
    double envlist = -1;
    double printenv = -1;
    double floor = -1;
};

// 1000000 as "1,000,000".
std::string grouped(double value)
{
    const std::string digits = std::to_string(std::llround(value));
    std::string s;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0) {
            s += ',';
        }
        s += digits[k];
    }
    return s;
}

// The scaling table as a chart, a plain SVG file: instructions against bytes, both on log scales,
// with the empty environment at the left edge. A line of envlist for each kind of text, and of
// printenv and the floor for ASCII only: neither looks at the text, so theirs hardly differ
// between the kinds.
bool write_chart(const std::string& path, const std::vector<std::vector<Point>>& scaling)
{
    constexpr double width = 640, height = 400;
    constexpr double left = 100, right = 620, top = 40, bottom = 340;
    constexpr double zero_gap = 50;  // from the empty environment to 1 KB
    double least = 0, most = 0;
    std::size_t largest = 1;
    for (const std::vector<Point>& line : scaling) {
        for (const Point& point : line) {
            for (double value : {point.envlist, point.printenv, point.floor}) {
                if (value > 0) {
                    least = least > 0 ? std::min(least, value) : value;
                    most = std::max(most, value);
                }
            }
            largest = std::max(largest, point.bytes);
        }
    }
    if (most <= 0) {
        errno = EINVAL;
        return false;
    }
    const double x_low = 3;  // 1 KB
    const double x_high = std::max(x_low + 1, std::log10(static_cast<double>(largest)) + 0.15);
    const double y_low = std::floor(std::log10(least));
    const double y_high = std::max(y_low + 1, std::ceil(std::log10(most)));
    auto x_of = [&](double bytes) {
        return bytes <= 0 ? left
                          : left + zero_gap + (std::log10(bytes) - x_low) / (x_high - x_low) * (right - left - zero_gap);
    };
    auto y_of = [&](double value) { return bottom - (std::log10(value) - y_low) / (y_high - y_low) * (bottom - top); };

    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        return false;
    }
    std::fprintf(f, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                    "font-family=\"sans-serif\" font-size=\"12\">\n",
                 width, height);
    std::fprintf(f, "<rect width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", width, height);
    std::fprintf(f, "<text x=\"%.0f\" y=\"22\" font-size=\"14\">Instructions of the whole process against the "
                    "environment size</text>\n",
                 left);
    for (double decade = y_low; decade <= y_high; ++decade) {
        const double y = y_of(std::pow(10, decade));
        std::fprintf(f, "<line x1=\"%.0f\" x2=\"%.0f\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>"
                        "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n",
                     left, right, y, y, left - 6, y + 4, grouped(std::pow(10, decade)).c_str());
    }
    const char* const sizes[] = {"0", "1 KB", "10 KB", "100 KB", "1 MB", "10 MB", "100 MB"};
    for (std::size_t k = 0; k < std::size(sizes) && x_low + static_cast<double>(k) - 1 <= x_high; ++k) {
        const double x = k == 0 ? left : x_of(std::pow(10, x_low + static_cast<double>(k) - 1));
        std::fprintf(f, "<line x1=\"%.1f\" x2=\"%.1f\" y1=\"%.0f\" y2=\"%.0f\" stroke=\"#ddd\"/>"
                        "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%s</text>\n",
                     x, x, top, bottom, x, bottom + 16, sizes[k]);
    }
    std::fprintf(f, "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">environment bytes (entries of about 1.4 KB; "
                    "0 entries at the left)</text>\n",
                 (left + right) / 2, bottom + 40);
    std::fprintf(f, "<text transform=\"translate(16 %.0f) rotate(-90)\" text-anchor=\"middle\">instructions "
                    "(callgrind, whole process)</text>\n",
                 (top + bottom) / 2);

    struct Line {
        std::string label;
        const char* colour;
        bool dashed;
        std::size_t kind;
        double Point::*program;
    };
    const char* const colours[] = {"#d62728", "#ff7f0e", "#2ca02c", "#9467bd"};
    std::vector<Line> lines;
    for (std::size_t k = 0; k < scaling.size(); ++k) {
        lines.push_back({"envlist, " + kinds()[k].text, colours[k % std::size(colours)], false, k, &Point::envlist});
    }
    lines.push_back({"printenv (any text)", "#1f77b4", true, 0, &Point::printenv});
    lines.push_back({"floor (any text)", "#7f7f7f", true, 0, &Point::floor});
    const char* const dashes = " stroke-dasharray=\"6 3\"";
    for (const Line& line : lines) {
        std::fprintf(f, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"2\"%s points=\"", line.colour,
                     line.dashed ? dashes : "");
        const char* separator = "";
        for (const Point& point : scaling[line.kind]) {
            if (point.*line.program > 0) {
                std::fprintf(f, "%s%.1f,%.1f", separator, x_of(static_cast<double>(point.bytes)),
                             y_of(point.*line.program));
                separator = " ";
            }
        }
        std::fprintf(f, "\"/>\n");
        for (const Point& point : scaling[line.kind]) {
            if (point.*line.program > 0) {
                std::fprintf(f, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2.5\" fill=\"%s\"/>",
                             x_of(static_cast<double>(point.bytes)), y_of(point.*line.program), line.colour);
            }
        }
        std::fprintf(f, "\n");
    }

    // The legend, at the top left, above the small environments' lines.
    const double legend_x = left + 12, legend_y = top + 10, row = 17;
    std::fprintf(f, "<rect x=\"%.0f\" y=\"%.0f\" width=\"245\" height=\"%.0f\" fill=\"white\" stroke=\"#bbb\"/>\n",
                 legend_x, legend_y, row * static_cast<double>(lines.size()) + 8);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const double y = legend_y + 16 + row * static_cast<double>(k);
        std::fprintf(f, "<line x1=\"%.0f\" x2=\"%.0f\" y1=\"%.0f\" y2=\"%.0f\" stroke=\"%s\" stroke-width=\"2\"%s/>"
                        "<text x=\"%.0f\" y=\"%.0f\">%s</text>\n",
                     legend_x + 8, legend_x + 36, y - 4, y - 4, lines[k].colour, lines[k].dashed ? dashes : "",
                     legend_x + 44, y, lines[k].label.c_str());
    }
    std::fprintf(f, "</svg>\n");
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv, char** envp)
{
    if (argc > 3 && std::string(argv[1]) == "--measure") {
        return measure(std::atoi(argv[2]), argv + 3, envp);
    }
    self = argv[0][0] == '/' ? argv[0] : std::string(getcwd(nullptr, 0)) + "/" + argv[0];
    if (argc < 3 || argc > 6) {
        std::fprintf(stderr, "usage: envlist_compare ENVLIST FLOOR [ROUNDS [CHART [ENVIRONMENT]]]\n");
        return 2;
    }
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 101;
    const std::string chart = argc > 4 ? argv[4] : "";
    const std::string only = argc > 5 ? argv[5] : "";
    const std::vector<Program> programs = {
        {"envlist", argv[1]}, {"printenv", "/usr/bin/printenv"}, {"env", "/usr/bin/env"}, {"floor", argv[2]}};
    const bool have_valgrind = access("/usr/bin/valgrind", X_OK) == 0;

    std::printf("| environment | entries | bytes | program | instructions | wall /dev/null (us) | wall pipe (us) | peak RSS (KiB) | minor faults |\n");
    std::printf("|---|---:|---:|---|---:|---:|---:|---:|---:|\n");
    std::vector<std::string> ratios;
    for (const Environment& environment : environments()) {
        if (!only.empty() && environment.name != only) {
            continue;
        }
        const std::size_t n = programs.size();
        std::vector<std::vector<double>> wall_null(n), wall_pipe(n);
        std::vector<long> peak(n, 0), faults(n, -1);
        // The rounds' orders a Williams square (E. J. Williams, "Experimental designs balanced for
        // the estimation of residual effects of treatments", Australian Journal of Scientific
        // Research, 1949): over n rounds every program runs in every place once and right after
        // every other program once. A plain rotation (A B C D, then B C D A, ...) gave each
        // program the same one before it every round, and the program after the other build ran
        // 1 to 2 % faster than the same file elsewhere.
        std::vector<std::size_t> first_order(n), order(n);
        for (std::size_t k = 0, low = 0, high = n - 1; k < n; ++k) {
            first_order[k] = k % 2 == 0 ? low++ : high--;  // 0, n-1, 1, n-2, ...: 0 3 1 2 for four
        }
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t k = 0; k < n; ++k) {
                order[k] = (first_order[k] + static_cast<std::size_t>(round)) % n;
            }
            for (const std::size_t p : order) {
                wall_null[p].push_back(run_once({programs[p].path}, environment.entries, Sink::dev_null, nullptr));
                wall_pipe[p].push_back(run_once({programs[p].path}, environment.entries, Sink::pipe, nullptr));
            }
        }
        std::vector<double> ins(n, -1), med_null(n), med_pipe(n);
        for (std::size_t p = 0; p < n; ++p) {
            for (int k = 0; k < 3; ++k) {
                long figures[2] = {0, 0};
                run_once({programs[p].path}, environment.entries, Sink::dev_null, &figures);
                peak[p] = std::max(peak[p], figures[0]);
                faults[p] = faults[p] < 0 ? figures[1] : std::min(faults[p], figures[1]);
            }
            if (have_valgrind) {
                ins[p] = instructions(programs[p], environment.entries);
            }
            med_null[p] = median(wall_null[p]) * 1e6;
            med_pipe[p] = median(wall_pipe[p]) * 1e6;
            std::printf("| %s | %zu | %zu | %s | %.0f | %.0f | %.0f | %ld | %ld |\n", environment.name.c_str(),
                        environment.entries.size(), environment.bytes, programs[p].name.c_str(), ins[p],
                        med_null[p], med_pipe[p], peak[p], faults[p]);
        }
        char line[400];
        std::snprintf(line, sizeof line,
                      "| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %+ld | %zu | %ld / %ld |",
                      environment.name.c_str(), ins[0] / ins[1], ins[0] / ins[3], med_null[0] / med_null[1],
                      med_null[0] / med_null[2], med_pipe[0] / med_pipe[1], med_pipe[0] / med_pipe[2],
                      med_null[0] / med_null[3], peak[0] - peak[1], 3 * environment.bytes / 1024, faults[0],
                      faults[1]);
        ratios.push_back(line);
    }
    std::printf("\nRatios (envlist / other; the ratios of the medians of %d rounds):\n\n", rounds);
    std::printf("| environment | instr / printenv | instr / floor | wall null / printenv | wall null / env | wall pipe / printenv | wall pipe / env | wall null / floor | RSS - printenv's (KiB) | 3 x env (KiB) | minor faults envlist / printenv |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const std::string& r : ratios) {
        std::printf("%s\n", r.c_str());
    }

    // Scaling: instructions against the environment's size, entries of about 1.4 KB of each kind.
    if (have_valgrind && chart != "-") {
        std::printf("\nScaling (instructions, whole process; entries of about 1.4 KB of each kind of text):\n\n");
        std::printf("| kind | entries | bytes | envlist | printenv | floor | envlist / printenv |\n"
                    "|---|---:|---:|---:|---:|---:|---:|\n");
        std::vector<std::vector<Point>> scaling;
        for (const Kind& kind : kinds()) {
            scaling.emplace_back();
            for (int count : {0, 1, 10, 100, 1000}) {
                const Environment e = make(kind.environment, entries_of(kind, count));
                const Point point = {e.bytes, instructions(programs[0], e.entries),
                                     instructions(programs[1], e.entries), instructions(programs[3], e.entries)};
                std::printf("| %s | %d | %zu | %.0f | %.0f | %.0f | %.2f |\n", kind.text.c_str(), count, e.bytes,
                            point.envlist, point.printenv, point.floor, point.envlist / point.printenv);
                scaling.back().push_back(point);
            }
        }
        if (!chart.empty() && !write_chart(chart, scaling)) {
            std::perror(chart.c_str());
            return 2;
        }
    } else if (!chart.empty() && chart != "-") {
        std::fprintf(stderr, "envlist_compare: the chart needs valgrind\n");
        return 2;
    }
    return 0;
}
