// Archives read back from storage, restored into a scratch folder: a corrupt or hostile archive ends in a
// clear error, never a crash or a write outside the target tree. The entry index is a real one that the
// engine made of a sample tree with every kind of entry (with its files' digests, which the restore checks
// against what the archive holds); the input is the archive (plain tar or zstd), which the seeds hold as the
// engine wrote it of the same tree. After each input nothing may have appeared beside the target.

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/memory_archive.h"
#include "fuzz/memory_sqlite_files.h"
#include "fuzz/scratch_folder.h"
#include "store/file_sink.h"
#include "store/tree_archiver.h"
#include "store/tree_restorer.h"

namespace {

const char kBackupId[] = "20261213T211500Z-0000000a";

ScratchFolder* fixture = nullptr;  // the sample tree and its index
ScratchFolder* scratch = nullptr;  // holds the target alone
std::string indexPath;

void write(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

// Every kind of entry the engine archives, with links that point out of the tree and back into it.
void makeSampleTree(const std::string& root) {
    namespace fs = std::filesystem;
    fs::create_directories(root + "/etc/app");
    fs::create_directories(root + "/var/empty");
    fs::create_directories(root + "/dev");
    write(root + "/etc/hosts", "127.0.0.1 localhost\n");
    write(root + "/etc/app/app.conf", "NAME=\"app\"\n");
    fs::create_hard_link(root + "/etc/hosts", root + "/etc/app/hosts.copy");
    fs::create_symlink("../hosts", root + "/etc/app/hosts.link");
    fs::create_symlink("/etc/passwd", root + "/etc/app/passwd.link");
    fs::create_symlink("../../../../outside", root + "/var/up");
    {
        std::ofstream sparse(root + "/var/sparse", std::ios::binary);
        sparse.seekp(256 * 1024);
        sparse << "end";
    }
    ::mkfifo((root + "/var/fifo").c_str(), 0600);
    // Device nodes need privilege: the tree goes without them otherwise.
    ::mknod((root + "/dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3));
}

std::string archive(const std::string& root, int compression, const std::string& index) {
    const std::string path = *fixture / ("archive" + std::to_string(compression));
    std::unique_ptr<store::FileSink> sink;
    store::ArchiveOptions options;
    options.backupId = kBackupId;
    options.compression = compression;
    options.threads = 1;
    QuietObserver observer;
    store::ArchiveStats stats;
    if (!store::FileSink::create(path, &sink).ok() ||
        !store::archiveTree(root, index, options, sink.get(), &observer, &stats).ok())
        std::abort();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (sodium_init() < 0) std::abort();
    fixture = new ScratchFolder();
    scratch = new ScratchFolder();
    const std::string root = *fixture / "tree";
    makeSampleTree(root);
    indexPath = *fixture / "index.db";
    const std::string plain = archive(root, 0, indexPath);
    // The seeds are these archives (and, for fuzz_entry_index, their index): KR_FUZZ_SEEDS names a folder to
    // write them to.
    if (const char* seeds = std::getenv("KR_FUZZ_SEEDS")) {
        write(std::string(seeds) + "/engine-plain.tar", plain);
        write(std::string(seeds) + "/engine-zstd.tar.zst", archive(root, 1, *fixture / "index-zstd.db"));
        std::filesystem::copy_file(indexPath, std::string(seeds) + "/engine-index.db");
    }
    // Each input's restore reads the index from memory, where it is put once.
    std::ifstream in(indexPath, std::ios::binary);
    std::string index(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    MemorySqliteFiles::install();
    MemorySqliteFiles::put(indexPath, std::move(index));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<store::BackupRecord> chain(1);
    chain[0].id = kBackupId;
    chain[0].size = size;
    store::RestoreOptions options;
    const std::string target = *scratch / "target";
    // Some inputs restore selected paths into a live tree, the rest the whole view into a new folder.
    if (size % 3 == 0) {
        std::filesystem::create_directories(target + "/etc/app");
        write(target + "/etc/hosts", "live\n");
        options.paths = {"/etc", "/var"};
        options.ignoreErrors = size % 2 == 0;
    }
    MemoryArchiveOpener opener(std::string(reinterpret_cast<const char*>(data), size));
    QuietObserver observer;
    store::RestoreStats stats;
    store::Status status = store::restoreTree(chain, store::singleIndex(indexPath), &opener, target, options, &observer, &stats);
    if (!status.ok() && status.message().empty()) std::abort();
    for (const auto& entry : std::filesystem::directory_iterator(scratch->path())) {
        if (entry.path() != target) {
            std::fprintf(stderr, "write beside the target: %s\n", entry.path().c_str());
            std::abort();
        }
    }
    scratch->clear();
    return 0;
}
