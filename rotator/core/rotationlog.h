#pragma once
// The rotation log: one in-memory list of lines that the log dialog shows and edits, that is
// saved to the log file and e-mailed. Error lines start with "! ", information lines with "* ",
// each followed by the date and time, " - " and the text.

#include "rotator/core/rotationoptions.h"

#include <string>
#include <string_view>
#include <vector>

namespace rotator {

// The date and time as the log writes them; injected so that tests fix the time.
class Clock {
public:
    virtual ~Clock() = default;
    // May raise; the log then leaves the date and time empty.
    virtual std::string dateTimeText() = 0;
};

// The local date and time as "YYYY-MM-DD HH:MM:SS".
class SystemClock : public Clock {
public:
    std::string dateTimeText() override;
};

// What a line of the log says: an error, or information.
enum class LogLine { Error, Information };

class RotationLog {
public:
    // options is the live model the options dialog edits; its LogOnlyErrors is read per line.
    RotationLog(const TRotationOptions& options, Clock& clock) : options_(options), clock_(clock) {}

    // An error line always, and the run's error flag; an information line only when the
    // log is not restricted to errors.
    void Addwarning(const std::string& text, LogLine kind);
    // A line without marker or date.
    void addPlain(const std::string& text);

    void clear() { lines_.clear(); }
    bool empty() const { return lines_.empty(); }
    const std::vector<std::string>& lines() const { return lines_; }
    // The log as the user edited it in the log dialog.
    void setLines(std::vector<std::string> lines);

    bool ErrorsEncountered() const { return errorsEncountered_; }
    void clearErrorsEncountered() { errorsEncountered_ = false; }

    // Every line followed by CR LF, written through a temporary file that replaces fileName,
    // a link there too. Raises platform::FileError on failure (the old file then stays as it
    // was).
    void save(const std::string& fileName) const;
    // The same for the file name in the open folder dir.
    void saveIn(int dir, const std::string& name) const;

    // The date-time text of a line now; "" when the clock fails.
    std::string dateTime();

private:
    void add(const std::string& line);

    const TRotationOptions& options_;
    Clock& clock_;
    std::vector<std::string> lines_;
    bool errorsEncountered_ = false;
};

// One line of the log: each line break inside text (LF or CR LF) becomes a blank, and every
// other control byte shows as the mail of the log shows it ("^[" for ESC, "^M" for a bare CR).
std::string oneLine(std::string_view text);

} // namespace rotator
