/*
 * Implements a SQLite VFS whose files are strings in one process-wide map from path to shared
 * bytes. After install(), SQLite calls open() with a path; the handle it fills shares the bytes
 * with the map entry, and the I/O methods then work on them through that handle. One mutex guards
 * the map, the bytes and the writer counts, so connections on different threads can use the same
 * path. Deleting or replacing an entry leaves open handles on their old bytes until close.
 */
#ifndef FUZZ_MEMORY_SQLITE_FILES_H_
#define FUZZ_MEMORY_SQLITE_FILES_H_

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Every SQLite file of the process (catalogues, entry indexes, their journals) kept in memory by path, as a
// file system would keep them, instead of on disk. The storage targets open a database or two per input:
// on disk each input cost a few milliseconds of system calls and fresh pages, in memory a small fraction of
// that. The fuzz target puts an input's database at a path with put(), then the code under test opens it
// there as usual. Without shared memory SQLite keeps a rollback journal where WAL was asked for; of the locks
// only the reserved one is kept, as it tells another connection that a journal belongs to a running write
// and isn't one to roll back.
class MemorySqliteFiles {
public:
    // Makes the in-memory files SQLite's default; the disk VFS serves the rest (randomness, time).
    static void install() {
        // Static because SQLite keeps the pointer after registration.
        static sqlite3_vfs vfs;
        // Has to come before the registration below, while the default is still the disk VFS. For
        // the same reason install() runs once: a second call would find this VFS here, and the
        // forwarding functions would call themselves without end.
        disk() = sqlite3_vfs_find(nullptr);
        vfs.iVersion = 1;
        // SQLite allocates this many bytes for each open file and passes them to open()
        // uninitialised as a File.
        vfs.szOsFile = sizeof(File);
        vfs.mxPathname = disk()->mxPathname;
        vfs.zName = "kr_fuzz_memory";
        vfs.xOpen = open;
        vfs.xDelete = remove;
        vfs.xAccess = access;
        vfs.xFullPathname = fullPathname;
        vfs.xDlOpen = [](sqlite3_vfs*, const char* name) { return disk()->xDlOpen(disk(), name); };
        vfs.xDlError = [](sqlite3_vfs*, int size, char* message) { disk()->xDlError(disk(), size, message); };
        vfs.xDlSym = [](sqlite3_vfs*, void* library, const char* symbol) {
            return disk()->xDlSym(disk(), library, symbol);
        };
        vfs.xDlClose = [](sqlite3_vfs*, void* library) { disk()->xDlClose(disk(), library); };
        vfs.xRandomness = [](sqlite3_vfs*, int size, char* out) {
            return disk()->xRandomness(disk(), size, out);
        };
        vfs.xSleep = [](sqlite3_vfs*, int microseconds) { return disk()->xSleep(disk(), microseconds); };
        vfs.xCurrentTime = [](sqlite3_vfs*, double* now) { return disk()->xCurrentTime(disk(), now); };
        vfs.xGetLastError = [](sqlite3_vfs*, int, char*) { return 0; };
        // The 1 makes this the default VFS, so code that opens a database without naming a VFS
        // gets it.
        if (sqlite3_vfs_register(&vfs, 1) != SQLITE_OK) std::abort();
    }

    // Replaces the whole entry rather than its bytes: a connection still open on path keeps the
    // old contents, and the new ones start with no writer.
    static void put(const std::string& path, std::string bytes) {
        std::lock_guard<std::mutex> guard(mutex());
        files()[path] = std::make_shared<Stored>(Stored{std::move(bytes), 0});
    }
    // Returns a copy; a path that doesn't exist gives the same empty string as an empty file.
    static std::string get(const std::string& path) {
        std::lock_guard<std::mutex> guard(mutex());
        auto found = files().find(path);
        return found == files().end() ? std::string() : found->second->bytes;
    }
    // Only the map lets go here. Handles still open hold their own share and release it in
    // close().
    static void clear() {
        std::lock_guard<std::mutex> guard(mutex());
        files().clear();
    }

private:
    struct Stored {
        std::string bytes;
        // Stays 0 or 1, since relock() refuses a second writer.
        int writers;  // connections that hold the reserved lock or more
    };
    using Shared = std::shared_ptr<Stored>;

