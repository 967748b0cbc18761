#ifndef STORE_CONTENT_DIGEST_H_
#define STORE_CONTENT_DIGEST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/status.h"

struct evp_md_ctx_st;

namespace store {

// A SHA-256 digest computed as bytes come (through OpenSSL, which uses the CPU's SHA instructions: about
// 1.2 GB/s here against 0.45 GB/s for libsodium's BLAKE2b). What the storage records of a file's contents, an
// archive, an index and a manifest. Used by one thread.
class ContentDigest {
public:
    ContentDigest();
    ~ContentDigest();
    ContentDigest(const ContentDigest&) = delete;
    ContentDigest& operator=(const ContentDigest&) = delete;

    void update(const void* data, size_t size);
    // Adds `count` zero bytes (a sparse file's holes).
    void updateZeros(uint64_t count);
    // The digest of everything added, as 64 lowercase hex digits; starts a new digest.
    std::string finish();

    // The digest of the rest of the open file `fd` (named `path` in errors).
    static base::Status ofOpenFile(int fd, const std::string& path, std::string* hex);
    // The digest of a text.
    static std::string of(const std::string& text);

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
};

// A digest's bytes as the hex digits ContentDigest::finish() gives.
std::string digestHex(const unsigned char* bytes, size_t size);
// The bytes of a digest that finish() gave; empty when `hex` is not 64 lowercase hex digits.
std::string digestBytes(const std::string& hex);

}  // namespace store

#endif  // STORE_CONTENT_DIGEST_H_
