/*
 * Wraps one OpenSSL SHA-256 context that is ready for input from construction on and again after
 * each finish(). Files, texts and runs of zeros all pass through update(), and finish() turns the
 * raw result into hex with digestHex(). digestBytes() goes the other way and checks its input.
 */
#include "store/content_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/unique_fd.h"

namespace store {

namespace {

const char kHexDigits[] = "0123456789abcdef";

const size_t kReadSize = 1 << 20;

}  // namespace

void ContentDigest::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

ContentDigest::ContentDigest() : context_(EVP_MD_CTX_new()) {
    // Only out of memory fails here, and a digest that silently skipped bytes would be worse than stopping.
    if (context_ == nullptr || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) std::abort();
}

ContentDigest::~ContentDigest() = default;

void ContentDigest::update(const void* data, size_t size) {
    if (size > 0) EVP_DigestUpdate(context_.get(), data, size);
}

// Feeds the zeros in blocks of at most 64 KiB, so a huge hole needs no buffer of its size: 150000
// goes in as 65536, 65536 and 18928.
void ContentDigest::updateZeros(uint64_t count) {
    static const char zeros[64 << 10] = {};
    while (count > 0) {
        size_t n = count < sizeof zeros ? static_cast<size_t>(count) : sizeof zeros;
        update(zeros, n);
        count -= n;
    }
}

std::string ContentDigest::finish() {
    unsigned char raw[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_.get(), raw, &size);
    // A finalised context takes no more data until it is initialised again; this makes the object
    // reusable.
    EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
    return digestHex(raw, size);
}

// Reads from the descriptor's current offset and leaves it open at the end of the file. *hex is
// set only on success.
base::Status ContentDigest::ofOpenFile(int fd, const std::string& path, std::string* hex) {
    ContentDigest digest;
    std::vector<char> buffer(kReadSize);
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A signal interrupted the read before any data came, so it is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::systemError("can't read " + path);
        if (n == 0) break;
        digest.update(buffer.data(), static_cast<size_t>(n));
    }
    *hex = digest.finish();
    return base::Status();
}

std::string ContentDigest::of(const std::string& text) {
    ContentDigest digest;
    digest.update(text.data(), text.size());
    return digest.finish();
}

std::string digestHex(const unsigned char* bytes, size_t size) {
    std::string hex;
    hex.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High four bits first: the byte 0xa7 becomes "a7".
        hex += kHexDigits[bytes[i] >> 4];
        hex += kHexDigits[bytes[i] & 15];
    }
    return hex;
}

std::string digestBytes(const std::string& hex) {
    if (hex.size() != 64) return std::string();
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const char* high = std::strchr(kHexDigits, hex[i]);
        const char* low = std::strchr(kHexDigits, hex[i + 1]);
        // strchr also finds the terminating NUL, so a NUL in `hex` would pass as a digit of value
        // 16 without its own test.
        if (hex[i] == '\0' || hex[i + 1] == '\0' || high == nullptr || low == nullptr) return std::string();
        bytes += static_cast<char>((high - kHexDigits) << 4 | (low - kHexDigits));
    }
    return bytes;
}

}  // namespace store
