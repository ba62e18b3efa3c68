/*
 * Seals journal data with AES-GCM and opens it again, with a magic prefix in front that marks the
 * sealed form. Every overload passes a raw pointer and length to one shared sealing or opening
 * routine, which asks the key store for the key on each call. The id enters both directions, so a
 * blob must be opened with the id it was sealed under. Failures surface as exceptions carrying a
 * code.
 */
#include "varn/core/JournalCipher.h"

#include <algorithm>
#include <cstring>

#include "varn/platform/Crypto.h"

namespace varn {

namespace {

const char* describeJournalFailure(JournalCipher::Failure::Code code) {
    switch (code) {
        case JournalCipher::Failure::Code::keyUnavailable:
            return "Journal-Schlüssel nicht verfügbar";
        case JournalCipher::Failure::Code::notSealed:
            return "Daten sind nicht versiegelt";
        case JournalCipher::Failure::Code::tampered:
            return "Versiegelte Daten sind beschädigt";
    }
    return "";
}

// The length test comes first, so the comparison never reads past a short buffer. A true result
// speaks only for length and prefix; whether the content is genuine is settled when it is opened.
bool sealedPrefix(const std::uint8_t* data, std::size_t size) {
    return size >= JournalCipher::magic.size() + 29 &&
           std::equal(JournalCipher::magic.begin(), JournalCipher::magic.end(), data);
}

}  // namespace

JournalCipher::Failure::Failure(Code code) : Error(describeJournalFailure(code)), code_(code) {}

JournalCipher::JournalCipher(std::shared_ptr<const JournalKeyStore> keys)
    : keys_(std::move(keys)) {}

bool JournalCipher::isSealed(std::string_view data) {
    return sealedPrefix(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

bool JournalCipher::isSealed(const Bytes& data) {
    return sealedPrefix(data.data(), data.size());
}

// The explicit length keeps zero bytes inside the text from ending it early.
Bytes JournalCipher::seal(std::string_view plaintext, std::string_view id) const {
    return sealBytes(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size(), id);
}

Bytes JournalCipher::seal(const Bytes& plaintext, std::string_view id) const {
    return sealBytes(plaintext.data(), plaintext.size(), id);
}

Bytes JournalCipher::open(std::string_view blob, std::string_view id) const {
    return openBytes(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size(), id);
}

Bytes JournalCipher::open(const Bytes& blob, std::string_view id) const {
    return openBytes(blob.data(), blob.size(), id);
}

Bytes JournalCipher::sealBytes(const std::uint8_t* data, std::size_t size,
                               std::string_view id) const {
    // A missing key store counts as a missing key, so sealing throws and never hands back the
    // plaintext.
    const auto key = keys_ ? keys_->key() : std::nullopt;
    if (!key) throw Failure(Failure::Code::keyUnavailable);
    Bytes out = crypto::aesGcmSealCombined(*key, data, size, id, {}, magic.size());
    std::memcpy(out.data(), magic.data(), magic.size());  // the box left room for it
    return out;
}

Bytes JournalCipher::openBytes(const std::uint8_t* data, std::size_t size,
                               std::string_view id) const {
    // Checked before the key is fetched, so unsealed data reports notSealed even while the key is
    // unavailable. It also guarantees that the size subtraction below cannot wrap.
    if (!sealedPrefix(data, size)) throw Failure(Failure::Code::notSealed);
    const auto key = keys_ ? keys_->key() : std::nullopt;
    if (!key) throw Failure(Failure::Code::keyUnavailable);
    auto plain = crypto::aesGcmOpenCombined(*key, data + magic.size(), size - magic.size(), id);
    // GCM authentication cannot tell damaged bytes from a wrong key or a different id, so these
    // all end up here.
    if (!plain) throw Failure(Failure::Code::tampered);
    return std::move(*plain);
}

}  // namespace varn
