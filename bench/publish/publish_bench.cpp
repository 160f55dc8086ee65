// Times Turnvale's publish of a rotation of N small files against rsync doing the same work,
// in one run: into an empty live folder, and over the previous rotation with backups off and
// on. rsync copies every file whatever its size and time (-I), removes what the rotation lacks
// (--delete) and, in the backups row, keeps what it replaces (--backup); after each row every
// target must hold exactly the rotation's bytes. Usage: publish_bench [--dir FOLDER] [N...]
// (FOLDER on the disk to measure; default /var/tmp; N default 10000 50000). Needs rsync on
// PATH.

#include "gallery/core/sitestore.h"
#include "platform/inifile.h"
#include "platform/prompts.h"
#include "rotator/core/rotationengine.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class FixedClock : public rotator::Clock {
public:
    std::string dateTimeText() override { return "bench"; }
};

class NoMailer : public rotator::LogMailer {
public:
    void sendLog(rotator::RotationLog&) override {}
};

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
    std::ofstream(folder / "index.html") << "index";
}

double seconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Time of one Turnvale run publishing the site's next rotation into live.
double publish(const fs::path& data, const fs::path& site, const fs::path& live, int position,
               bool backups) {
    platform::IniFile ini((data / "Site_1.ini").string());
    ini.writeStrings("General", {{"Name", "Bench"},
                                 {"Path", site.string() + "/"},
                                 {"BaseHTMLName", "index.html"},
                                 {"LivePath", live.string() + "/"},
                                 {"AutoRotate", "True"},
                                 {"CurrentRotationPosition", std::to_string(position)},
                                 {"RotationCount", "2"}});
    for (const char* rotation : {"Rotation_1", "Rotation_2"})
        ini.writeString(rotation, "Status", "2");
    platform::IniFile((data / "sites.ini").string()).writeString("Sites", "Site_1", "Bench");
    platform::IniFile((data / "options.ini").string())
        .writeString("Options", "UseRotations", "True");
    platform::DefaultPrompts prompts;
    gallery::SiteStore store(data.string() + "/", prompts);
    store.loadSiteList();
    rotator::TRotationOptions options;
    options.Logging = false;
    options.EmailLog = false;
    options.CreateBackups = backups;
    FixedClock clock;
    rotator::RotationLog log(options, clock);
    NoMailer mailer;
    rotator::RotationHost host;
    rotator::RotationEngine engine(store, options, log, prompts, mailer, host);
    engine.setAutomaticMode(true);
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    const int updated = engine.btnrotateallClick();
    const double time = seconds(start);
    if (updated != 1) {
        for (const std::string& line : log.lines())
            std::fprintf(stderr, "%s\n", line.c_str());
        std::exit(1);
    }
    return time;
}

double rsync(const fs::path& from, const fs::path& to, bool fsync, bool backups) {
    const std::string command = std::string("rsync -a -I --delete --delay-updates ") +
                                (fsync ? "--fsync " : "") +
                                (backups ? "--backup --suffix=.~ " : "") + "'" + from.string() +
                                "/' '" + to.string() + "/'";
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "%s failed\n", command.c_str());
        std::exit(1);
    }
    return seconds(start);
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

} // namespace

int main(int argc, char** argv) {
    fs::path dir = "/var/tmp";
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else
            counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty())
        counts = {10000, 50000};
    if (std::system("rsync --version >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "rsync is not installed\n");
        return 1;
    }
    std::printf("%-7s %-30s %9s %9s %9s %8s %8s\n", "files", "case", "turnvale", "rsync+fs",
                "rsync", "x fsync", "x plain");
    for (const int n : counts) {
        const fs::path root = dir / ("publish_bench." + std::to_string(::getpid()));
        const fs::path data = root / "data", site = root / "site";
        fs::create_directories(data);
        // Half of rotation 2's names are rotation 1's: a publish replaces half and removes half.
        makeRotation(site / "Rotation_1", n, 0, 1);
        makeRotation(site / "Rotation_2", n, n / 2, 2);
        const auto row = [&](const char* what, double ours, double withFsync, double plain) {
            std::printf("%-7d %-30s %8.2fs %8.2fs %8.2fs %8.2f %8.2f\n", n, what, ours, withFsync,
                        plain, ours / withFsync, ours / plain);
            std::fflush(stdout);
        };

        // Into an empty live folder, then over the previous rotation and back, with backups
        // off and on.
        const struct {
            const char* what;
            int rotation;
            bool backups;
        } steps[] = {{"into an empty folder", 1, false},
                     {"over the previous, no backups", 2, false},
                     {"over the previous, backups", 1, true}};
        for (const auto& step : steps) {
            const fs::path rotation = site / ("Rotation_" + std::to_string(step.rotation));
            const double ours = publish(data, site, root / "live", step.rotation, step.backups);
            const double withFsync = rsync(rotation, root / "r-fsync", true, step.backups);
            const double plain = rsync(rotation, root / "r-plain", false, step.backups);
            expectPublished(rotation, {root / "live", root / "r-fsync", root / "r-plain"});
            row(step.what, ours, withFsync, plain);
        }
        fs::remove_all(root);
    }
    return 0;
}
