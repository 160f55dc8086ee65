/*
 * Reads and writes two line-based text files: the journal of a publication in progress and the
 * record of what the last publication put into a live folder. Every line is tab-separated fields,
 * escaped by appendEscaped and split back by fields, and each number is parsed strictly.
 * journalText builds a whole journal, writeJournal stores it, and markCommitted turns its
 * "pending" into "committed" in place. readJournal checks the header, the state, the live folder
 * and each step's names, and returns "" or the reason for refusing. recordText and readRecord do
 * the same for the record, and each reader also accepts one older header.
 */
#include "rotator/core/journal.h"

#include "gallery/core/rotationlist.h"
#include "rotator/core/publishparts.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <charconv>
#include <string_view>
#include <unordered_set>

namespace rotator {

using namespace publishing;
using platform::sameFolder;

namespace {

// Each reader accepts its current header and one older one: an old journal line has 8 fields, a
// current one 12, and an old record has no backup lines and no folder id.
constexpr const char* kJournalHeader = "turnvale publication 3";
// Written by an older Turnvale: without the fingerprints of the backups.
constexpr const char* kOldJournalHeader = "turnvale publication 2";
constexpr const char* kRecordHeader = "turnvale published 2";
// Written by an older Turnvale: the live folder by its path only.
constexpr const char* kOldRecordHeader = "turnvale published 1";

// Journal and record fields: "\" "\t" and "\n" escaped, so that any file name fits on its line.
void appendEscaped(std::string& out, std::string_view text) {
    // Copies each run up to the next special byte and then its two-byte escape. Taking the min
    // with size turns npos into the end of the last run, so "a\tb" becomes "a\\tb".
    for (size_t start = 0; start < text.size();) {
        const size_t special = std::min(text.find_first_of("\\\t\n", start), text.size());
        out.append(text, start, special - start);
        if (special < text.size())
            out += text[special] == '\\' ? "\\\\" : text[special] == '\t' ? "\\t" : "\\n";
        start = special + 1;
    }
}

// The tab-separated fields of line, unescaped, into out (whose strings are reused).
void fields(std::string_view line, std::vector<std::string>& out) {
    // field() hands out the next string of out, reusing it and growing out only when needed; the
    // resize at the end drops strings left over from a longer earlier line. An empty line gives
    // one empty field.
    size_t count = 0;
    const auto field = [&]() -> std::string& {
        if (count == out.size())
            out.emplace_back();
        out[count].clear();
        return out[count++];
    };
    // Lines without a backslash need no unescaping and are split at tabs directly.
    if (line.find('\\') == std::string_view::npos) {
        for (size_t start = 0;;) {
            const size_t tab = std::min(line.find('\t', start), line.size());
            field().assign(line.substr(start, tab - start));
            if (tab == line.size())
                break;
            start = tab + 1;
        }
    } else {
        std::string* f = &field();
        for (size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '\t') {
                f = &field();
            } else if (c == '\\' && i + 1 < line.size()) {
                const char e = line[++i];
                *f += e == 't' ? '\t' : e == 'n' ? '\n' : e;
            } else {
                *f += c;
            }
        }
    }
    out.resize(count);
}

std::string joined(const std::vector<std::string>& parts) {
    std::string line;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            line += '\t';
        appendEscaped(line, parts[i]);
    }
    return line + "\n";
}

// Digits of base only, no sign or space, that fit in 64 bits; false otherwise.
bool parseUnsigned(std::string_view text, std::uint64_t& value, int base = 10) {
    const char* digits = base == 16 ? "0123456789abcdef" : "0123456789";
    if (text.empty() || text.find_first_not_of(digits) != std::string_view::npos)
        return false;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return err == std::errc() && end == text.data() + text.size();
}

// "-0" reads as 0. INT64_MIN is refused because its magnitude is above INT64_MAX, and "-" or "--5"
// fail the digit check.
bool parseSigned(std::string_view text, std::int64_t& value) {
    const bool negative = !text.empty() && text.front() == '-';
    std::uint64_t magnitude = 0;
    if (!parseUnsigned(text.substr(negative ? 1 : 0), magnitude) || magnitude > INT64_MAX)
        return false;
    value = negative ? -std::int64_t(magnitude) : std::int64_t(magnitude);
    return true;
}

