// Times a whole Turnvale run as cron starts it against rsync doing the same work, in one run:
// the real program, copied into a data folder of its own as it is installed, started with an
// empty environment and timed from outside (start-up, locks, settings, record, journal,
// publish, log). Rows: into an empty live folder; over a rotation of other names and over one
// sharing half its names, each with backups off and on. rsync copies every file whatever its
// size and time (-I), removes what the rotation lacks (--delete) and, in the backup rows, keeps
// what it replaces (--backup); after each row every target must hold exactly the rotation's
// bytes. Each row runs on the folder given and on tmpfs (/dev/shm) unless --no-tmpfs. With
// --strace, every row is first run once under strace -c -f, Turnvale alone, for its system
// calls a file (threads and children included). Every row is timed in each of --rounds rounds
// (default 3), each on files made afresh; the medians of its times and of its rounds' ratios
// are printed.
// Usage: publish_bench [--dir FOLDER] [--program TURNVALE] [--no-tmpfs] [--strace]
//                      [--rounds R] [N...]
// (FOLDER default /var/tmp; TURNVALE default the turnvale built beside this program; N default
// 10000 50000). Needs rsync on PATH, and strace for --strace.

#include "platform/inifile.h"

#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A rotation folder of n files of 2 KB (thumbnails, photos and pages) numbered from first.
void makeRotation(const fs::path& folder, int n, int first, unsigned seed) {
    fs::create_directories(folder / "thumbs");
    std::mt19937 random(seed);
    std::string bytes(2048, ' ');
    for (int i = first; i < first + n; ++i) {
        for (char& c : bytes)
            c = char(random());
        char name[32];
        const int kind = i % 3;
        std::snprintf(name, sizeof name,
                      kind == 0   ? "thumbs/p%06d.jpg"
                      : kind == 1 ? "p%06d.jpg"
                                  : "p%06d.html",
                      i);
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
    std::ofstream(folder / "index.html") << "index " << seed;
}

double seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs command (no shell) and returns its wall time; ends the bench when it fails.
double timed(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double time = seconds(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string text;
        for (const std::string& arg : command)
            text += arg + " ";
        std::fprintf(stderr, "%sfailed\n", text.c_str());
        std::exit(1);
    }
    return time;
}

std::string which(const std::string& program) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
        if (::access((dir + program).c_str(), X_OK) == 0)
            return dir + program;
    return "";
}

// A data folder holding the program and one site of three rotations publishing into live.
struct Installation {
    fs::path data, site, live;

    void setUp(const fs::path& root, const fs::path& program) {
        data = root / "data";
        site = root / "site";
        live = root / "live";
        fs::create_directories(data);
        fs::copy_file(program, data / "turnvale");
        platform::IniFile(data / "sites.ini").writeString("Sites", "Site_1", "Bench");
    }

    // The command that publishes rotation, as cron starts it.
    std::vector<std::string> command(int rotation, bool backups) {
        platform::IniFile((data / "options.ini").string())
            .writeStrings("Options", {{"UseRotations", "True"},
                                      {"CreateBackups", backups ? "True" : "False"},
                                      {"EmailLog", "False"}});
        platform::IniFile ini((data / "Site_1.ini").string());
        ini.writeStrings("General", {{"Name", "Bench"},
                                     {"Path", site.string() + "/"},
                                     {"BaseHTMLName", "index.html"},
                                     {"LivePath", live.string() + "/"},
                                     {"AutoRotate", "True"},
                                     {"CurrentRotationPosition", std::to_string(rotation)},
                                     {"RotationCount", "3"}});
        for (const char* name : {"Rotation_1", "Rotation_2", "Rotation_3"})
            ini.writeString(name, "Status", "2");
        return {"/usr/bin/env",
                "-i",
                "PATH=/usr/bin:/bin",
                "HOME=" + data.string(),
                (data / "turnvale").string(),
                "/ROTATE"};
    }
};

double rsync(const fs::path& from, const fs::path& to, bool fsync, bool backups) {
    std::vector<std::string> command = {which("rsync"), "-a", "-I", "--delete", "--delay-updates"};
    if (fsync)
        command.push_back("--fsync");
    if (backups)
        command.insert(command.end(), {"--backup", "--suffix=.~"});
    command.insert(command.end(), {from.string() + "/", to.string() + "/"});
    return timed(command);
}

// The system calls of command, all its threads and children, from strace -c -f.
long systemCalls(std::vector<std::string> command, const fs::path& report) {
    command.insert(command.begin(), {which("strace"), "-c", "-f", "-o", report.string()});
    timed(command);
    std::ifstream in(report);
    std::string line, last;
    while (std::getline(in, line))
        if (line.find("total") != std::string::npos)
            last = line;
    std::istringstream fields(last);
    double percent = 0, secs = 0;
    long usecs = 0, calls = 0;
    fields >> percent >> secs >> usecs >> calls;
    return calls;
}

// The files below folder, relative, with their bytes; backups ("*.~*") left out.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (!entry.is_regular_file() || name.find(".~") != std::string::npos)
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// Ends the run unless every target holds exactly the rotation's files.
void expectPublished(const fs::path& rotation, const std::vector<fs::path>& targets) {
    const auto expected = filesBelow(rotation);
    for (const fs::path& target : targets)
        if (filesBelow(target) != expected) {
            std::fprintf(stderr, "%s does not hold exactly %s\n", target.c_str(), rotation.c_str());
            std::exit(1);
        }
}