    // SQLite sees only the sqlite3_file at the start, so base must stay the first member for the
    // cast in as() to hold. No constructor or destructor runs on this memory, which is why stored
    // is a plain pointer, made with new in open() and deleted in close().
    struct File {
        sqlite3_file base;
        Shared* stored;  // shared with the path's entry, which may go first
        int lock;
    };

    static sqlite3_vfs*& disk() {
        static sqlite3_vfs* vfs = nullptr;
        return vfs;
    }
    static std::mutex& mutex() {
        static std::mutex guard;
        return guard;
    }
    static std::map<std::string, Shared>& files() {
        static std::map<std::string, Shared> byPath;
        return byPath;
    }
    static File& as(sqlite3_file* file) { return *reinterpret_cast<File*>(file); }
    // The caller must hold the mutex for as long as it uses the reference.
    static std::string& of(sqlite3_file* file) { return (*as(file).stored)->bytes; }

    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
        static const sqlite3_io_methods methods = [] {
            sqlite3_io_methods version1{};
            version1.iVersion = 1;
            version1.xClose = close;
            version1.xRead = read;
            version1.xWrite = write;
            version1.xTruncate = truncate;
            version1.xSync = sync;
            version1.xFileSize = fileSize;
            version1.xLock = relock;
            version1.xUnlock = relock;
            version1.xCheckReservedLock = checkReservedLock;
            version1.xFileControl = fileControl;
            version1.xSectorSize = sectorSize;
            version1.xDeviceCharacteristics = deviceCharacteristics;
            return version1;
        }();
        auto* opened = reinterpret_cast<File*>(file);
        // SQLite calls xClose after a failed open if pMethods is set. Null until the end keeps
        // close() away from a File whose stored was never filled.
        opened->base.pMethods = nullptr;
        Shared stored;
        {
            std::lock_guard<std::mutex> guard(mutex());
            if (name == nullptr) {
                // SQLite passes no name for a temporary file. It gets bytes of its own that no
                // path leads to, and they go with the handle.
                stored = std::make_shared<Stored>(Stored{std::string(), 0});
            } else {
                auto found = files().find(name);
                if (found != files().end()) {
                    stored = found->second;
                } else if ((flags & SQLITE_OPEN_CREATE) != 0) {
                    stored = files()[name] = std::make_shared<Stored>(Stored{std::string(), 0});
                } else {
                    return SQLITE_CANTOPEN;
                }
                // The name goes at once, but the handle's share keeps the bytes usable until
                // close, as with an unlinked file on disk.
                if ((flags & SQLITE_OPEN_DELETEONCLOSE) != 0) files().erase(name);
            }
        }
        opened->stored = new Shared(std::move(stored));
        opened->lock = SQLITE_LOCK_NONE;
        opened->base.pMethods = &methods;
        if (outFlags != nullptr) *outFlags = flags;
        return SQLITE_OK;
    }
    // Deleting a path that isn't there succeeds too.
    static int remove(sqlite3_vfs*, const char* name, int) {
        std::lock_guard<std::mutex> guard(mutex());
        files().erase(name);
        return SQLITE_OK;
    }
    // Ignores which access is asked about: a file that exists counts as readable and writable.
    static int access(sqlite3_vfs*, const char* name, int, int* result) {
        std::lock_guard<std::mutex> guard(mutex());
        *result = files().count(name) != 0;
        return SQLITE_OK;
    }
    // The name is the map key exactly as spelled, so put() must use the same spelling as the code
    // that opens the database; a relative and an absolute form would be two files.
    static int fullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
        sqlite3_snprintf(size, out, "%s", name);
        return SQLITE_OK;
    }

    static int close(sqlite3_file* file) {
        std::lock_guard<std::mutex> guard(mutex());
        File& closed = as(file);
        // A connection closed in the middle of a write gives its place back, or others would get
        // SQLITE_BUSY from then on.
        if (closed.lock >= SQLITE_LOCK_RESERVED) --(*closed.stored)->writers;
        delete closed.stored;
        return SQLITE_OK;
    }
    static int read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
        std::lock_guard<std::mutex> guard(mutex());
        const std::string& bytes = of(file);
        // Clamping the start keeps the subtraction below from wrapping when the offset lies past
        // the end. In a 100-byte file, 40 bytes at offset 80 give start 80 and got 20; at offset
        // 200, start is 100 and got 0.
        const size_t start = std::min<size_t>(static_cast<size_t>(offset), bytes.size());
        const size_t got = std::min<size_t>(static_cast<size_t>(amount), bytes.size() - start);
        std::memcpy(out, bytes.data() + start, got);
        if (got == static_cast<size_t>(amount)) return SQLITE_OK;
        // SQLite requires the unread part of the buffer to be zeroed on a short read.
        std::memset(static_cast<char*>(out) + got, 0, static_cast<size_t>(amount) - got);
        return SQLITE_IOERR_SHORT_READ;
    }
    static int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
        std::lock_guard<std::mutex> guard(mutex());
        std::string& bytes = of(file);
        const size_t end = static_cast<size_t>(offset) + static_cast<size_t>(amount);
        // Growing fills any gap with zeros: 4096 bytes written at offset 8192 of a 4096-byte file
        // make it 12288 long, with 4096 to 8191 zero.
        if (bytes.size() < end) bytes.resize(end);
        std::memcpy(&bytes[static_cast<size_t>(offset)], data, static_cast<size_t>(amount));
        return SQLITE_OK;
    }
    static int truncate(sqlite3_file* file, sqlite3_int64 size) {
        std::lock_guard<std::mutex> guard(mutex());
        std::string& bytes = of(file);
        // Only ever shrinks; a size beyond the end changes nothing.
        if (bytes.size() > static_cast<size_t>(size)) bytes.resize(static_cast<size_t>(size));
        return SQLITE_OK;
    }
    static int sync(sqlite3_file*, int) { return SQLITE_OK; }
    static int fileSize(sqlite3_file* file, sqlite3_int64* size) {
        std::lock_guard<std::mutex> guard(mutex());
        *size = static_cast<sqlite3_int64>(of(file).size());
        return SQLITE_OK;
    }
    // Serves both xLock and xUnlock, as each passes the level to end up at. Only crossing
    // SQLITE_LOCK_RESERVED touches the count: shared to reserved takes it from 0 to 1, reserved to
    // exclusive leaves it, and exclusive to shared returns it to 0. A refused connection keeps the
    // level it had.
    static int relock(sqlite3_file* file, int level) {
        std::lock_guard<std::mutex> guard(mutex());
        File& locked = as(file);
        const bool had = locked.lock >= SQLITE_LOCK_RESERVED;
        const bool has = level >= SQLITE_LOCK_RESERVED;
        if (!had && has) {
            if ((*locked.stored)->writers > 0) return SQLITE_BUSY;
            ++(*locked.stored)->writers;
        } else if (had && !has) {
            --(*locked.stored)->writers;
        }
        locked.lock = level;
        return SQLITE_OK;
    }
    static int checkReservedLock(sqlite3_file* file, int* result) {
        std::lock_guard<std::mutex> guard(mutex());
        *result = (*as(file).stored)->writers > 0;
        return SQLITE_OK;
    }
    // The answer SQLite expects for a control it should handle itself.
    static int fileControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
    static int sectorSize(sqlite3_file*) { return 4096; }
    // Promises nothing special, such as atomic writes, so SQLite journals as on an ordinary disk.
    static int deviceCharacteristics(sqlite3_file*) { return 0; }
};

#endif  // FUZZ_MEMORY_SQLITE_FILES_H_
