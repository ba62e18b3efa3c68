// Byte buffers: plain data and secrets that are wiped when released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

using Bytes = std::vector<std::uint8_t>;

inline Bytes toBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
inline std::string toString(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Lower-case hexadecimal, two digits per byte.
std::string hexLower(const std::uint8_t* data, std::size_t size);
inline std::string hexLower(const Bytes& bytes) {
    return hexLower(bytes.data(), bytes.size());
}

// Overwrites memory in a way the optimiser cannot drop.
void wipe(void* data, std::size_t size);

// Key material: copied explicitly, wiped on destruction.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
    SecretBytes(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
    SecretBytes(const SecretBytes& other) = default;
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();

    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    const Bytes& bytes() const { return bytes_; }
    bool operator==(const SecretBytes& other) const;

private:
    Bytes bytes_;
};

}  // namespace varn
