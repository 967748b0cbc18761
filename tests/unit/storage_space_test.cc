// The storage seam's promises (store/storage_space.h), checked on each kind of space through
// StorageSpace& alone, and what only a share does: its connection's errors and its reconnection.

#include "store/storage_space.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/random_id.h"
#include "store/local_space.h"
#include "store/pool_space.h"
#include "store/share_location.h"
#include "store/share_space.h"

namespace store {
namespace {

using base::ErrorCode;
using base::Status;

// Opens spaces of one kind on a fresh folder of a test's own; each open() is another client of it, as
// another process would be.
class SpaceFactory {
public:
    // Virtual because the fixture owns a factory through unique_ptr<SpaceFactory>, and the folder,
    // client and strings of the derived kind must go with it.
    virtual ~SpaceFactory() = default;
    // Empty when this kind can be tested here, else why not.
    virtual std::string unavailable() const = 0;
    // Makes the test's empty folder.
    virtual Status prepare(const std::string& test) = 0;
    virtual Status open(std::unique_ptr<StorageSpace>* space) = 0;
    // Removes the test's folder.
    virtual void cleanup() = 0;
};

// getenv returns null for an unset variable, and a std::string can't be built from null. Unset and
// empty therefore look the same to the callers, which take both as "not configured".
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

// The share named by KR_TEST_SMB_URL (smb://HOST:PORT/SHARE), logged in as KR_TEST_SMB_USER with
// KR_TEST_SMB_PASSWORD; each test works in a folder of its own below it.
class ShareFactory : public SpaceFactory {
public:
    // Only reads the environment. Nothing connects before prepare(), so unavailable() can be asked
    // of a factory that was never prepared.
    ShareFactory()
        : url_(environment("KR_TEST_SMB_URL")),
          user_(environment("KR_TEST_SMB_USER")),
          password_(environment("KR_TEST_SMB_PASSWORD")) {}

    // The URL alone decides. With a URL but no user or password the tests still run, with an empty
    // login.
    std::string unavailable() const override {
        return url_.empty()
                   ? "no share to test on: KR_TEST_SMB_URL, KR_TEST_SMB_USER and KR_TEST_SMB_PASSWORD "
                     "name one"
                   : "";
    }
    // Connects root_ to the share itself without creating anything, then clears the test's folder.
    // The folder isn't made here: open() passes true for create and makes it. ShareSpaceTest
    // counts on this, as it first checks that the folder is missing.
    Status prepare(const std::string& test) override {
        Status status = parseShareLocation(url_, &share_);
        if (status.ok()) status = ShareSpace::open(share_, user_, password_, false, &root_);
        folder_ = "space-test/" + test;
        // Clears what an interrupted earlier run may have left under the same test name. When
        // there is nothing to clear, remove() still succeeds.
        if (status.ok()) status = root_->remove(folder_);
        return status;
    }
    Status open(std::unique_ptr<StorageSpace>* space) override {
        std::unique_ptr<ShareSpace> opened;
        Status status = ShareSpace::open(location(), user_, password_, true, &opened);
        *space = std::move(opened);
        return status;
    }
    void cleanup() override {
        // TearDown runs even when SetUp failed, and root_ is still null if the URL didn't parse.
        if (root_ == nullptr) return;
        Status status = root_->remove(folder_);
        EXPECT_TRUE(status.ok()) << status.message();
    }