// Appends a tab and each field of p (size, inode, time, hash in hex), or tabs alone where
// there is none.
void appendPrint(std::string& line, const Fingerprint* p) {
    // Four empty fields stand for an absent print, so every step line keeps the same count of
    // fields.
    if (!p) {
        line += "\t\t\t\t";
        return;
    }
    const auto put = [&](auto value, int base) {
        // The largest 64-bit value has 20 decimal digits and 16 hex digits, so 24 bytes hold any
        // of the four values.
        char digits[24]; // 64 bits in base 10, a sign too
        line += '\t';
        line.append(digits, std::to_chars(digits, digits + sizeof digits, value, base).ptr);
    };
    put(p->size, 10);
    put(p->inode, 10);
    put(p->modified, 10);
    put(p->hash, 16);
}

// f must point at four consecutive fields: size, inode, time and hash.
bool parsePrint(const std::string* f, Fingerprint& p) {
    return parseUnsigned(f[0], p.size) && parseUnsigned(f[1], p.inode) &&
           parseSigned(f[2], p.modified) && parseUnsigned(f[3], p.hash, 16);
}

// The names a backup of name may have: its backup name, or, where that is taken by another
// file, the backup name + "." + 2 to 99.
bool isBackupOf(const std::string& backup, const std::string& name) {
    // With usual written as U, "U.7" passes, "U.07" fails the leading-zero check, "U.100" fails
    // the length limit, and "U.1" fails n >= 2.
    const std::string usual = backupName(name);
    if (backup == usual)
        return true;
    std::uint64_t n = 0;
    return startsWith(backup, usual + ".") && backup.size() <= usual.size() + 3 &&
           parseUnsigned(backup.substr(usual.size() + 1), n) && n >= 2 && n <= 99 &&
           backup[usual.size() + 1] != '0';
}

