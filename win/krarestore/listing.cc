/*
 * Fetches the backup catalogue, narrows it to what the user asked for and prints it in one of
 * three layouts. listBackupsCommand makes the request and hands the list to a ListBackupsOp, which
 * shares it rather than copying it. For the two table layouts buildLines turns the backups into
 * text rows and measures the columns, then printShort filters, sorts and prints them; printFull
 * does all its work alone, from its own records. Container IDs are compared as text throughout, so
 * 1000 comes before 101.
 */
#include "win/krarestore/listing.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "krl/krl_backup_type.h"
#include "krl/krl_text.h"
#include "win/krarestore/date_format.h"
#include "win/krarestore/restore_commands.h"
#include "win/krarestore/restore_global_options.h"
#include "win/krarestore/size_format.h"

namespace {

// The first 24 characters of ctime's text: the date without its line end.
std::string ctimeText(std::time_t time) {
    char text[64];
    // A time that ctime_r cannot convert gives an empty text, which prints as a blank column.
    if (ctime_r(&time, text) == nullptr) return std::string();
    return std::string(text, std::min<size_t>(24, std::char_traits<char>::length(text)));
}

const char kNoBackupsToShow[] = "No backups to show.\n";

// Orders rows by container ID, for a search among rows sorted so.
struct ByContainer {
    // equal_range compares row with word and word with row, so both overloads are needed. They
    // must order by the same text as the sort in printShort, or the search misses rows.
    bool operator()(const ListBackupsOp::Line* line, const std::string& veid) const {
        return line->texts[0] < veid;
    }
    bool operator()(const std::string& veid, const ListBackupsOp::Line* line) const {
        return veid < line->texts[0];
    }
};

}  // namespace

ListBackupsOp::ListBackupsOp(boost::shared_ptr<KRLBackupList> backups, bool full, bool compatMode)
    : backups_(std::move(backups)), full_(full), compatMode_(compatMode) {}

void ListBackupsOp::setFilter(const std::list<std::string>& filter) { filter_ = filter; }

bool ListBackupsOp::print() {
    if (full_ && !compatMode_) {
        printFull();
    } else {
        // printShort reads lines_ and widths_, so buildLines has to run first.
        buildLines();
        printShort();
    }
    return true;
}

const std::vector<size_t>& ListBackupsOp::columns() const {
    static const std::vector<size_t> normal = {0, 1, 2, 3, 4};
    // Backup ID, type and date are printed; the container ID in texts[0] stays out of the table
    // because printShort names it above the rows. The position in this list, not the text index,
    // selects the width, so texts[5] is measured in widths_[0]. A layout can have at most five
    // columns, the size of widths_.
    static const std::vector<size_t> compat = {5, 3, 2};
    return compatMode_ ? compat : normal;
}

bool ListBackupsOp::selected(const std::string& veid, const std::string& title) const {
    // Words must match in full: 10 does not select container 101. Compatibility rows have an empty
    // title, so there a non-empty word can match only the container ID.
    if (filter_.empty()) return true;
    return std::find(filter_.begin(), filter_.end(), veid) != filter_.end() ||
           std::find(filter_.begin(), filter_.end(), title) != filter_.end();
}

void ListBackupsOp::buildLines() {
    widths_.fill(0);
    lines_.clear();
    // With no backups not even the header is stored; printShort's size check covers that.
    if (backups_->empty()) return;
    lines_.reserve(backups_->size() + 1);
    const std::vector<size_t>& shown = columns();
    auto add = [this, &shown](Line line) {
        // printLine prints and pads the printable form, so that form is measured here, not the raw
        // text.
        for (size_t column = 0; column < shown.size(); ++column)
            widths_[column] = std::max(widths_[column], printableText(line.texts[shown[column]]).size());
        lines_.push_back(std::move(line));
    };
    Line header;
    if (compatMode_) {
        header.texts[5] = "backup ID";
        header.texts[3] = "type";
        header.texts[2] = "created";
    } else {
        header.texts = {"CTID", "Title", "Creation date/time", "Type", "Size", ""};
    }
    add(std::move(header));
    for (const KRLBackup& backup : *backups_) {
        BackupAttributes attributes(backup);
        if (!attributes.containerBackup) continue;
        Line line;
        line.texts[0] = attributes.veid;
        if (compatMode_) {
            line.texts[5] = backup.backupId;
            // Every type other than incremental is shown as full in this layout.
            line.texts[3] = backup.type == KRL_BACKUP_INCREMENTAL ? "incr" : "full";
            line.texts[2] = ctimeText(backup.creationTime);
        } else {
            line.texts[1] = attributes.backupTitle();
            line.texts[2] = formatDate(backup.creationTime);
            line.texts[3] = KRLBackupMBase::getBackupTypeString(backup.type);
            line.texts[4] = formatSize(backup.size);
        }
        add(std::move(line));
    }
}

void ListBackupsOp::printLine(const Line& line) const {
    const std::vector<size_t>& shown = columns();
    for (size_t column = 0; column < shown.size(); ++column) {
        const std::string text = printableText(line.texts[shown[column]]);
        // buildLines measured every stored line, so the width is never below the text's size and
        // the unsigned difference cannot wrap. If CTID is the longest text of its column, the
        // width is 4 and 101 gets one space of padding and one as separator.
        std::cout << text << std::string(widths_[column] - text.size(), ' ') << ' ';
    }
}

