#ifndef WIN_KRARESTORE_LISTING_H_
#define WIN_KRARESTORE_LISTING_H_

#include <array>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <vector>

#include "win/krarestore/backup_catalogue.h"

// Prints a catalogue listing on stdout: a short table with one row per container backup, ordered by
// container ID as bytes, a full record per backup, or the compatibility layout (which wins over full).
// Records that are not container backups are never shown. One listing per object; main thread only.
class ListBackupsOp {
public:
    // One row of the short table. Normal layout: container ID, title, date, type name, size; compatibility
    // layout: container ID (grouping only), -, ctime date, "incr" or "full", -, backup ID.
    struct Line {
        std::array<std::string, 6> texts;
    };

    // What a full record shows.
    struct FullInformation {
        std::string veid;
        std::string title;
        std::string typeName;
        std::string backupId;
        std::string description;
        std::string parentEnvironment;
        uint64_t size = 0;
        std::time_t created = 0;
    };

    ListBackupsOp(boost::shared_ptr<KRLBackupList> backups, bool full, bool compatMode);

    // Shows only the rows whose container ID, or else title, is one of the words; empty shows every row.
    void setFilter(const std::list<std::string>& filter);
    bool print();

private:
    void buildLines();
    void printShort();
    void printFull();
    void printLine(const Line& line) const;
    // The printed columns of the layout, as indexes into Line::texts.
    const std::vector<size_t>& columns() const;
    bool selected(const std::string& veid, const std::string& title) const;

    boost::shared_ptr<KRLBackupList> backups_;
    bool full_;
    bool compatMode_;
    std::vector<Line> lines_;  // the header first, when there is one
    std::list<std::string> filter_;
    // Each printed column's width: its longest text over the header and every row built, shown or not.
    std::array<size_t, 5> widths_{};
};

#endif  // WIN_KRARESTORE_LISTING_H_