    // Where the test's folder lies, for opening it directly. The path of share_ is replaced, not
    // extended, while root_ resolves folder_ below its own location, so the two agree only when
    // the URL names the share with no folder after it.
    ShareLocation location() const {
        ShareLocation location = share_;
        location.path = folder_;
        return location;
    }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    // Valid only after prepare() succeeded, as it dereferences root_. Its names start at the
    // share, so a test's entry has to be given as location().path plus the name.
    ShareSpace& root() { return *root_; }

private:
    const std::string url_, user_, password_;
    ShareLocation share_;
    std::string folder_;
    std::unique_ptr<ShareSpace> root_;
};

// The pool named by KR_TEST_CEPH_POOL of the cluster whose ceph.conf KR_TEST_CEPH_CONF names, reached as
// KR_TEST_CEPH_USER with the key KR_TEST_CEPH_KEY; each test works in a namespace of its own, with a short
// lease so that a dead holder's lock runs out soon.
class PoolFactory : public SpaceFactory {
public:
    PoolFactory() : user_(environment("KR_TEST_CEPH_USER")), key_(environment("KR_TEST_CEPH_KEY")) {
        location_.pool = environment("KR_TEST_CEPH_POOL");
        settings_.cephConf = environment("KR_TEST_CEPH_CONF");
        settings_.timeoutSeconds = 20;
        // AHolderThatDiedHoldsNothing waits some 20 seconds for a dead client's lock to lapse. A
        // lease of 3 seconds runs out well within that, and a longer one must stay below it.
        settings_.leaseSeconds = 3;
    }

    // As with the share, one variable decides: a pool name without the other settings counts as
    // available, and the failure then shows in open().
    std::string unavailable() const override {
        return location_.pool.empty() ? "no pool to test on: KR_TEST_CEPH_CONF, KR_TEST_CEPH_POOL, "
                                        "KR_TEST_CEPH_USER and KR_TEST_CEPH_KEY name one"
                                      : "";
    }
    // Only picks a name. The random suffix keeps a run apart from whatever an earlier run of the
    // same test left, so nothing has to be cleared first, and wrong credentials are first noticed
    // by open().
    Status prepare(const std::string& test) override {
        location_.space = test + "-" + base::randomHex(4);
        return Status();
    }
    Status open(std::unique_ptr<StorageSpace>* space) override {
        std::unique_ptr<PoolSpace> opened;
        Status status = PoolSpace::open(location_, settings_, user_, key_, true, &opened);
        *space = std::move(opened);
        return status;
    }
    // Opens a client of its own, as the factory keeps none and the fixture has already dropped its
    // space.
    void cleanup() override {
        std::unique_ptr<StorageSpace> space;
        Status status = open(&space);
        // The empty name stands for the root of the space, so this removes everything the test
        // made.
        if (status.ok()) status = space->remove("");
        EXPECT_TRUE(status.ok()) << status.message();
        std::vector<std::string> left;
        // Listing once more catches a removal that reports success yet leaves entries behind. If
        // an earlier step failed, the list is skipped and the failed status fails the check.
        if (status.ok()) status = space->list("", &left);
        EXPECT_TRUE(status.ok() && left.empty()) << status.message();
    }

private:
    const std::string user_, key_;
    PoolLocation location_;
    PoolSettings settings_;
};

// A local folder under /tmp, opened afresh (its own descriptor) for each open().
class LocalFactory : public SpaceFactory {
public:
    std::string unavailable() const override { return ""; }
    // The test's name isn't needed, as mkdtemp makes a unique folder. It writes the name it chose
    // over the XXXXXX, which is why the pattern is a writable array and not a pointer to a
    // literal.
    Status prepare(const std::string&) override {
        char pattern[] = "/tmp/space_testXXXXXX";
        if (::mkdtemp(pattern) == nullptr) return base::systemError("can't make a folder");
        folder_ = pattern;
        return Status();
    }
    // Two calls share nothing but the folder on disk, so locks and guards are tested between
    // separately opened layouts. On failure *space keeps what it held.
    Status open(std::unique_ptr<StorageSpace>* space) override {
        StorageLayout layout;
        Status status = StorageLayout::open(folder_, false, &layout);
        if (status.ok()) space->reset(new LocalSpace(std::move(layout)));
        return status;
    }
    void cleanup() override { std::filesystem::remove_all(folder_); }

private:
    std::string folder_;
};

// Creates the file and writes the bytes in pieces of at most the given size. The piece must not be
// 0, or the loop would never advance. Empty bytes skip the loop, so the file is created and
// finished with no write at all. After a failed write finish() isn't called and the sink is just
// dropped.
Status writeFile(const StorageSpace& space, const std::string& name, const std::string& bytes, size_t piece) {
    std::unique_ptr<ByteSink> sink;
    Status status = space.create(name, &sink);
    // The last piece is what remains: 9449529 bytes in pieces of 1000003 make nine whole pieces
    // and one of 449502.
    for (size_t done = 0; status.ok() && done < bytes.size(); done += piece)
        status = sink->write(bytes.data() + done, std::min(piece, bytes.size() - done));
    return status.ok() ? sink->finish() : status;
}

// Reads the whole file into *bytes, replacing what was there. After a failure *bytes holds what
// arrived before it, so callers check the status first. The size is what read() reports,
// independent of the bytes counted here, which lets a test compare the two.
Status readFile(const StorageSpace& space, const std::string& name, std::string* bytes,
                uint64_t* size = nullptr) {
    std::unique_ptr<ArchiveSource> source;
    Status status = space.read(name, &source, size);
    bytes->clear();
    while (status.ok()) {
        const void* data;
        size_t got;
        status = source->read(&data, &got);
        // A successful read of no bytes marks the end of the file, and the status returned is then
        // that success.
        if (!status.ok() || got == 0) break;
        bytes->append(static_cast<const char*>(data), got);
    }
    return status;
}

// Sorted, so that tests can compare with a fixed list whatever order the space returns. A failed
// listing is recorded against the test but doesn't stop it.
std::vector<std::string> listed(const StorageSpace& space, const std::string& folder) {
    std::vector<std::string> names;
    Status status = space.list(folder, &names);
    EXPECT_TRUE(status.ok()) << status.message();
    std::sort(names.begin(), names.end());
    return names;
}

using FactoryMaker = std::function<std::unique_ptr<SpaceFactory>()>;

// The parameter is a function that makes a factory, not a factory, so each test gets a fresh one
// and the environment is read when the test runs, not when the suites are registered.
class StorageSpaceTest : public testing::TestWithParam<FactoryMaker> {
protected:
    void SetUp() override {
        factory_ = GetParam()();
        std::string why = factory_->unavailable();
        // Skipping returns from SetUp, and GoogleTest then leaves out the test body but still
        // calls TearDown.
        if (!why.empty()) GTEST_SKIP() << why;
        // For a parameterized test name() includes the index of the parameter, such as
        // "MakesListsAndRemovesTrees/0", so on a share the folder is
        // space-test/MakesListsAndRemovesTrees/0.
        Status status = factory_->prepare(testing::UnitTest::GetInstance()->current_test_info()->name());
        if (status.ok()) status = factory_->open(&space_);
        ASSERT_TRUE(status.ok()) << status.message();
    }
    void TearDown() override {
        // The fixture's client is closed before the folder is removed under it. The other clients
        // and locks of a test are locals of its body and are gone by now.
        space_.reset();
        // A skipped test never got as far as prepare(), so there is nothing to clean up and
        // perhaps nothing to connect to.
        if (factory_->unavailable().empty()) factory_->cleanup();
    }

