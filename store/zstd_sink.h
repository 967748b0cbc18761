#ifndef STORE_ZSTD_SINK_H_
#define STORE_ZSTD_SINK_H_

#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "store/tree_archiver.h"

namespace store {

// A ByteSink that compresses what it is given into one zstd frame for another sink. The frame carries the
// checksum of its contents, so that a reader notices damage anywhere in it (libarchive's zstd filter can't
// ask for one). Workers compress in parallel; the bytes still reach the wrapped sink on the caller's thread,
// in order. Used by one thread.
class ZstdSink : public ByteSink {
public:
    // `level` a zstd level; `threads` compression workers (0: compress on the caller's thread).
    static Status open(int level, int threads, ByteSink* out, std::unique_ptr<ZstdSink>* sink);
    ZstdSink(const ZstdSink&) = delete;
    ZstdSink& operator=(const ZstdSink&) = delete;

    Status write(const void* data, size_t size) override;
    // Ends the frame and hands the rest of it to the wrapped sink, which is not finished: its owner does
    // that.
    Status finish() override;

    // Compressed bytes given to the wrapped sink so far.
    uint64_t bytesOut() const { return bytesOut_; }

private:
    struct Free {
        void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
    };

    explicit ZstdSink(ByteSink* out);
    // Compresses `in` with `directive`; true in *done once zstd has nothing left for it.
    Status compress(ZSTD_inBuffer* in, ZSTD_EndDirective directive, bool* done);

    ByteSink* out_;
    std::unique_ptr<ZSTD_CCtx, Free> context_;
    std::vector<char> buffer_;
    uint64_t bytesOut_ = 0;
};

}  // namespace store

#endif  // STORE_ZSTD_SINK_H_
