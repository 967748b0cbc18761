/*
 * Keeps a fixed-size secret key in a file and encrypts texts with it through libsodium's
 * secretbox. loadOrCreate is how a key object is obtained; seal and open then use its key without
 * changing it. A sealed value is the hex text of the nonce, the authentication tag and the
 * ciphertext, in that order, and open splits it by the same layout.
 */
#include "agent/node/node_key.h"

#include <algorithm>
#include <vector>

#include "base/file_util.h"
#include "util/secret.h"

namespace kragent {
using base::ErrorCode;
using base::readFile;
using base::Status;
using base::writeFileAtomically;

Status NodeKey::loadOrCreate(const std::string& path, std::unique_ptr<NodeKey>* key) {
    std::unique_ptr<NodeKey> made(new NodeKey());
    std::string raw;
    Status status = readFile(path, &raw);
    if (status.is(ErrorCode::kNotFound)) {
        raw.resize(sizeof made->key_);
        randombytes_buf(&raw[0], raw.size());
        status = writeFileAtomically(path, raw, 0600);
    }
    // A file of another length is refused, not replaced: a new key couldn't open what the old one
    // sealed.
    if (status.ok() && raw.size() != sizeof made->key_) {
        status = Status::error(ErrorCode::kInvalidArgument, path + ": not a node key");
    }
    if (status.ok()) std::copy(raw.begin(), raw.end(), made->key_);
    wipeSecret(raw);
    if (status.ok()) *key = std::move(made);
    return status;
}

NodeKey::~NodeKey() { wipeSecret(key_, sizeof key_); }

std::string NodeKey::seal(const std::string& plain) const {
    // With a nonce of 24 bytes and a tag of 16, a text of 5 bytes makes 45 bytes, or 90 hex
    // digits.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char* nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce, key_);
    // sodium_bin2hex ends its output with a NUL, so one character more is reserved and then
    // dropped.
    std::string hex(box.size() * 2 + 1, '\0');
    sodium_bin2hex(&hex[0], hex.size(), box.data(), box.size());
    hex.pop_back();
    return hex;
}

Status NodeKey::open(const std::string& sealed, std::string* plain) const {
    std::vector<unsigned char> box(sealed.size() / 2);
    size_t length = 0;
    if (sodium_hex2bin(box.data(), box.size(), sealed.data(), sealed.size(), nullptr, &length, nullptr) !=
            0 ||
        length * 2 != sealed.size() || length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return Status::error(ErrorCode::kInvalidArgument, "not a sealed value");
    }
    const unsigned char* nonce = box.data();
    const unsigned char* cipher = nonce + crypto_secretbox_NONCEBYTES;
    size_t cipherLength = length - crypto_secretbox_NONCEBYTES;
    plain->assign(cipherLength - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(&(*plain)[0]), cipher, cipherLength,
                                   nonce, key_) != 0) {
        plain->clear();
        return Status::error(ErrorCode::kInvalidArgument, "sealed with another key or altered");
    }
    return Status();
}

}  // namespace kragent