void ListBackupsOp::printShort() {
    // Fewer than two lines means no container backup at all: either nothing was stored or only the
    // header.
    if (lines_.size() < 2) {
        if (!compatMode_) std::cout << kNoBackupsToShow;
        return;
    }
    const Line& header = lines_.front();
    // Rows are pointers into lines_, so lines_ must not change until printing ends; sorting moves
    // the pointers and leaves the texts in place.
    std::vector<const Line*> rows;
    for (size_t i = 1; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (selected(line.texts[0], line.texts[1])) rows.push_back(&line);
    }
    // std::string compares as unsigned bytes; rows of one container keep their order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Line* a, const Line* b) { return a->texts[0] < b->texts[0]; });
    auto printRows = [this](auto first, auto last) {
        for (; first != last; ++first) {
            printLine(**first);
            std::cout << '\n';
        }
    };
    if (!compatMode_) {
        if (rows.empty()) {
            std::cout << kNoBackupsToShow;
            return;
        }
        printLine(header);
        std::cout << '\n';
        printRows(rows.begin(), rows.end());
        return;
    }
    if (filter_.empty()) {
        if (rows.empty()) return;
        std::cout << "\nVPS: ";
        for (size_t i = 0; i < rows.size(); ++i) {
            // Sorting has put equal IDs side by side, so comparing with the row before is enough
            // to name each once: rows 101, 101, 205 print as VPS: 101, 205.
            if (i > 0 && rows[i]->texts[0] == rows[i - 1]->texts[0]) continue;
            std::cout << (i == 0 ? "" : ", ") << printableText(rows[i]->texts[0]);
        }
        std::cout << '\n';
        printLine(header);
        std::cout << '\n';
        printRows(rows.begin(), rows.end());
        return;
    }
    // Each word gets its own block and header, in the order of the filter, and a repeated word
    // gets its block again. The search goes by container ID, so a title that is no container ID is
    // reported as empty.
    for (const std::string& word : filter_) {
        auto range = std::equal_range(rows.begin(), rows.end(), word, ByContainer());
        if (range.first == range.second) {
            std::cout << "\nVPS " << printableText(word) << "\n    empty\n" << '\n';
            continue;
        }
        std::cout << "\nVPS " << printableText(word) << '\n';
        printLine(header);
        std::cout << '\n';
        printRows(range.first, range.second);
    }
}

void ListBackupsOp::printFull() {
    std::vector<FullInformation> records;
    for (const KRLBackup& backup : *backups_) {
        BackupAttributes attributes(backup);
        if (!attributes.containerBackup) continue;
        FullInformation info;
        info.veid = attributes.veid;
        info.title = attributes.backupTitle();
        info.typeName = KRLBackupMBase::getBackupTypeString(backup.type);
        info.backupId = backup.backupId;
        info.description = attributes.backupDescription();
        info.parentEnvironment = attributes.parentEnvironment();
        info.size = backup.size;
        info.created = backup.creationTime;
        if (selected(info.veid, info.title)) records.push_back(std::move(info));
    }
    // Stable as in printShort: backups of one container stay in catalogue order.
    std::stable_sort(records.begin(), records.end(),
                     [](const FullInformation& a, const FullInformation& b) { return a.veid < b.veid; });
    if (records.empty()) {
        std::cout << kNoBackupsToShow;
    } else {
        for (const FullInformation& info : records) {
            std::cout << "CTID: " << printableText(info.veid) << '\n'
                      << "Title: " << printableText(info.title) << '\n'
                      << "Type:  " << info.typeName << '\n'
                      << "BackupID: " << printableText(info.backupId) << '\n'
                      << "Description: " << printableText(info.description) << '\n'
                      << "Parent environment: " << printableText(info.parentEnvironment) << '\n'
                      << "Size: " << formatSize(info.size) << '\n'
                      << "Creation date: " << formatDate(info.created) << '\n'
                      << '\n';
        }
    }
    std::cout << '\n';
}

bool listBackupsCommand(const ListArguments& arguments) {
    bool failed = false;
    boost::shared_ptr<KRLBackupList> backups =
        listBackups(arguments.latestOnly, KRLEID(), restoreGlobalOptions.folderPathOrNull(), &failed);
    std::cerr << (arguments.compatMode ? "listing...\n" : "Show existing backups...\n");
    // op shares the list with this function, so the erase below also changes what op prints.
    ListBackupsOp op(backups, arguments.full, arguments.compatMode);
    const std::list<std::string>& ids = arguments.ids;
    if (!ids.empty()) {
        // ListBackupsOp filters by container ID or title and knows no backup IDs, so for those the
        // list itself is cut down and the filter stays empty.
        if (restoreGlobalOptions.asBackupIds) {
            backups->erase(std::remove_if(backups->begin(), backups->end(),
                                          [&ids](const KRLBackup& backup) {
                                              return std::find(ids.begin(), ids.end(), backup.backupId) ==
                                                     ids.end();
                                          }),
                           backups->end());
        } else {
            op.setFilter(ids);
        }
    }
    // A failed request still ends with the line that nothing was found, as it always has.
    if (backups->empty()) {
        // Also reached when none of the given backup IDs is in the list. A list holding only other
        // kinds of backup gets past this check and is answered by op.print.
        std::cerr << "No backups found." << std::endl;
        return !failed;
    }
    op.print();
    // Rows that did arrive are printed even after a failed request, yet the command still reports
    // failure.
    return !failed;
}