// A file name directly in the live folder or in its "thumbs/": nothing else is ever published.
bool publishableName(std::string_view name) {
    // "thumbs/a.jpg" passes as "a.jpg"; "thumbs/" leaves an empty name and "thumbs/x/y" keeps a
    // slash, so both are refused.
    if (name.substr(0, 7) == "thumbs/")
        name.remove_prefix(7);
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The name of target in live, "" when it is not one Turnvale publishes.
std::string nameInLive(const std::string& target, const std::string& live) {
    // The prefix is compared byte for byte, so live must end in "/" for this to mean "inside the
    // folder"; readJournal checks that before calling.
    if (target.size() <= live.size() || target.compare(0, live.size(), live) != 0)
        return "";
    const std::string name = target.substr(live.size());
    return publishableName(name) ? name : "";
}

// file is "" or a temporary of ours with suffix beside target.
bool ourFileBeside(const std::string& file, const std::string& target, const std::string& suffix) {
    // An empty file passes. Otherwise it must lie in the target's folder, carry a positive
    // temporaryOwner, and end in suffix with at least one byte before it.
    if (file.empty())
        return true;
    const std::string folder = folderPart(target);
    if (file.size() <= folder.size() || file.compare(0, folder.size(), folder) != 0)
        return false;
    const std::string name = file.substr(folder.size());
    return temporaryOwner(name) > 0 && name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The lines of text, without their "\n"; a last line without one is a line too.
std::vector<std::string_view> linesOf(std::string_view text) {
    // "a\n\nb\n" gives "a", "" and "b": the final newline adds no empty line, and empty text gives
    // no lines at all.
    std::vector<std::string_view> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace

// Line two holds the state and position, line three the live folder. Each step line holds four
// paths, each as live plus name (an empty name stays empty), then the temporary's print and the
// backup's print: 12 fields, as readJournal expects.
std::string journalText(bool committed, int position, const std::string& live,
                        const std::vector<Publication::Step>& steps) {
    std::string text = std::string(kJournalHeader) + "\n";
    text += joined({committed ? "committed" : "pending", std::to_string(position)});
    text += joined({"live", live});
    text.reserve(text.size() + steps.size() * (4 * live.size() + 200));
    for (const Publication::Step& s : steps) {
        for (const std::string* name : {&s.target, &s.temporary, &s.hold, &s.backup}) {
            if (name != &s.target)
                text += '\t';
            if (!name->empty()) {
                appendEscaped(text, live);
                appendEscaped(text, *name);
            }
        }
        // A step with no temporary is a removal, and a removal has no print.
        appendPrint(text, s.temporary.empty() ? nullptr : &s.print);
        appendPrint(text, s.backup.empty() ? nullptr : &s.backupPrint);
        text += '\n';
    }
    return text;
}

// The size limit is the one readJournal reads with, so a journal that is refused here could not
// have been read back.
int writeJournal(const std::string& file, const std::string& text) {
    if (text.size() > kMaxJournalBytes)
        return kJournalTooLarge;
    return platform::replaceDurably(AT_FDCWD, file.c_str(), text, 0600);
}

// Returns "" when the journal is usable, else a reason. position and committed are set before the
// steps are checked, and steps read before a refused line stay in journal.
std::string readJournal(const std::string& file, const std::string& live, Journal& journal) {
    std::string text;
    if (const int err = platform::readRegular(AT_FDCWD, file.c_str(), text, kMaxJournalBytes))
        return "it cannot be read (" + causeOf(err) + ")";
    if (text.empty())
        return "it is empty";
    const std::vector<std::string_view> lines = linesOf(text);
    const std::string foreign = "it is not a journal Turnvale wrote whole";
    // Text that does not end in "\n" was cut short and is refused as foreign.
    if (lines.size() < 3 || (lines[0] != kJournalHeader && lines[0] != kOldJournalHeader) ||
        text.back() != '\n')
        return foreign;
    const bool old = lines[0] == kOldJournalHeader;
    std::vector<std::string> state;
    fields(lines[1], state);
    std::uint64_t position = 0;
    // The position must be from 1 to kMaxRotations + 1.
    if (state.size() != 2 || (state[0] != "committed" && state[0] != "pending") ||
        !parseUnsigned(state[1], position) || position < 1 ||
        position > std::uint64_t(gallery::kMaxRotations) + 1)
        return foreign;
    journal.position = int(position);
    journal.committed = state[0] == "committed";
    std::vector<std::string> folder;
    fields(lines[2], folder);
    if (folder.size() != 2 || folder[0] != "live" || folder[1].empty() || folder[1].back() != '/')
        return foreign;
    const std::string& named = folder[1];
    // The live folder is compared with sameFolder, not by its text.
    if (!sameFolder(named, live))
        return "it is for the live folder " + named + ", not " + live;
    std::vector<std::string> f;
    for (size_t i = 3; i < lines.size(); ++i) {
        fields(lines[i], f);
        if (f.size() != (old ? 8u : 12u))
            return foreign;
        // The last member is true only for the current format, which carries backup prints.
        Publication::Step s{f[0], f[1], f[2], f[3], {}, {}, !old};
        const bool removal = s.temporary.empty();
        if (nameInLive(s.target, named).empty())
            return "it names the file " + s.target + ", outside the live folder " + named;
        for (const auto& [path, suffix] :
             {std::pair{s.temporary, kTemporarySuffix}, std::pair{s.hold, kHoldSuffix}})
            if (!ourFileBeside(path, s.target, suffix))
                return "it names the file " + path + ", which is not one of Turnvale's own";
        if (!s.backup.empty() && !isBackupOf(s.backup, s.target))
            return "it names the file " + s.backup + ", which is not the backup of " + s.target;
        // A print must be present exactly when its path is: four empty fields for a removal, four
        // valid numbers otherwise.
        if (removal ? (f[4] + f[5] + f[6] + f[7]) != "" : !parsePrint(&f[4], s.print))
            return foreign;
        if (!old && (s.backup.empty() ? (f[8] + f[9] + f[10] + f[11]) != ""
                                      : !parsePrint(&f[8], s.backupPrint)))
            return foreign;
        // Each path is left relative to the live folder, so steps hold names such as
        // "thumbs/b_thb.jpg".
        for (std::string* path : {&s.target, &s.temporary, &s.hold, &s.backup})
            if (!path->empty())
                path->erase(0, named.size());
        journal.steps.push_back(std::move(s));
    }
    return "";
}

// With no newline, find returns npos and state wraps to 0, so nothing changes. The tab checked
// after "pending" means the position field follows, and only those 7 characters are replaced.
void markCommitted(std::string& journal) {
    const size_t state = journal.find('\n') + 1;
    if (state > 0 && journal.compare(state, 8, "pending\t") == 0)
        journal.replace(state, 7, "committed");
}

// Each backup "backup" + name + print.
std::string recordText(const std::string& live, const FolderId& id,
                       const std::vector<Publication::Step>& steps,
                       const std::vector<PublishedFile>& carried) {
    // The header line names the live folder by its path and by the device and inode of its
    // FolderId.
    std::string text = std::string(kRecordHeader) + "\n" +
                       joined({"live", live, std::to_string(id.device), std::to_string(id.inode)});
    // The string_views in backups point into the strings of steps and carried, which outlive this
    // call.
    text.reserve(text.size() + (steps.size() + carried.size()) * 100);
    const auto line = [&](const char* tag, const std::string& name, const Fingerprint& p) {
        text += tag;
        appendEscaped(text, name);
        appendPrint(text, &p);
        text += '\n';
    };
    // A removed target is entered first so a backup of that name is not written, and each backup
    // name is written once, the steps' backups before the carried ones.
    std::unordered_set<std::string_view> backups;
    for (const Publication::Step& s : steps)
        if (!s.temporary.empty())
            line("", s.target, s.print);
        else
            backups.insert(s.target); // removed: an older backup given up is carried no more
    for (const Publication::Step& s : steps)
        if (!s.backup.empty() && backups.insert(s.backup).second)
            line("backup\t", s.backup, s.backupPrint);
    for (const PublishedFile& b : carried)
        if (backups.insert(b.name).second)
            line("backup\t", b.name, b.print);
    return text;
}

// record is reset first, so a None or Damaged result leaves it empty. A missing file is None, not
// Damaged.
RecordState readRecord(const std::string& recordFile, const std::string& live, Record& record) {
    record = Record{};
    std::vector<PublishedFile>& files = record.files;
    std::string text;
    const int err = platform::readRegular(AT_FDCWD, recordFile.c_str(), text, kMaxJournalBytes);
    if (err == ENOENT)
        return RecordState::None;
    const std::vector<std::string_view> lines = linesOf(text);
    // Damaged covers any read error other than ENOENT, fewer than two lines, an unknown header,
    // and text cut before its final newline.
    if (err != 0 || lines.size() < 2 ||
        (lines[0] != kRecordHeader && lines[0] != kOldRecordHeader) || text.back() != '\n')
        return RecordState::Damaged;
    const bool old = lines[0] == kOldRecordHeader;
    std::vector<std::string> named;
    fields(lines[1], named);
    FolderId id;
    if (named.size() != (old ? 2u : 4u) || named[0] != "live" ||
        (!old && !(parseUnsigned(named[2], id.device) && parseUnsigned(named[3], id.inode))))
        return RecordState::Damaged;
    // An old record names its live folder by path only, and one for another folder counts as no
    // record. A new record keeps its folder id in record.folder, and its path is not compared
    // here.
    if (old && !sameFolder(named[1], live))
        return RecordState::None;
    if (!old)
        record.folder = id;
    std::unordered_set<std::string> seen;
    std::vector<std::string> f;
    for (size_t i = 2; i < lines.size(); ++i) {
        fields(lines[i], f);
        // Only a current record has backup lines: six fields with "backup" first. A five-field
        // line is a published file, even one whose name is "backup".
        const bool backup = !old && f.size() == 6 && f[0] == "backup";
        const size_t at = backup ? 1 : 0;
        PublishedFile file;
        // One bad line clears everything already read and makes the whole record Damaged.
        if (f.size() != 5 + at || !publishableName(f[at]) || !parsePrint(&f[at + 1], file.print)) {
            record = Record{};
            return RecordState::Damaged;
        }
        file.name = f[at];
        // A file from an old record has no trusted inode, so it is matched with any inode.
        file.inode = old ? platform::Inode::Any : platform::Inode::Same;
        // A repeated file name keeps its first line only; backups are kept as they come.
        if (backup)
            record.backups.push_back(std::move(file));
        else if (seen.insert(file.name).second)
            files.push_back(std::move(file));
    }
    return RecordState::Read;
}

} // namespace rotator
