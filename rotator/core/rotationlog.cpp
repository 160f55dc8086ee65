/*
 * Keeps the rotation log as a capped list of one-line strings. Addwarning, addPlain and setLines
 * all go through add, which flattens each line with oneLine and drops it once kMaxLines lines are
 * held. Marked lines get their date and time from the injected Clock through dateTime, which turns
 * a clock exception into an empty date. saveIn joins the lines with CR LF and hands the whole text
 * to platform::replaceDurably, so the file is written in one step.
 */
#include "rotator/core/rotationlog.h"

#include "platform/fileops.h"
#include "platform/visibletext.h"

#include <fcntl.h>

#include <ctime>
#include <exception>

namespace rotator {

namespace {

// Upper bound on the log's lines, so that a runaway caller cannot exhaust memory.
constexpr size_t kMaxLines = 1'000'000;

} // namespace

std::string SystemClock::dateTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // A failing time() or localtime_r gives "" rather than a wrong date.
    if (now == static_cast<std::time_t>(-1) || !::localtime_r(&now, &local))
        return {};
    char text[64];
    // The format needs 19 characters, so 64 always fits; strftime would return 0 otherwise, giving
    // "".
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, n);
}

std::string oneLine(std::string_view text) {
    std::string line(text);
    // A CR becomes a blank only before an LF, and that LF becomes one too, so "a\r\nb" gives "a
    // b"; a bare CR stays for visibleText to show.
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == '\n' || (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n'))
            line[i] = ' ';
    return platform::visibleText(line);
}

std::string RotationLog::dateTime() {
    try {
        return oneLine(clock_.dateTimeText());
    } catch (const std::exception&) {
        return {};
    }
}

void RotationLog::Addwarning(const std::string& text, LogLine kind) {
    if (kind == LogLine::Error) {
        errorsEncountered_ = true;
        add("! " + dateTime() + " - " + text);
    } else if (!options_.LogOnlyErrors) {
        add("* " + dateTime() + " - " + text);
    }
}

void RotationLog::addPlain(const std::string& text) {
    add(text);
}

// Edited lines go through add too, so they are flattened and capped like logged ones.
void RotationLog::setLines(std::vector<std::string> lines) {
    lines_.clear();
    for (std::string& line : lines)
        add(std::move(line));
}

void RotationLog::add(const std::string& line) {
    // Lines past the cap are dropped without notice.
    if (lines_.size() < kMaxLines)
        lines_.push_back(oneLine(line));
}

void RotationLog::save(const std::string& fileName) const {
    saveIn(AT_FDCWD, fileName);
}

void RotationLog::saveIn(int dir, const std::string& fileName) const {
    if (fileName.empty())
        throw platform::FileError("No log file name");
    std::string data;
    for (const std::string& line : lines_) {
        data += line;
        data += "\r\n";
    }
    // A link at its name is replaced: whoever may write the log's folder chooses no file.
    if (const int err =
            platform::replaceDurably(dir, fileName.c_str(), data, 0666, platform::OldMode::Kept))
        throw platform::FileError("Cannot write " + fileName + ": " + platform::describeError(err));
}

} // namespace rotator
