/*
 * Wraps an OpenSSL digest context as an incremental hash and builds the one-call helpers on it.
 * Construction prepares the context, updates feed it in order, and finalising reads the result out
 * once. An OpenSSL call that does not report success becomes a std::runtime_error.
 */
#include "PLOVENCore/Foundation/SHA256.hpp"

#include "PLOVENCore/Foundation/ByteBuffer.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace ploven {

struct SHA256::Context {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // EVP_MD_CTX_free accepts null, so a context whose allocation failed can be destroyed too.
    ~Context() { EVP_MD_CTX_free(md); }
};

SHA256::SHA256() : context_(std::make_unique<Context>()) {
    if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is unavailable.");
    }
}

// Defaulted here because the unique_ptr needs the complete Context to delete it. A moved-from hash
// holds no context and may only be destroyed or assigned to.
SHA256::~SHA256() = default;
SHA256::SHA256(SHA256&&) noexcept = default;
SHA256& SHA256::operator=(SHA256&&) noexcept = default;

SHA256& SHA256::update(std::span<const std::uint8_t> bytes) {
    if (EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) != 1) throw std::runtime_error("SHA-256 update failed.");
    return *this;
}

SHA256& SHA256::update(std::string_view text) {
    // Hashes exactly the bytes in the view, with no terminator added.
    return update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

SHA256::Digest SHA256::finalize() {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->md, digest.data(), &length) != 1 || length != digest.size()) {
        throw std::runtime_error("SHA-256 finalisation failed.");
    }
    return digest;
}

std::string SHA256::finalizeHex() {
    const Digest value = finalize();
    return lowerHex(value);
}

SHA256::Digest SHA256::digest(std::string_view data) { return SHA256().update(data).finalize(); }

std::string SHA256::hex(std::string_view data) { return SHA256().update(data).finalizeHex(); }

std::string SHA256::hex(std::span<const std::uint8_t> data) { return SHA256().update(data).finalizeHex(); }

std::string SHA256::hexOfFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path.string());
    SHA256 hash;
    std::vector<std::uint8_t> buffer(1 << 20);
    // How the reads divide the file does not matter: hashing "ab" then "c" gives the digest of
    // "abc". An empty file gives the digest of no bytes.
    for (;;) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            // Saved first, since close may change errno before the exception is built.
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "read " + path.string());
        }
        if (count == 0) break;
        hash.update(std::span(buffer.data(), static_cast<std::size_t>(count)));
    }
    ::close(fd);
    return hash.finalizeHex();
}

bool SHA256::isLowerHexDigest(std::string_view text) {
    // Checks form only; upper-case digits are refused, so accepted digests can be compared as
    // plain text.
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace ploven