    std::unique_ptr<SpaceFactory> factory_;
    std::unique_ptr<StorageSpace> space_;
};

TEST_P(StorageSpaceTest, CreatesExclusivelyAndReadsBackWhatWasWritten) {
    // Several of the pieces a store may keep a file in, the last one short.
    std::string bytes((9 << 20) + 12345, '\0');
    // Neighbouring bytes differ (the first are 0, 15, 30, 46), so data shifted by a byte or so at
    // the joint of two pieces doesn't compare equal. A constant fill would hide that.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 9);
    // Pieces that fit no chunk size evenly.
    ASSERT_TRUE(writeFile(*space_, "a", bytes, 1000003).ok());
    std::unique_ptr<ByteSink> again;
    // The name is taken, so create() must refuse it rather than truncate or replace the file. The
    // full comparison below also shows that the refused call left the contents alone.
    EXPECT_FALSE(space_->create("a", &again).ok());

    std::string back;
    uint64_t size = 0;
    Status status = readFile(*space_, "a", &back, &size);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(size, bytes.size());
    // Compared outside EXPECT_EQ, which on a mismatch would print both strings of 9 MB.
    EXPECT_TRUE(back == bytes);

    std::unique_ptr<ArchiveSource> source;
    EXPECT_TRUE(space_->read("missing", &source).is(ErrorCode::kNotFound));
    ASSERT_TRUE(space_->makeFolder("folder").ok());
    // Only failure is asked for here, not a particular code as for the missing name, so the kinds
    // of space may report a folder in their own way.
    EXPECT_FALSE(space_->read("folder", &source).ok());
}

TEST_P(StorageSpaceTest, MakesListsAndRemovesTrees) {
    // Starts as the opposite of what is expected, so the check below fails if makeFolder() doesn't
    // set it.
    bool existed = true;
    ASSERT_TRUE(space_->makeFolder("t", &existed).ok());
    EXPECT_FALSE(existed);
    // Making a folder that is already there succeeds; the flag is the only thing that tells the
    // two cases apart.
    ASSERT_TRUE(space_->makeFolder("t", &existed).ok());
    EXPECT_TRUE(existed);
    ASSERT_TRUE(space_->makeFolder("t/sub").ok());
    ASSERT_TRUE(writeFile(*space_, "t/sub/f", "x", 1).ok());
    ASSERT_TRUE(writeFile(*space_, "t/g", "", 1).ok());
    // Success for an existing name holds for folders only: a file of that name is an error.
    EXPECT_FALSE(space_->makeFolder("t/g").ok());
    EXPECT_EQ(listed(*space_, "t"), (std::vector<std::string>{"g", "sub"}));
    bool found = false;
    ASSERT_TRUE(space_->exists("t/sub/f", &found).ok());
    EXPECT_TRUE(found);

    // One call takes the whole tree: the subfolder, the file in it and the empty file beside it.
    ASSERT_TRUE(space_->remove("t").ok());
    ASSERT_TRUE(space_->exists("t", &found).ok());
    EXPECT_FALSE(found);
    // Removing what is already gone succeeds. ShareFactory::prepare() depends on this when a test
    // runs for the first time.
    EXPECT_TRUE(space_->remove("t").ok());
    EXPECT_TRUE(space_->sync("").ok());
}

TEST_P(StorageSpaceTest, RenamesOnlyToANameThatDoesNotExist) {
    ASSERT_TRUE(space_->makeFolder("pending").ok());
    ASSERT_TRUE(writeFile(*space_, "pending/data", "d", 1).ok());
    // Set to true beforehand, so that the successful rename has to clear it.
    bool inTheWay = true;
    ASSERT_TRUE(space_->rename("pending", "done", &inTheWay).ok());
    EXPECT_FALSE(inTheWay);
    EXPECT_EQ(listed(*space_, ""), (std::vector<std::string>{"done"}));
    EXPECT_EQ(listed(*space_, "done"), (std::vector<std::string>{"data"}));

    ASSERT_TRUE(writeFile(*space_, "other", "o", 1).ok());
    // A folder and a file as targets. The file matters most: a plain POSIX rename would silently
    // replace it with "other".
    for (const char* to : {"done", "done/data"}) {
        SCOPED_TRACE(to);
        EXPECT_FALSE(space_->rename("other", to, &inTheWay).ok());
        EXPECT_TRUE(inTheWay);
    }
    std::string bytes;
    // The contents must still be "d". An "o" would mean that the refused rename had replaced the
    // file after all.
    ASSERT_TRUE(readFile(*space_, "done/data", &bytes).ok());
    EXPECT_EQ(bytes, "d");

    // A missing source is told apart from a taken target: the code is kNotFound, and the flag,
    // left true by the loop above, must be cleared.
    EXPECT_TRUE(space_->rename("gone", "new", &inTheWay).is(ErrorCode::kNotFound));
    EXPECT_FALSE(inTheWay);
}

TEST_P(StorageSpaceTest, AGuardedRenameHappensOnlyWhileItsGuardHolds) {
    ASSERT_TRUE(space_->makeFolder("data").ok());
    ASSERT_TRUE(space_->makeFolder("data/base").ok());
    ASSERT_TRUE(space_->makeFolder("pending").ok());
    ASSERT_TRUE(space_->makeFolder("pending/new").ok());
    RenameGuard guard;
    // The names that have to exist at the moment of the rename. With data/base there the first
    // rename goes through; once it is removed, the same guard stops the next one.
    guard.present = {"data/base"};
    ASSERT_TRUE(space_->renameGuarded("pending/new", "data/new", &guard).ok());

    ASSERT_TRUE(space_->remove("data/base").ok());
    ASSERT_TRUE(space_->makeFolder("pending/next").ok());
    EXPECT_FALSE(space_->renameGuarded("pending/next", "data/next", &guard).ok());
    // The guard reports which of its names was gone, so a caller can say what the folder depended
    // on.
    EXPECT_EQ(guard.missing, "data/base");
    EXPECT_EQ(listed(*space_, "data"), (std::vector<std::string>{"new"}));

    // Where the store can tell, a change to data/ by another client since the mark stops the rename, and
    // the rename's own change moves the mark on.
    RenameGuard marked;
    // Only the mark is set in this guard and its list of names stays empty, so the mark alone
    // decides the renames that follow.
    ASSERT_TRUE(space_->dataMark(&marked.mark).ok());
    // An empty mark means that this store can't tell whether data/ changed, and the rest of the
    // test doesn't apply to it.
    if (marked.mark.empty()) return;
    ASSERT_TRUE(space_->renameGuarded("pending/next", "data/next", &marked).ok());
    // Moves the folder back under the same guard. This passes only if the first rename renewed the
    // mark; with the old one, the client's own change would look like another's.
    ASSERT_TRUE(space_->renameGuarded("data/next", "pending/next", &marked).ok());
    std::unique_ptr<StorageSpace> other;
    ASSERT_TRUE(factory_->open(&other).ok());
    ASSERT_TRUE(other->makeFolder("data/other").ok());
    // The folder made by the other client came after the mark was last renewed, so the rename is
    // refused, changed is set, and "next" stays in pending.
    EXPECT_FALSE(space_->renameGuarded("pending/next", "data/next", &marked).ok());
    EXPECT_TRUE(marked.changed);
    EXPECT_EQ(listed(*space_, "pending"), (std::vector<std::string>{"next"}));
}

TEST_P(StorageSpaceTest, LockKeepsOutOtherHoldersUntilReleased) {
    ASSERT_TRUE(space_->makeFolder("b1").ok());
    ASSERT_TRUE(writeFile(*space_, "b1/data", "d", 1).ok());
    std::unique_ptr<SpaceLock> held;
    bool locked = false;
    ASSERT_TRUE(space_->lock("b1", &held, &locked).ok());
    ASSERT_TRUE(locked);

    std::unique_ptr<StorageSpace> other;
    ASSERT_TRUE(factory_->open(&other).ok());
    std::unique_ptr<SpaceLock> otherHeld;
    // A lock held elsewhere is an ordinary answer, not an error: the status is OK and locked is
    // false. Callers have to look at both.
    ASSERT_TRUE(other->lock("b1", &otherHeld, &locked).ok());
    EXPECT_FALSE(locked);

    // A pending folder is committed by a rename while its writer holds the lock.
    ASSERT_TRUE(space_->rename("b1", "b2").ok());
    // Renamed back so that the other client can ask for the same name. The lock must neither block
    // its holder's renames nor be lost in them.
    ASSERT_TRUE(space_->rename("b2", "b1").ok());

    // Destroying the SpaceLock is what releases it; there is no separate call for that.
    held.reset();
    ASSERT_TRUE(other->lock("b1", &otherHeld, &locked).ok());
    EXPECT_TRUE(locked);
    otherHeld.reset();
    // Whatever a store keeps in order to lock must not show up in a listing, where it would be
    // taken for an entry.
    EXPECT_EQ(listed(*space_, ""), (std::vector<std::string>{"b1"}));
}

TEST_P(StorageSpaceTest, MakesAPendingFolderLockedFromItsFirstMoment) {
    std::unique_ptr<SpaceLock> held, again;
    // Starts as true, so the first call has to clear it.
    bool taken = true;
    ASSERT_TRUE(space_->makeLockedFolder("p", &held, &taken).ok());
    ASSERT_FALSE(taken);
    ASSERT_NE(held, nullptr);
    // Even the client that holds the folder can't make it a second time. That is reported through
    // taken with an OK status, and no lock is handed out.
    ASSERT_TRUE(space_->makeLockedFolder("p", &again, &taken).ok());
    EXPECT_TRUE(taken);
    EXPECT_EQ(again, nullptr);

    std::unique_ptr<StorageSpace> other;
    ASSERT_TRUE(factory_->open(&other).ok());
    bool locked = true;
    // The other client finds the folder already locked, so making and locking leave no gap in
    // which a second client could take the folder for abandoned.
    ASSERT_TRUE(other->lock("p", &again, &locked).ok());
    EXPECT_FALSE(locked);
    ASSERT_TRUE(other->makeLockedFolder("p", &again, &taken).ok());
    EXPECT_TRUE(taken);
}

TEST_P(StorageSpaceTest, AHolderThatDiedHoldsNothing) {
    ASSERT_TRUE(space_->makeFolder("b").ok());
    // The child reports through this pipe once it holds the lock, so the parent doesn't try the
    // lock too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A client of its own, as another process writing a backup.
        std::unique_ptr<StorageSpace> space;
        std::unique_ptr<SpaceLock> held;
        bool locked = false;
        // Evaluated from left to right and stopping at the first failure: 'y' means that the space
        // opened, the call succeeded and the lock was really taken. The child then pauses, still
        // holding it.
        char answer =
            factory_->open(&space).ok() && space->lock("b", &held, &locked).ok() && locked ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 'n';
    // Blocks until the child has answered. The parent closed its own writing end above, so if the
    // child dies without answering, the read returns 0 instead of waiting forever.
    EXPECT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    std::unique_ptr<SpaceLock> held;
    bool locked = true;
    // Tried while the child is alive and holds the lock, but judged only after the kill below.
    Status status = space_->lock("b", &held, &locked);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The checks wait until the child is killed and reaped, as a failed ASSERT returns at once and
    // would leave the child paused for good. SIGKILL also lets no destructor run, so the lock is
    // never released by the holder itself.
    ASSERT_EQ(answer, 'y');
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_FALSE(locked);

    // A server notices a dead client's connection on its own time.
    for (int attempt = 0; attempt < 200 && !locked; ++attempt) {
        // At most 200 tries 100 ms apart, about 20 seconds. The loop ends as soon as the lock is
        // taken, so only a lock that never lapses costs the whole time.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(space_->lock("b", &held, &locked).ok());
    }
    EXPECT_TRUE(locked);
}

INSTANTIATE_TEST_SUITE_P(Local, StorageSpaceTest,
                         testing::Values(FactoryMaker([] { return std::make_unique<LocalFactory>(); })));
INSTANTIATE_TEST_SUITE_P(Share, StorageSpaceTest,
                         testing::Values(FactoryMaker([] { return std::make_unique<ShareFactory>(); })));
INSTANTIATE_TEST_SUITE_P(Pool, StorageSpaceTest,
                         testing::Values(FactoryMaker([] { return std::make_unique<PoolFactory>(); })));

// What only a share does.
class ShareSpaceTest : public testing::Test {
protected:
    // Opens no space, unlike StorageSpaceTest: these tests choose the login, the location and the
    // create flag themselves.
    void SetUp() override {
        std::string why = factory_.unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        Status status = factory_.prepare(testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_TRUE(status.ok()) << status.message();
    }
    void TearDown() override {
        if (factory_.unavailable().empty()) factory_.cleanup();
    }

    // Reports only how opening went. The space is destroyed on return, so any client it leaves for
    // reuse is there for the next call.
    Status open(const ShareLocation& location, const std::string& password, bool create) {
        std::unique_ptr<ShareSpace> space;
        return ShareSpace::open(location, factory_.user(), password, create, &space);
    }

    ShareFactory factory_;
};

TEST_F(ShareSpaceTest, NamesWhatRefusedTheConnection) {
    ShareLocation location = factory_.location();
    // One character too many makes the password wrong while the user and the share stay right, so
    // only the login can be refused.
    Status status = open(location, factory_.password() + "x", true);
    EXPECT_TRUE(status.is(ErrorCode::kDenied));
    EXPECT_EQ(status.message(),
              "the share " + location.shareName() + " refused the login of " + factory_.user());

    // The login is right now, but the folder doesn't exist and create is false. This works only
    // because the refused attempt above made nothing.
    status = open(location, factory_.password(), false);
    EXPECT_TRUE(status.is(ErrorCode::kNotFound));
    EXPECT_EQ(status.message(), "the backup storage folder " + location.name() + " does not exist");

    ShareLocation noShare = location;
    noShare.share += "-none";
    // With create set, a missing folder would be made, but a missing share is still an error.
    status = open(noShare, factory_.password(), true);
    EXPECT_EQ(status.message(), "the share " + noShare.shareName() + " does not exist");

    // A port that was free a moment ago: nothing listens there.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port is 0 from the zero-initialised address, so the kernel picks a free one. The socket
    // is never put to listen.
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Asks which port was picked. It comes in network order, hence the ntohs below.
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);
    ShareLocation closed = location;
    closed.host = "127.0.0.1";
    closed.port = ntohs(address.sin_port);
    status = open(closed, factory_.password(), true);
    EXPECT_EQ(status.message(),
              "can't reach the SMB server 127.0.0.1:" + std::to_string(closed.port) + ": Connection refused");
}

TEST_F(ShareSpaceTest, ASessionOfOneLoginIsNeverLentToTheNext) {
    // The SMB clients a space leaves are reused: one a right password logged in must not let a wrong one in.
    ShareLocation location = factory_.location();
    // The right login has to come first and succeed, or there would be no session to lend. The
    // second call differs from it in the password alone.
    ASSERT_TRUE(open(location, factory_.password(), true).ok());
    Status status = open(location, factory_.password() + "x", true);
    EXPECT_TRUE(status.is(ErrorCode::kDenied)) << status.message();
}

TEST_F(ShareSpaceTest, LogsInWithTheDomainGivenBeforeTheUser) {
    // Both separators, backslash and slash, have to be split into a domain and a user.
    for (const std::string& login : {"WORKGROUP\\" + factory_.user(), "WORKGROUP/" + factory_.user()}) {
        std::unique_ptr<ShareSpace> space;
        Status status = ShareSpace::open(factory_.location(), login, factory_.password(), true, &space);
        EXPECT_TRUE(status.ok()) << login << ": " << status.message();
    }
}

TEST_F(ShareSpaceTest, KeepsNamesThatAUrlWouldEncode) {
    ShareLocation location = factory_.location();
    // Two levels that don't exist yet, with a space and letters outside ASCII. Opening with create
    // set has to make both.
    location.path += "/bäck ups/ü";
    std::unique_ptr<ShareSpace> space;
    Status status = ShareSpace::open(location, factory_.user(), factory_.password(), true, &space);
    ASSERT_TRUE(status.ok()) << status.message();
    // Windows' reserved characters (?, *, :, ...) aside, as a server refuses them.
    const std::string odd = "a %41+#1=&;ü";
    // Taken as part of a URL, "%41" would turn into "A" and everything from "#" on would be cut
    // off, so a missing or doubled encoding changes the name.
    status = writeFile(*space, odd, "o", 1);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(listed(*space, ""), (std::vector<std::string>{odd}));
    // Looks from the root as well. A space that encoded its own path and decoded it again would
    // agree with itself, but the names on the server would be wrong.
    EXPECT_EQ(listed(factory_.root(), factory_.location().path), (std::vector<std::string>{"bäck ups"}));
    EXPECT_EQ(listed(factory_.root(), factory_.location().path + "/bäck ups"),
              (std::vector<std::string>{"ü"}));
}

TEST_F(ShareSpaceTest, ALockOutlivingItsSpaceIsReleasedWithIt) {
    std::unique_ptr<ShareSpace> holder;
    ASSERT_TRUE(
        ShareSpace::open(factory_.location(), factory_.user(), factory_.password(), true, &holder).ok());
    std::unique_ptr<SpaceLock> held, otherHeld;
    bool locked = false;
    // No folder "b" was made: the lock is expected to succeed all the same.
    ASSERT_TRUE(holder->lock("b", &held, &locked).ok() && locked);
    // The space goes while held is still alive. The lock must be released at this point, and held,
    // destroyed only at the end of the test, must cope with its space being gone.
    holder.reset();
    // Asks through another client, which reaches the same entry by its path from the share.
    ASSERT_TRUE(factory_.root().lock(factory_.location().path + "/b", &otherHeld, &locked).ok());
    EXPECT_TRUE(locked);
}

// Run by the test's driver once it made the share read-only (KR_TEST_SMB_READ_ONLY=1).
TEST_F(ShareSpaceTest, NamesTheEntryThatWasDenied) {
    if (environment("KR_TEST_SMB_READ_ONLY") != "1") GTEST_SKIP() << "the share is not read-only";
    std::unique_ptr<ShareSpace> share;
    ShareLocation location = factory_.location();
    // Opens the share's own root, and without create, as nothing can be made on a read-only share.
    location.path.clear();
    Status status = ShareSpace::open(location, factory_.user(), factory_.password(), false, &share);
    ASSERT_TRUE(status.ok()) << status.message();
    std::unique_ptr<ByteSink> sink;
    status = share->create("x", &sink);
    EXPECT_TRUE(status.is(ErrorCode::kDenied));
    // The message gives the full name of the entry, the location followed by "/x", and not just
    // the name passed to create().
    EXPECT_EQ(status.message(), "permission denied on " + location.name() + "/x");
}

// KR_TEST_SMB_RESTART="REQUEST_FD DONE_FD": a byte written to the first asks the test's driver to restart
// the server, which writes a byte to the second once it serves again.
TEST_F(ShareSpaceTest, ReconnectsAfterTheServerRestarts) {
    int request = -1, done = -1;
    // sscanf returns 2 only when both numbers were read, so a variable that is unset or holds just
    // one number skips the test.
    if (std::sscanf(environment("KR_TEST_SMB_RESTART").c_str(), "%d %d", &request, &done) != 2)
        GTEST_SKIP() << "no way to restart the server: KR_TEST_SMB_RESTART names none";
    std::unique_ptr<StorageSpace> space;
    ASSERT_TRUE(factory_.open(&space).ok());
    ASSERT_TRUE(writeFile(*space, "before", "b", 1).ok());

    char byte = 'r';
    ASSERT_EQ(::write(request, &byte, 1), 1);
    // Waits for the driver's answer. The space stays open meanwhile, so its connection belongs to
    // the server that was stopped.
    ASSERT_EQ(::read(done, &byte, 1), 1);

    // The first call after the restart has to succeed without a retry by the caller, and the file
    // written before must still be there.
    EXPECT_EQ(listed(*space, ""), (std::vector<std::string>{"before"}));
    Status status = writeFile(*space, "after", "a", 1);
    EXPECT_TRUE(status.ok()) << status.message();
    // A new client must see both files, which shows that the write after the restart reached the
    // server.
    std::unique_ptr<StorageSpace> fresh;
    status = factory_.open(&fresh);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(listed(*fresh, ""), (std::vector<std::string>{"after", "before"}));
}

}  // namespace
}  // namespace store