// The rows in the order they run, each publishing a rotation over what the one before left.
struct Step {
    const char* what;
    int rotation;
    bool backups;
};
const Step kSteps[] = {{"into an empty folder", 1, false},
                       {"over other names, no backups", 2, false},
                       {"over other names, backups", 1, true},
                       {"over half its names, no backups", 3, false},
                       {"over half its names, backups", 1, true}};

// Times of one row: Turnvale's, rsync's with --fsync and without.
struct Times {
    double ours = 0, withFsync = 0, plain = 0;
};

// The rows of one file system and one size, once; each row's times, none when traced.
std::vector<Times> runRows(const fs::path& dir, const char* where, int n, const fs::path& program,
                           bool traced) {
    std::vector<Times> times;
    const fs::path root = dir / ("publish_bench." + std::to_string(::getpid()));
    Installation turnvale;
    turnvale.setUp(root, program);
    // Rotation 2 has none of rotation 1's names, rotation 3 half of them.
    makeRotation(turnvale.site / "Rotation_1", n, 0, 1);
    makeRotation(turnvale.site / "Rotation_2", n, n, 2);
    makeRotation(turnvale.site / "Rotation_3", n, n / 2, 3);

    for (const Step& step : kSteps) {
        const fs::path rotation = turnvale.site / ("Rotation_" + std::to_string(step.rotation));
        const std::vector<std::string> command = turnvale.command(step.rotation, step.backups);
        if (traced) {
            const long calls = systemCalls(command, root / "strace.txt");
            expectPublished(rotation, {turnvale.live});
            std::printf("%-6s %-7d %-32s %9.1f\n", where, n, step.what, double(calls) / n);
            std::fflush(stdout);
            continue;
        }
        Times t;
        t.ours = timed(command);
        t.withFsync = rsync(rotation, root / "r-fsync", true, step.backups);
        t.plain = rsync(rotation, root / "r-plain", false, step.backups);
        expectPublished(rotation, {turnvale.live, root / "r-fsync", root / "r-plain"});
        times.push_back(t);
    }
    fs::remove_all(root);
    return times;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each row of one file system and one size timed in rounds rounds; prints the median times
// and the median of each round's ratios (its runs timed one right after the other, so that a
// ratio holds while the machine's speed drifts between rounds).
void timeRows(const fs::path& dir, const char* where, int n, const fs::path& program, int rounds) {
    std::vector<std::vector<Times>> all;
    for (int round = 0; round < rounds; ++round)
        all.push_back(runRows(dir, where, n, program, false));
    for (size_t row = 0; row < all.front().size(); ++row) {
        std::vector<double> ours, withFsync, plain, toFsync, toPlain;
        for (const std::vector<Times>& round : all) {
            const Times& t = round[row];
            ours.push_back(t.ours);
            withFsync.push_back(t.withFsync);
            plain.push_back(t.plain);
            toFsync.push_back(t.ours / t.withFsync);
            toPlain.push_back(t.ours / t.plain);
        }
        std::printf("%-6s %-7d %-32s %8.2fs %8.2fs %8.2fs %8.2f %8.2f\n", where, n,
                    kSteps[row].what, median(ours), median(withFsync), median(plain),
                    median(toFsync), median(toPlain));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    fs::path dir = "/var/tmp";
    fs::path program = fs::canonical("/proc/self/exe").parent_path() / "turnvale";
    bool tmpfs = true, traced = false;
    int rounds = 3;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (arg == "--program" && i + 1 < argc)
            program = argv[++i];
        else if (arg == "--no-tmpfs")
            tmpfs = false;
        else if (arg == "--strace")
            traced = true;
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (const int n = std::atoi(arg.c_str());
                 n > 0 && arg.find_first_not_of("0123456789") == std::string::npos)
            counts.push_back(n);
        else {
            std::fprintf(stderr, "usage: publish_bench [--dir FOLDER] [--program TURNVALE] "
                                 "[--no-tmpfs] [--strace] [--rounds R] [N...]\n");
            return 2;
        }
    }
    if (counts.empty())
        counts = {10000, 50000};
    if (which("rsync").empty() || (traced && which("strace").empty())) {
        std::fprintf(stderr, "rsync%s is not installed\n", traced ? " or strace" : "");
        return 1;
    }
    if (!fs::exists(program)) {
        std::fprintf(stderr, "%s not found (--program)\n", program.c_str());
        return 1;
    }
    // The folder given is named for its file system: a folder in memory is "tmpfs".
    struct statfs mounted {};
    const bool inMemory = ::statfs(dir.c_str(), &mounted) == 0 && mounted.f_type == TMPFS_MAGIC;
    std::vector<std::pair<fs::path, const char*>> places = {{dir, inMemory ? "tmpfs" : "disk"}};
    if (tmpfs && fs::is_directory("/dev/shm"))
        places.push_back({"/dev/shm", "tmpfs"});
    if (traced) {
        std::printf("%-6s %-7s %-32s %9s\n", "fs", "files", "case", "calls/f");
        for (const auto& [place, where] : places)
            for (const int n : counts)
                runRows(place, where, n, program, true);
    }
    std::printf("%-6s %-7s %-32s %9s %9s %9s %8s %8s\n", "fs", "files", "case", "turnvale",
                "rsync+fs", "rsync", "x fsync", "x plain");
    for (const auto& [place, where] : places)
        for (const int n : counts)
            timeRows(place, where, n, program, rounds);
    return 0;
}
