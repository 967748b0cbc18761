/*
 * Streams data through a zstd context into a fixed buffer and passes each filled part on to the
 * wrapped sink. Both write() and finish() loop over compress(), which makes one zstd call per
 * round, and stop at the first error. Output is complete only after finish() succeeds.
 */
#include "store/zstd_sink.h"

#include <string>
#include <utility>

namespace store {

using base::ErrorCode;

namespace {

// Output is handed on in pieces of this size: large writes into a file or a stream, little memory.
const size_t kOutputSize = 1 << 20;

Status zstdError(size_t code) {
    return Status::error(ErrorCode::kFailed,
                         std::string("can't compress the archive: ") + ZSTD_getErrorName(code));
}

}  // namespace

ZstdSink::ZstdSink(ByteSink* out) : out_(out), context_(ZSTD_createCCtx()), buffer_(kOutputSize) {}

Status ZstdSink::open(int level, int threads, ByteSink* out, std::unique_ptr<ZstdSink>* sink) {
    std::unique_ptr<ZstdSink> opened(new ZstdSink(out));
    ZSTD_CCtx* context = opened->context_.get();
    // The constructor can't report a failed allocation, so it is checked here, before the context
    // is used.
    if (context == nullptr)
        return Status::error(ErrorCode::kFailed, "can't compress the archive: out of memory");
    const std::pair<ZSTD_cParameter, int> parameters[] = {
        {ZSTD_c_compressionLevel, level}, {ZSTD_c_checksumFlag, 1}, {ZSTD_c_nbWorkers, threads}};
    for (const auto& parameter : parameters) {
        // Fails for a nonzero worker count when the zstd library was built without threads.
        size_t rc = ZSTD_CCtx_setParameter(context, parameter.first, parameter.second);
        if (ZSTD_isError(rc)) return zstdError(rc);
    }
    *sink = std::move(opened);
    return Status();
}

// `in->pos` keeps the place between rounds, so the caller must pass the same `in` until *done.
Status ZstdSink::compress(ZSTD_inBuffer* in, ZSTD_EndDirective directive, bool* done) {
    ZSTD_outBuffer out = {buffer_.data(), buffer_.size(), 0};
    size_t left = ZSTD_compressStream2(context_.get(), &out, in, directive);
    if (ZSTD_isError(left)) return zstdError(left);
    if (out.pos > 0) {
        Status status = out_->write(buffer_.data(), out.pos);
        if (!status.ok()) return status;
        // Counted only after the wrapped sink took the bytes.
        bytesOut_ += out.pos;
    }
    // With workers, zstd may keep input of an unfinished job and output nothing yet: that is done for now.
    *done = directive == ZSTD_e_continue ? in->pos == in->size : left == 0;
    return Status();
}

Status ZstdSink::write(const void* data, size_t size) {
    ZSTD_inBuffer in = {data, size, 0};
    bool done = false;
    while (!done) {
        Status status = compress(&in, ZSTD_e_continue, &done);
        if (!status.ok()) return status;
    }
    return Status();
}

Status ZstdSink::finish() {
    ZSTD_inBuffer in = {nullptr, 0, 0};
    bool done = false;
    // Each round yields at most 1 MiB, so 2.5 MiB still held back needs at least three.
    while (!done) {
        Status status = compress(&in, ZSTD_e_end, &done);
        if (!status.ok()) return status;
    }
    return Status();
}

}  // namespace store
